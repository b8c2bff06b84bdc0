"""isolated.py, which every end-to-end case runs under: the case sees none of
the machine's other processes, what it leaves running is ended with it, and
its exit status comes through."""

import os
import random
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ISOLATED = [sys.executable, os.path.join(HERE, "isolated.py")]


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class IsolatedTest(unittest.TestCase):
    def test_a_case_sees_only_its_own_processes_and_leaves_none(self):
        # A process of the same user, under the same name as what the case
        # looks for, outside the namespace: as a second screen reader would be.
        long = "600.%d" % random.randrange(10**9)  # no other sleep on the machine is this long
        outside = subprocess.Popen(["sleep", long])
        self.addCleanup(outside.wait)
        self.addCleanup(outside.kill)
        script = ("pgrep -x sleep >/dev/null && exit 10; "
                  # Started in the background, in a session of its own, as a
                  # daemon would: the case ends without waiting for it.
                  "setsid sleep %s & "
                  "until pgrep -x sleep >/dev/null; do :; done; exit 7" % long)
        out = subprocess.run(ISOLATED + ["sh", "-c", script], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(out.returncode, 7, out.stderr)
        self.assertIn("left running by the test, now killed", out.stderr)
        self.assertIn("sleep " + long, out.stderr)
        self.assertTrue(alive(outside.pid))
        # The daemon's number inside the namespace says nothing outside; of
        # the two sleeps only the one outside is left.
        mine = subprocess.run(["pgrep", "-f", "-x", "sleep " + long], capture_output=True,
                              text=True).stdout.split()
        self.assertEqual([int(p) for p in mine if alive(int(p))], [outside.pid])

    def test_a_clean_case_says_nothing_and_a_signal_comes_through(self):
        out = subprocess.run(ISOLATED + ["sh", "-c", "exit 0"], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual((out.returncode, out.stderr), (0, ""))
        out = subprocess.run(ISOLATED + ["sh", "-c", "kill -TERM $$"], capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(out.returncode, 128 + 15, out.stderr)


if __name__ == "__main__":
    unittest.main()
