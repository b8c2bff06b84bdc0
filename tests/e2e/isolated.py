"""Runs CMD as the only program of a PID namespace of its own:

    /usr/bin/python3 isolated.py CMD...

starts itself again under unshare as the namespace's first process. CMD and everything it starts, at any depth, see
in /proc only this test's processes, so a screen reader that looks for another
copy of itself, or a program that looks for a screen reader, finds only the
test's own. When CMD ends, whatever it left running is named on stderr and
killed; when the namespace's parent dies (ctest's time-out), the kernel kills
the whole namespace. Either way nothing outlives the test.

This process reaps the orphans of the namespace, as an init does, and passes
SIGTERM, SIGINT and SIGHUP on to CMD. Its exit status is CMD's.
"""

import os
import signal
import subprocess
import sys
import time


def isolated_command(argv):
    """The unshare command line running argv in a namespace of its own. A
    user who is not root gets a user namespace mapping their own id, so file
    owners and D-Bus credentials stay theirs."""
    args = ["unshare", "--pid", "--mount-proc", "--kill-child"]
    if os.geteuid() != 0:
        args.insert(1, "--map-current-user")
    return args + ["--", sys.executable, os.path.abspath(__file__)] + list(argv)


def _names(pids):
    out = []
    for pid in pids:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        out.append("%d %s" % (pid, cmd[:200]))
    return out


def _others():
    me = os.getpid()
    return [int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) != me]


def _reap_all():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: isolated.py COMMAND...")
    if os.getpid() != 1:
        args = isolated_command(sys.argv[1:])
        # unshare goes when whatever started the test does (ctest ended or
        # killed), and takes the namespace with it.
        import ctypes
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        try:
            os.execvp(args[0], args)
        except OSError as e:
            sys.exit("isolated.py: cannot start unshare: %s" % e)
    child = subprocess.Popen(sys.argv[1:])

    def forward(signum, _frame):
        try:
            child.send_signal(signum)
        except ProcessLookupError:
            pass
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, forward)

    status = None
    while status is None:
        try:
            pid, st = os.wait()
        except ChildProcessError:
            status = 1
            break
        if pid == child.pid:
            status = os.waitstatus_to_exitcode(st)
            child.returncode = status
    # What a well-behaved test stops itself is already gone, but a service
    # whose bus just closed may still be on its way out: name only what is
    # still there a moment later, then end all of it.
    deadline = time.monotonic() + 2.0
    while True:
        _reap_all()
        left = _others()
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    if left:
        sys.stderr.write("isolated.py: left running by the test, now killed:\n  " +
                         "\n  ".join(_names(left)) + "\n")
        sys.stderr.flush()
        os.kill(-1, signal.SIGKILL)  # in a PID namespace: all of it but us
    while True:
        try:
            os.wait()
        except ChildProcessError:
            break
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
