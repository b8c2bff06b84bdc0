"""Measures the real program under Xvfb; see run.sh. Prints one line per figure."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["QBK_SOURCE_DIR"], "tests", "e2e"))
from harness import Desktop, GameServer, Program  # noqa: E402
import test_program  # noqa: E402

IDLE_SECONDS = 20.0


def cpu_seconds(pid):
    """utime + stime: sampled by the kernel at each 4 ms scheduler tick."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def thread_seconds(pid):
    """CPU seconds per thread, {(tid, name): seconds}, from the scheduler's own
    nanosecond count (schedstat): a thread that wakes for 20 us every few ms
    is charged what it used, not whole ticks or nothing."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                ns = int(f.read().split()[0])
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except (OSError, ValueError, IndexError):
            continue
        out[(tid, name)] = ns / 1e9
    return out


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def idle(program, what):
    """CPU of the whole program and of its busiest threads over IDLE_SECONDS."""
    pid = program.proc.pid
    sampled_before = cpu_seconds(pid)
    threads_before = thread_seconds(pid)
    wakes_before = wakeups(pid)
    t0 = time.monotonic()
    time.sleep(IDLE_SECONDS)
    threads = thread_seconds(pid)
    elapsed = time.monotonic() - t0
    sampled = cpu_seconds(pid) - sampled_before
    used = {k: threads[k] - threads_before.get(k, 0.0) for k in threads}
    print("idle CPU %s: %.2f %% of one core over %.0f s (%.2f %% in 4 ms samples)" %
          (what, 100.0 * sum(used.values()) / elapsed, elapsed, 100.0 * sampled / elapsed))
    busiest = sorted(((v, k) for k, v in used.items()), reverse=True)[:5]
    print("  by thread: " + ", ".join("%s %.2f %%" % (k[1] if k[0] != str(pid) else "window",
                                                     100.0 * v / elapsed)
                                      for v, k in busiest))
    print("  wake-ups a second: " + ", ".join(
        "%s %.0f" % (name, n / elapsed) for name, n in busiest_wakeups(pid, wakes_before)))
    return 100.0 * sum(used.values()) / elapsed


def wakeups(pid):
    """Times each thread was put on a core (schedstat's third field)."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                count = int(f.read().split()[2])
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except (OSError, ValueError, IndexError):
            continue
        out[(tid, "window" if tid == str(pid) else name)] = count
    return out


def busiest_wakeups(pid, before):
    now = wakeups(pid)
    counts = sorted(((now[k] - before.get(k, 0), k[1]) for k in now), reverse=True)[:4]
    return [(name, n) for n, name in counts]


class _Steps(test_program.CasinoSteps):
    """The steps into the casino, outside a test case."""

    def assertNotIn(self, member, container):
        if member in container:
            raise AssertionError("%r in the log" % member)


def idle_in_casino(desktop, main_menu):
    """The casino menu with nobody else present, on the repository's game
    server, beside the main menu's figure of the same run."""
    server = GameServer(desktop)
    program = Program(desktop, settings={"firstRunDone": True, "confirmQuit": False,
                                         "maximize": False},
                      games={"archery": {"tutorialDone": True}}, extra_env=server.env())
    try:
        program.wait_log(r"speech: (say|line)", timeout=120)
        program.wait_window()
        time.sleep(2.0)
        _Steps().into_casino(program)
        time.sleep(3.0)  # the title, the first line and the casino's sounds
        casino = idle(program, "on the casino menu, nobody else")
        print("  casino menu / main menu: %.2f (goal 1.2 or less)" % (casino / main_menu))
    finally:
        program.stop()
        server.stop()


def device_floor(env):
    """The same 20 s with only the audio device open and fed silence: the part
    of the program's figures that no mixing or tick can remove."""
    build = tempfile.mkdtemp(prefix="qbk-floor-")
    try:
        binary = os.path.join(build, "device_floor")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "sdl2"], check=True,
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", binary,
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "device_floor.c")]
                       + flags, check=True)
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            time.sleep(2.0)
            if proc.poll() is not None:
                raise RuntimeError("the audio device would not open")
            before = sum(thread_seconds(proc.pid).values())
            t0 = time.monotonic()
            time.sleep(IDLE_SECONDS)
            used = sum(thread_seconds(proc.pid).values()) - before
            elapsed = time.monotonic() - t0
        finally:
            proc.kill()
            proc.wait()
    finally:
        shutil.rmtree(build, ignore_errors=True)
    print("  floor: the audio device alone, fed silence in 240-frame periods: %.2f %% of one core"
          % (100.0 * used / elapsed))


def main():
    desktop = Desktop()
    program = None
    try:
        spawned = time.monotonic()
        program = Program(desktop, settings={"firstRunDone": True, "confirmQuit": False,
                                             "maximize": False},
                          games={"archery": {"tutorialDone": True}})
        _, first = program.wait_log(r"speech: (say|line)", timeout=120)
        seen = time.monotonic() - spawned
        logged = float(re.match(r"\s*([0-9.]+)", first).group(1))
        program.wait_window()
        mark = program.line_count()
        program.keys("space")
        program.wait_log(r"speech: (say|line)", after=mark)
        time.sleep(3.0)  # let the menu's lines and sounds finish
        print("start to first spoken line: %.3f s in debug.txt (%.3f s from spawning)" %
              (logged, seen))
        main_menu = idle(program, "on the main menu")
        # A new game of archery, then its pause menu.
        mark = program.line_count()
        program.keys("Return")  # games
        program.wait_log(r"screens: push, depth 2", after=mark)
        program.keys("Return")  # archery
        program.wait_log(r"screens: push, depth 3", after=mark)
        program.keys("Return")  # new game
        program.wait_log(r"archery: start, mode 0", after=mark)
        time.sleep(1.0)
        mark = program.line_count()
        program.keys("Escape")
        program.wait_log(r"screens: push", after=mark)
        time.sleep(3.0)
        idle(program, "with the game paused")
        device_floor(program.env)
        print("peak memory (VmHWM): %.1f MiB" % (peak_kib(program.proc.pid) / 1024.0))
        program.stop()
        program = None
        idle_in_casino(desktop, main_menu)
    finally:
        if program:
            program.stop()
        desktop.close()


if __name__ == "__main__":
    main()
