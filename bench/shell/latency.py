"""Key press to speech, measured from outside the program: keys go in through
XTest (one xdotool kept running, fed on its standard input), and each line is
timed where it leaves the program, at a relay in front of the private
speech-dispatcher. Both ends are stamped on this process's monotonic clock.
Run by run.sh after the idle figures; prints one line per figure."""

import os
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.environ["QBK_SOURCE_DIR"], "tests", "e2e"))
from harness import Desktop, Program  # noqa: E402

PRESSES = 60
GAP_SECONDS = 0.25  # between presses: the previous line has been sent by then


class Relay:
    """A Unix socket passing SSIP both ways to speech-dispatcher; stamps each
    line of text a client sends (the data block ending in CRLF . CRLF)."""

    def __init__(self, folder, target):
        self.path = os.path.join(folder, "relay.sock")
        self.target = target
        self.lines = []  # (monotonic seconds, text)
        self.arrived = threading.Condition()
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(8)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            upstream.connect(self.target)
            threading.Thread(target=self._pump, args=(upstream, client, False),
                             daemon=True).start()
            threading.Thread(target=self._pump, args=(client, upstream, True),
                             daemon=True).start()

    def _pump(self, source, sink, from_client):
        data_mode = False
        while True:
            try:
                chunk = source.recv(65536)
            except OSError:
                chunk = b""
            now = time.monotonic()
            if not chunk:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            if from_client:
                text = chunk.decode("utf-8", "replace")
                if data_mode and text.endswith("\r\n.\r\n"):
                    with self.arrived:
                        self.lines.append((now, text[:-5]))
                        self.arrived.notify_all()
                    data_mode = False
                elif text.upper().startswith("SPEAK"):
                    data_mode = True
            sink.sendall(chunk)

    def count(self):
        with self.arrived:
            return len(self.lines)

    def wait_line(self, index, timeout):
        """The line at `index` once it has come, or None after `timeout` s."""
        with self.arrived:
            self.arrived.wait_for(lambda: len(self.lines) > index, timeout)
            return self.lines[index] if len(self.lines) > index else None


def main():
    desktop = Desktop()
    program = None
    try:
        target = desktop.env["SPEECHD_ADDRESS"].split(":", 1)[1]
        relay = Relay(desktop.tmp, target)
        program = Program(desktop, settings={"firstRunDone": True, "confirmQuit": False,
                                             "maximize": False},
                          extra_env={"SPEECHD_ADDRESS": "unix_socket:" + relay.path})
        program.wait_log(r"speech: (say|line)", timeout=120)
        program.wait_window()
        program.focus()
        time.sleep(3.0)  # the welcome and the first menu line are over
        keys = subprocess.Popen(["xdotool", "-"], stdin=subprocess.PIPE, text=True,
                                env=dict(os.environ, **desktop.env))
        delays = []
        try:
            for i in range(PRESSES):
                before = relay.count()
                sent = time.monotonic()
                keys.stdin.write("key %s\n" % ("Down" if i % 2 == 0 else "Up"))
                keys.stdin.flush()
                line = relay.wait_line(before, 2.0)
                if line:
                    delays.append((line[0] - sent) * 1000.0)
                time.sleep(GAP_SECONDS)
        finally:
            keys.stdin.close()
            keys.wait()
        if len(delays) < PRESSES // 2:
            print("key press to speech: only %d of %d presses were heard" %
                  (len(delays), PRESSES))
            sys.exit(1)
        delays.sort()
        print("key press to speech-dispatcher: median %.1f ms, worst %.1f ms, "
              "90th percentile %.1f ms over %d presses" %
              (statistics.median(delays), delays[-1], delays[int(0.9 * (len(delays) - 1))],
               len(delays)))
    finally:
        if program:
            program.stop()
        desktop.close()


if __name__ == "__main__":
    main()
