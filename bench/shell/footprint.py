"""The program's footprint under Xvfb, beside a minimal wxWidgets/GTK program
in the same run: launch to window, the dynamic loader's time, the libraries
and memory at rest, and the memory of the messages view (the program and the
web engine's processes together) open and 30 s after leaving it. With
QBK_BENCH_AGAINST=<another build's program> that program is measured beside
this one. Prints one line per figure; see run.sh."""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["QBK_SOURCE_DIR"], "tests", "e2e"))
from harness import Desktop, Program, child_processes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHES = 9
SETTINGS = {"firstRunDone": True, "confirmQuit": False, "maximize": False}
GAMES = {"archery": {"tutorialDone": True}}
ENGINE = re.compile(r"webkit|javascriptcore|libicu|libgst|flite|LLVM|_dri\.so")


def build_helpers(folder):
    mapwait = os.path.join(folder, "mapwait")
    subprocess.run(["cc", "-O2", "-o", mapwait, os.path.join(HERE, "mapwait.c"), "-lX11"],
                   check=True)
    minimal = os.path.join(folder, "minimal_wx")
    flags = subprocess.run(["wx-config", "--cxxflags", "--libs", "core,base"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["c++", "-O2", "-o", minimal, os.path.join(HERE, "minimal_wx.cpp")] + flags,
                   check=True)
    return mapwait, minimal


def launch_env(desktop, data):
    """What Program gives the program, for a program started by mapwait."""
    home = os.path.join(data, "home")
    os.makedirs(os.path.join(data, "runtime"), mode=0o700, exist_ok=True)
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ)
    env.update(desktop.env)
    env.update({"QBK_DATA_DIR": data, "HOME": home, "XDG_RUNTIME_DIR": os.path.join(data, "runtime"),
                "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "SDL_AUDIODRIVER": "disk",
                "SDL_DISKAUDIOFILE": "/dev/null", "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "0",
                "QBK_UPDATE_SITE": "off"})
    return env


def launch_seconds(mapwait, command, env):
    out = subprocess.run([mapwait, command], env=env, capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


def loader_cycles(command, env, folder):
    """glibc's own count of the loader's work at start (relocations and all)."""
    prefix = os.path.join(folder, "ld")
    for f in os.listdir(folder):
        if f.startswith("ld."):
            os.remove(os.path.join(folder, f))
    proc = subprocess.Popen([command], env=dict(env, LD_DEBUG="statistics", LD_DEBUG_OUTPUT=prefix),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    time.sleep(2.0)
    proc.kill()
    proc.wait()
    with open("%s.%d" % (prefix, proc.pid)) as f:
        text = f.read()
    return int(re.search(r"total startup time in dynamic loader:\s*([0-9,]+)", text)
               .group(1).replace(",", ""))


def kib(pid, field):
    try:
        with open("/proc/%d/%s" % (pid, "smaps_rollup" if field == "Pss" else "status")) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def engine_processes(pid):
    """The web engine's processes the program started."""
    return child_processes(pid, "WebKit")


def memory(pid):
    """{process name: (RSS, PSS) in MiB} for the program and its engine's processes."""
    out = {"program": (kib(pid, "VmRSS") / 1024.0, kib(pid, "Pss") / 1024.0)}
    for child, name in engine_processes(pid):
        out[name] = (kib(child, "VmRSS") / 1024.0, kib(child, "Pss") / 1024.0)
    return out


def libraries(pid):
    with open("/proc/%d/maps" % pid) as f:
        names = {line.split()[-1] for line in f if ".so" in line and "/" in line}
    return names


def said(memories):
    parts = ", ".join("%s %.0f" % (name, rss) for name, (rss, _) in memories.items())
    total = sum(rss for rss, _ in memories.values())
    pss = sum(p for _, p in memories.values())
    return "%.0f MiB RSS in all (%s), %.0f MiB PSS" % (total, parts, pss)


def views(desktop, program_path, label):
    program = Program(desktop, settings=SETTINGS, games=GAMES, program=program_path)
    try:
        program.wait_log(r"speech: (say|line)", timeout=120)
        program.wait_window()
        time.sleep(3.0)
        pid = program.proc.pid
        rest = memory(pid)
        mapped = libraries(pid)
        engine = sorted(os.path.basename(m) for m in mapped if ENGINE.search(m))
        print("%s at rest: %.1f MiB RSS, %.1f MiB PSS, %d libraries; engine libraries mapped: %s" %
              (label, rest["program"][0], rest["program"][1], len(mapped),
               ", ".join(engine) or "none"))
        mark = program.line_count()
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded", after=mark)
        time.sleep(3.0)
        print("%s messages view open: %s" % (label, said(memory(pid))))
        mark = program.line_count()
        left = time.monotonic()
        program.keys("Escape")
        program.wait_log(r"messages: key 27 ", after=mark)
        gone = None
        while time.monotonic() - left < 30.0:
            if gone is None and not engine_processes(pid):
                gone = time.monotonic() - left
            time.sleep(0.1)
        print("%s 30 s after leaving it: %s; %s" % (
            label, said(memory(pid)),
            "the engine's processes ended %.1f s after leaving" % gone if gone is not None
            else "the engine's processes still run"))
        released = "messages: page released" in program.log_text()
        mark = program.line_count()
        back = time.monotonic()
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded" if released else "messages: open", after=mark)
        print("%s back in the view: %s %.2f s after the key" % (
            label, "page made anew and shown" if released else "page kept, view shown",
            time.monotonic() - back))
    finally:
        program.stop()


def main():
    desktop = Desktop()
    folder = tempfile.mkdtemp(prefix="qbk-footprint-")
    try:
        mapwait, minimal = build_helpers(folder)
        programs = [("this build", os.environ["QBK_PROGRAM"])]
        if os.environ.get("QBK_BENCH_AGAINST"):
            programs.append(("against", os.path.realpath(os.environ["QBK_BENCH_AGAINST"])))
        data = os.path.join(folder, "data")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            f.write('{"firstRunDone": true, "confirmQuit": false, "maximize": false}')
        env = launch_env(desktop, data)
        candidates = [("minimal wx", minimal)] + programs
        times = {label: [] for label, _ in candidates}
        for _ in range(LAUNCHES):  # interleaved, so that load changes hit all alike
            for label, path in candidates:
                times[label].append(launch_seconds(mapwait, path, env))
        reference = statistics.median(times["minimal wx"])
        for label, _ in candidates:
            median = statistics.median(times[label])
            print("launch to window, %s: median %.0f ms of %d (%.0f-%.0f), %.2fx minimal wx" % (
                label, median * 1000, LAUNCHES, min(times[label]) * 1000,
                max(times[label]) * 1000, median / reference))
        cycles = {label: statistics.median(loader_cycles(path, env, folder) for _ in range(3))
                  for label, path in candidates}
        for label, _ in candidates:
            print("dynamic loader at start, %s: %.1f M cycles, %.2fx minimal wx" % (
                label, cycles[label] / 1e6, cycles[label] / cycles["minimal wx"]))
        proc = subprocess.Popen([minimal], env=env, start_new_session=True)
        try:
            time.sleep(3.0)
            print("minimal wx at rest: %.1f MiB RSS, %.1f MiB PSS, %d libraries" % (
                kib(proc.pid, "VmRSS") / 1024.0, kib(proc.pid, "Pss") / 1024.0,
                len(libraries(proc.pid))))
        finally:
            proc.kill()
            proc.wait()
        for label, path in programs:
            views(desktop, path, label)
    finally:
        desktop.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
