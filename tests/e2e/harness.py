"""End-to-end harness: the real program under Xvfb, on a private D-Bus session
bus with its own accessibility bus, in a temporary data folder and home.

Everything started here is private to one test: an X server on a display no one
else uses (Xvfb picks it and tells us through -displayfd), a session bus on a
socket in the test's folder, at-spi-bus-launcher on that bus, and the program
with SDL's dummy audio driver. Each runs in a session of its own and is ended
with its whole process group; ctest runs every case in a PID namespace of its
own besides (isolated.py), so nothing is left running afterwards.

A test that cannot start one of these fails: HarnessError is raised, never a
skip.

The Windows program runs the same way under Wine (Desktop(wine=True)): the
private Xvfb, a Wine prefix of the test's own, hard-linked from the one
scripts/win-test keeps (QBK_WINE_BASE), and no bus, speech server or
screen reader; what it says is read from its debug log.
"""

import glob
import json
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("QBK_PROGRAM", "")
WINE_BASE = os.environ.get("QBK_WINE_BASE", "")
LSAN_SUPPRESSIONS = os.path.join(HERE, "lsan.supp")
UBSAN_SUPPRESSIONS = os.path.join(HERE, "ubsan.supp")

# Times here are generous: the program may run under AddressSanitizer on a
# loaded two-core machine. They bound the waiting, they are not measured.
START_TIMEOUT = 60.0
STEP_TIMEOUT = 30.0


class HarnessError(AssertionError):
    """Something the test needs could not be started or did not happen."""


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def _wait_for(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError("timed out waiting for " + what)
        time.sleep(interval)


def _end_group(proc, timeout=5.0, term=True):
    """Ends a process started in a session of its own and everything it left
    in its group: SIGTERM to the group (with `term`; else the caller has
    asked the leader alone to end), SIGKILL after `timeout`, then SIGKILL to
    what is left of the group, which lives on as long as anything is in it."""
    def signal_group(sig):
        try:
            os.killpg(proc.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
    if proc.returncode is None:
        if term:
            signal_group(signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            signal_group(signal.SIGKILL)
            proc.wait()
    signal_group(signal.SIGKILL)


class Desktop:
    """Xvfb + a private session bus + the accessibility bus."""

    def __init__(self, width=1024, height=768, speech=True, screen_reader=False,
                 window_manager=False, keyboard=None, wine=False):
        """speech: True for espeak-ng into the void, "record" for a module that
        writes down every message it is asked to say (spoken()), "paced" for
        one that also takes a person's time to say each and writes down when
        each began (spoken_at()). keyboard: an
        XKB layout ("fr") set before anything starts, for keys the default
        one lacks: xdotool would otherwise map such a key for a moment only,
        and a program that reads the map after the moment gets no key."""
        self.tmp = tempfile.mkdtemp(prefix="qbk-e2e-")
        self.procs = []
        self.files = []  # closed with the desktop
        self.env = {}
        self.spoken_path = None
        self.wine = wine
        self.paced = False
        try:
            self._start_x(width, height)
            if wine:
                self._start_wine()
                return
            if keyboard:
                out = self.run(["setxkbmap", "-display", self.display, keyboard],
                               capture_output=True, text=True)
                if out.returncode != 0:
                    raise HarnessError("setxkbmap %s failed: %s" % (keyboard, out.stderr))
            self._start_bus()
            self.set_screen_reader(screen_reader)
            if window_manager:
                self._start_window_manager()
            if speech:
                self._start_speech(record=speech in ("record", "paced"),
                                   paced=(speech == "paced"))
        except BaseException:
            self.close()
            raise

    def _spawn(self, args, **kw):
        # Each in a session of its own, so that ending it ends what it started.
        kw.setdefault("start_new_session", True)
        try:
            proc = subprocess.Popen(args, **kw)
        except OSError as e:
            raise HarnessError("cannot start %s: %s" % (args[0], e))
        self.procs.append(proc)
        return proc

    def _start_x(self, width, height):
        if not shutil.which("Xvfb"):
            raise HarnessError("Xvfb is not installed")
        r, w = os.pipe()
        with open(os.path.join(self.tmp, "xvfb.log"), "wb") as log:
            self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0",
                         "%dx%dx24" % (width, height), "-nolisten", "tcp",
                         "-noreset"], pass_fds=(w,), stdout=log, stderr=log)
        os.close(w)
        # Xvfb writes the number and a newline once it accepts clients; the
        # pipe stays open until then, or Xvfb dies on the broken pipe.
        text = b""
        deadline = time.monotonic() + START_TIMEOUT
        while not text.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([r], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(r, 64) if ready else b""
            if not chunk:
                break
            text += chunk
        self._display_pipe = r
        number = text.decode().strip()
        if not number.isdigit():
            raise HarnessError("Xvfb did not start: " +
                               open(os.path.join(self.tmp, "xvfb.log")).read())
        self.display = ":" + number
        self.env["DISPLAY"] = self.display

    def _start_wine(self):
        """A Wine prefix of this desktop's own: hard links to the cached one,
        but its registry files copied, which Wine rewrites in place."""
        if not WINE_BASE or not os.path.exists(os.path.join(WINE_BASE, ".complete")):
            raise HarnessError("no Wine prefix to start from (QBK_WINE_BASE=%r): "
                               "run the Windows tests through scripts/win-test" % WINE_BASE)
        prefix = os.path.join(self.tmp, "wine")
        os.makedirs(prefix)
        out = subprocess.run(["cp", "-al", WINE_BASE + "/.", prefix + "/"],
                             capture_output=True, text=True)
        if out.returncode != 0:
            raise HarnessError("cannot link the Wine prefix: " + out.stderr)
        for reg in glob.glob(os.path.join(prefix, "*.reg")):
            os.unlink(reg)
            shutil.copyfile(os.path.join(WINE_BASE, os.path.basename(reg)), reg)
        # No session bus: without an address Wine's libraries would start
        # one of their own, which outlives the program.
        self.env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all",
                         "WINEDLLOVERRIDES": "mscoree,mshtml=",
                         "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus")})

    def windows_path(self, path):
        """How the program under Wine names a Linux path."""
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def _start_bus(self):
        if not shutil.which("dbus-daemon"):
            raise HarnessError("dbus-daemon is not installed")
        socket = os.path.join(self.tmp, "bus")
        address = "unix:path=" + socket
        # What the bus starts by itself (the accessibility bus, dconf, the
        # keyring) keeps its sockets and files in a home of this desktop's own,
        # never the user's: parallel desktops would share them and race.
        home = os.path.join(self.tmp, "session")
        runtime = os.path.join(home, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        bus_env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                       XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                       XDG_CACHE_HOME=os.path.join(home, ".cache"), **self.env)
        self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--address=" + address], env=bus_env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _wait_for(lambda: os.path.exists(socket), START_TIMEOUT, "the session bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if not os.path.exists(launcher):
            raise HarnessError("at-spi-bus-launcher is not installed")
        env = dict(bus_env, **self.env)
        proc = self._spawn([launcher, "--launch-immediately"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def call(*args):
            out = subprocess.run(["dbus-send", "--print-reply"] + list(args), env=env,
                                 capture_output=True, text=True)
            return out.stdout if out.returncode == 0 else None

        # Asked by name before our launcher holds it, the session bus would
        # start a second launcher, whose bus (and the display's AT_SPI_BUS
        # property) goes when it loses the name: nothing asks until ours has it.
        def owned():
            if proc.poll() is not None:
                raise HarnessError("at-spi-bus-launcher ended (%s)" % proc.returncode)
            out = call("--session", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus")
            return out is not None and "boolean true" in out
        _wait_for(owned, START_TIMEOUT, "the accessibility bus launcher")
        out = call("--session", "--dest=org.a11y.Bus", "/org/a11y/bus",
                   "org.a11y.Bus.GetAddress") or ""
        match = re.search(r'string "([^"]+)"', out)
        if not match:
            raise HarnessError("no accessibility bus address: %r" % out)
        self.a11y_address = match.group(1)
        # The bus itself answers before anyone is told of it.
        if call("--bus=" + self.a11y_address, "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId") is None:
            raise HarnessError("the accessibility bus at %s does not answer" % self.a11y_address)

    def set_screen_reader(self, on):
        """The accessibility bus's ScreenReaderEnabled status, which desktops
        set while Orca runs (at-spi-bus-launcher starts with it on)."""
        out = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                        "string:org.a11y.Status", "string:ScreenReaderEnabled",
                        "variant:boolean:" + ("true" if on else "false")],
                       capture_output=True, text=True)
        if out.returncode != 0:
            raise HarnessError("cannot set ScreenReaderEnabled: " + out.stderr)

    def _start_window_manager(self):
        """Openbox, so that windows get the focus and activation as on a real
        desktop (a screen reader follows the active window)."""
        if not shutil.which("openbox"):
            raise HarnessError("openbox is not installed")
        home = os.path.join(self.tmp, "wm")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   **self.env)
        with open(os.path.join(self.tmp, "openbox.log"), "wb") as log:
            self._spawn(["openbox", "--sm-disable"], env=env, stdout=log, stderr=log)

        def running():
            out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                           capture_output=True, text=True)
            return out.returncode == 0 and "window id" in out.stdout
        _wait_for(running, START_TIMEOUT, "the window manager")

    def _start_speech(self, record=False, paced=False):
        """A speech-dispatcher of our own: espeak-ng through libao's null
        driver, on a socket in the test's folder, never the user's. With
        `record`, a generic module appends each message to a file instead;
        `paced`, with the time it began, and it takes as long as a voice."""
        if not shutil.which("speech-dispatcher"):
            raise HarnessError("speech-dispatcher is not installed")
        root = os.path.join(self.tmp, "speechd")
        conf = os.path.join(root, "conf")
        home = os.path.join(root, "home")
        logs = os.path.join(root, "log")
        runtime = os.path.join(root, "run")
        for d in (os.path.join(conf, "modules"), home, logs):
            os.makedirs(d, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        shutil.copy("/etc/speech-dispatcher/modules/espeak-ng.conf",
                    os.path.join(conf, "modules", "espeak-ng.conf"))
        socket = os.path.join(root, "speechd.sock")
        module = 'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\nDefaultModule espeak-ng\n'
        if record:
            self.spoken_path = os.path.join(root, "spoken.txt")
            open(self.spoken_path, "w").close()
            self.paced = paced
            # One line per message: rate, pitch, text (SSML already stripped);
            # paced, the time it began first.
            if paced:
                synth = ('GenericExecuteSynth "/usr/bin/python3 %s %s $RATE $PITCH \\\'$DATA\\\'"\n'
                         % (os.path.join(HERE, "paced_voice.py"), self.spoken_path))
            else:
                synth = ('GenericExecuteSynth "printf \'%%s\\\\t%%s\\\\t%%s\\\\n\' '
                         '$RATE $PITCH \\\'$DATA\\\' >> %s"\n' % self.spoken_path)
            with open(os.path.join(conf, "modules", "record.conf"), "w") as f:
                f.write(synth +
                        'AddVoice "en" "MALE1" "en"\n'
                        'GenericLanguage "en" "en" "utf-8"\n'
                        'GenericRateAdd 0\nGenericRateMultiply 1\n'
                        'GenericPitchAdd 0\nGenericPitchMultiply 1\n'
                        # Whole messages, never cut at sentence ends.
                        'GenericDelimiters "\x01"\nGenericMaxChunkLength 100000\n')
            module = 'AddModule "record" "sd_generic" "record.conf"\nDefaultModule record\n'
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write('CommunicationMethod "unix_socket"\n'
                    'SocketPath "%s"\n'
                    'Timeout 0\n'
                    'LogLevel 3\n'
                    'LogDir "%s"\n'
                    'AudioOutputMethod "libao"\n' % (socket, logs) + module)
        with open(os.path.join(home, ".libao"), "w") as f:
            f.write("default_driver=null\n")
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime)
        self._spawn(["speech-dispatcher", "--run-single", "--config-dir", conf,
                     "--socket-path", socket, "--timeout", "0",
                     "--pid-file", os.path.join(root, "pid"), "--log-dir", logs],
                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        address = "unix_socket:" + socket

        def answers():
            out = subprocess.run(["spd-say", "--wait", "ready"], capture_output=True,
                                 env=dict(os.environ, SPEECHD_ADDRESS=address), timeout=60)
            return out.returncode == 0
        _wait_for(lambda: os.path.exists(socket), START_TIMEOUT, "speech-dispatcher's socket")
        _wait_for(answers, START_TIMEOUT, "speech-dispatcher to speak")
        self.env["SPEECHD_ADDRESS"] = address

    def run(self, args, **kw):
        return subprocess.run(args, env=dict(os.environ, **self.env), **kw)

    def spoken(self):
        """Every message the recording speech module was asked to say, in
        order, as (rate, pitch, text); speechd's rate and pitch, -100..100."""
        if not self.spoken_path:
            raise HarnessError("the desktop does not record speech")
        return [(rate, pitch, t) for _, rate, pitch, t in self._spoken_records()]

    def spoken_at(self):
        """Paced: (time.time() when it began to be heard, text) of every
        message, in order."""
        if not self.paced:
            raise HarnessError("the desktop's voice is not paced")
        return [(at, t) for at, _, _, t in self._spoken_records()]

    def _spoken_records(self):
        out = []
        fields = 4 if self.paced else 3
        with open(self.spoken_path, encoding="utf-8", errors="replace") as f:
            for line in f.read().splitlines():
                parts = line.split("\t", fields - 1)
                if len(parts) != fields:
                    continue
                at = float(parts.pop(0)) if self.paced else None
                out.append((at, round(float(parts[0]) * 100), round(float(parts[1]) * 100),
                            parts[2]))
        return out

    def spoken_texts(self, start=0):
        return [t for _, _, t in self.spoken()[start:]]

    def wait_spoken(self, line, after=0, timeout=STEP_TIMEOUT):
        """Waits until `line` is heard (see heard) past message index `after`;
        returns the index just past it."""
        def find():
            texts = self.spoken_texts()
            for i in range(after, len(texts)):
                if heard([texts[i]], line):
                    return i + 1
            return None
        try:
            return _wait_for(find, timeout, "speech of %r" % line)
        except HarnessError as e:
            raise HarnessError("%s\nspoken: %r" % (e, self.spoken_texts(after)))

    def wait_focus_spoken(self, line, after=0, timeout=STEP_TIMEOUT):
        """Waits until a screen reader names the focus `line` with its role
        ("Games panel.") past message index `after`, never taking the bare
        line a key brings for it; returns the index just past it."""
        def find():
            texts = self.spoken_texts()
            for i in range(after, len(texts)):
                if heard([texts[i]], line) and texts[i] != line:
                    return i + 1
            return None
        try:
            return _wait_for(find, timeout, "the focus %r named" % line)
        except HarnessError as e:
            raise HarnessError("%s\nspoken: %r" % (e, self.spoken_texts(after)))

    def xdotool(self, *args):
        out = self.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True)
        if out.returncode != 0:
            raise HarnessError("xdotool %s failed: %s" % (" ".join(map(str, args)), out.stderr))
        return out.stdout

    def close(self):
        for proc in reversed(self.procs):
            _end_group(proc)
        self.procs = []
        if self.wine and "WINEPREFIX" in self.env:
            env = dict(os.environ, **self.env)
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
            subprocess.run(["wineserver", "--wait"], env=env, capture_output=True)
        for f in self.files:
            f.close()
        self.files = []
        if getattr(self, "_display_pipe", None) is not None:
            os.close(self._display_pipe)
            self._display_pipe = None
        shutil.rmtree(self.tmp, ignore_errors=True)


class GameServer:
    """The repository's game server on loopback, with its own data folder;
    env() gives a program the address and the CA to trust."""

    def __init__(self, desktop, bot_pace=0.2):
        """bot_pace: the factor on the bots' times; 1 is their normal pace,
        with their hesitations."""
        self.desktop = desktop
        self.bot_pace = bot_pace
        self.data = tempfile.mkdtemp(prefix="server-", dir=desktop.tmp)
        self.log = open(os.path.join(self.data, "server.log"), "ab")
        desktop.files.append(self.log)
        self.port = 0
        self.start()

    def start(self):
        """Starts the server; after a stop, again on the same port and data."""
        port_file = os.path.join(self.data, "port")
        if os.path.exists(port_file):
            os.remove(port_file)
        source = os.environ.get("QBK_SOURCE_DIR", os.path.join(HERE, "..", ".."))
        self.proc = self.desktop._spawn(
            ["/usr/bin/python3", os.path.join(source, "server", "main.py"), "--host",
             "127.0.0.1", "--port", str(self.port), "--data", self.data, "--port-file",
             port_file, "--bot-pace", str(self.bot_pace)],
            stdout=self.log, stderr=subprocess.STDOUT)

        def listening():
            if self.proc.poll() is not None:
                raise HarnessError("the game server ended: see %s" % self.log.name)
            return os.path.exists(port_file) and read_text(port_file).strip()
        _wait_for(listening, START_TIMEOUT, "the game server to listen")
        self.port = int(read_text(port_file).strip())

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)

    def env(self):
        return {"QBK_SERVER": "localhost:%d" % self.port,
                "QBK_CA_FILE": os.path.join(self.data, "ca.pem")}


class IcecastServer:
    """A real Icecast2 on loopback with its own configuration, and ffmpeg
    sending it a sine tone as MP3 with a station name. Icecast refuses to run
    as root: then it switches to a system user made for it ("qbk-icecast")."""

    USER = "qbk-icecast"

    def __init__(self, desktop):
        import pwd
        self.desktop = desktop
        self.dir = tempfile.mkdtemp(prefix="icecast-", dir=desktop.tmp)
        os.chmod(self.dir, 0o755)
        os.chmod(desktop.tmp, 0o755)
        logs = os.path.join(self.dir, "log")
        os.mkdir(logs)
        owner = ""
        if os.geteuid() == 0:
            try:
                pwd.getpwnam(self.USER)
            except KeyError:
                subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                                "/usr/sbin/nologin", self.USER], check=True)
            pw = pwd.getpwnam(self.USER)
            os.chown(logs, pw.pw_uid, pw.pw_gid)
            import grp
            owner = ("<changeowner><user>%s</user><group>%s</group></changeowner>"
                     % (self.USER, grp.getgrgid(pw.pw_gid).gr_name))
        self.logs = logs
        self.owner = owner
        self.out = open(os.path.join(self.dir, "out.log"), "ab")
        desktop.files.append(self.out)
        # The port is free when chosen, not when icecast2 binds it: anything
        # on this machine may take it in between, and icecast2 then ends
        # saying so. Only that failure takes another port.
        for _ in range(5):
            self.port = self._free_port()
            self.proc = self._start()
            if self._wait_started():
                return
        raise HarnessError("icecast2 found no free port:\n" + self.logs_text())

    @staticmethod
    def _free_port():
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def _start(self):
        # A location of its own, so that another server that took the port
        # is never taken for this one.
        self.location = "qbk-e2e-%d-%d" % (os.getpid(), self.port)
        config = os.path.join(self.dir, "icecast.xml")
        with open(config, "w") as f:
            f.write("<icecast><location>%s</location>"
                    "<limits><sources>2</sources><burst-size>65535</burst-size></limits>"
                    "<authentication><source-password>source-test</source-password>"
                    "<admin-user>admin</admin-user><admin-password>admin-test</admin-password>"
                    "</authentication><hostname>127.0.0.1</hostname>"
                    "<listen-socket><port>%d</port><bind-address>127.0.0.1</bind-address>"
                    "</listen-socket><paths><basedir>/usr/share/icecast2</basedir>"
                    "<logdir>%s</logdir><webroot>/usr/share/icecast2/web</webroot>"
                    "<adminroot>/usr/share/icecast2/admin</adminroot></paths>"
                    "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
                    "</logging><security><chroot>0</chroot>%s</security></icecast>"
                    % (self.location, self.port, self.logs, self.owner))
        self.out.write(b"== icecast2 on port %d\n" % self.port)
        self.out.flush()
        return self.desktop._spawn(["icecast2", "-c", config], stdout=self.out,
                                   stderr=subprocess.STDOUT)

    def _wait_started(self):
        """True once this icecast2 answers; False when it ended because its
        port was taken; HarnessError, with its logs, for any other end."""
        def answers():
            try:
                status = self._status()
            except HarnessError:
                return "ended"
            return status is not None and self.location in status
        if _wait_for(answers, START_TIMEOUT, "icecast2 to listen") is True:
            return True
        # Said on its output before its error log is open, in the log after.
        if "Could not create listener socket on port %d " % self.port in self.logs_text():
            return False
        raise HarnessError("icecast2 ended (%s) while starting:\n%s"
                           % (self.proc.returncode, self.logs_text()))

    def _read_log(self, name):
        try:
            with open(os.path.join(self.logs, name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def logs_text(self):
        """Its output and error log, for a failure's message."""
        with open(self.out.name, encoding="utf-8", errors="replace") as f:
            out = f.read()
        return "output:\n%s\nerror.log:\n%s" % (out[-3000:], self._read_log("error.log")[-3000:])

    def _status(self):
        import urllib.request
        if self.proc.poll() is not None:
            raise HarnessError("icecast2 ended (%s):\n%s" % (self.proc.returncode,
                                                              self.logs_text()))
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/status-json.xsl" % self.port,
                                        timeout=2) as r:
                return r.read().decode("utf-8", "replace")
        except OSError:
            return None

    def url(self, mount):
        return "http://127.0.0.1:%d%s" % (self.port, mount)

    def source(self, mount, name, hertz=440):
        """Starts ffmpeg feeding `mount` in real time; waits for the mount."""
        self.desktop._spawn(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-re", "-f", "lavfi",
             "-i", "sine=frequency=%d:sample_rate=44100" % hertz, "-ac", "2", "-ice_name", name,
             "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3",
             "icecast://source:source-test@127.0.0.1:%d%s" % (self.port, mount)],
            stdout=self.out, stderr=subprocess.STDOUT)
        _wait_for(lambda: self.url(mount) + '"' in (self._status() or ""), START_TIMEOUT,
                  "the mount %s" % mount)

    def set_title(self, mount, title):
        """The mount's song title, as a station's own software sets it."""
        import base64
        import urllib.parse
        import urllib.request
        query = urllib.parse.urlencode({"mount": mount, "mode": "updinfo", "song": title})
        request = urllib.request.Request(
            "http://127.0.0.1:%d/admin/metadata?%s" % (self.port, query),
            headers={"Authorization": "Basic " +
                     base64.b64encode(b"admin:admin-test").decode("ascii")})
        with urllib.request.urlopen(request, timeout=5) as r:
            r.read()


class Program:
    """One run of the program on a Desktop, with its own data folder and home."""

    def __init__(self, desktop, settings=None, games=None, data_dir=None, extra_env=None,
                 program=None, home=None, limits=None):
        """limits: {resource.RLIMIT_*: value} set on the program alone."""
        program = program or PROGRAM
        if not program or not os.access(program, os.X_OK):
            raise HarnessError("the program is not built: %r" % program)
        self.desktop = desktop
        self.data = data_dir or tempfile.mkdtemp(prefix="data-", dir=desktop.tmp)
        self.home = home or os.path.join(self.data, "home")
        runtime = os.path.join(self.data, "runtime")
        # A temporary folder of its own: programs of tests running side by
        # side must not clear each other's downloads.
        private_tmp = os.path.join(self.data, "tmp")
        os.makedirs(private_tmp, exist_ok=True)
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        if settings is not None:
            self.write_json("settings.json", settings)
        if games is not None:
            self.write_json("games.json", games)
        env = dict(os.environ)
        env.update(desktop.env)
        env.update({
            "QBK_DATA_DIR": self.data,
            "HOME": self.home,
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": private_tmp,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "LC_ALL": "C.UTF-8",
            "LANG": "C.UTF-8",
            "SDL_AUDIODRIVER": "disk",
            "SDL_DISKAUDIOFILE": "/dev/null",
            "GDK_BACKEND": "x11",
            "GDK_SCALE": "1",
            "NO_AT_BRIDGE": "0",
            # No test reaches out for updates unless it serves them itself.
            "QBK_UPDATE_SITE": "off",
            "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0",
            # GTK, fontconfig and the accessibility bridge keep caches alive
            # to the end of the process; only those are suppressed.
            "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % LSAN_SUPPRESSIONS,
            "UBSAN_OPTIONS": "suppressions=%s:print_stacktrace=1" % UBSAN_SUPPRESSIONS,
        })
        env.pop("QBK_PROGRAM", None)
        command = [program]
        if desktop.wine:
            # Wine's own audio would need a sound server; the paths are Windows'.
            env.update({"QBK_DATA_DIR": desktop.windows_path(self.data),
                        "SDL_AUDIODRIVER": "dummy"})
            command = ["wine", program]
        if extra_env:
            env.update(extra_env)
        self.env = env
        self.stderr_path = os.path.join(self.data, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        def set_limits():
            for which, value in (limits or {}).items():
                resource.setrlimit(which, (value, value))
        self.proc = subprocess.Popen(command, env=env, stdout=self.stderr,
                                     stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=set_limits if limits else None)
        self.window = None

    # ---- files

    def path(self, name):
        return os.path.join(self.data, name)

    def write_json(self, name, value):
        with open(self.path(name), "w") as f:
            json.dump(value, f)

    def read_json(self, name):
        with open(self.path(name)) as f:
            return json.load(f)

    def log_text(self):
        try:
            with open(self.path("debug.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_lines(self):
        return self.log_text().splitlines()

    def stderr_text(self):
        if not self.stderr.closed:
            self.stderr.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    # ---- waiting

    def wait_log(self, pattern, timeout=STEP_TIMEOUT, after=0):
        """The first log line past line `after` matching the regular expression;
        returns (index, line)."""
        regex = re.compile(pattern)

        def find():
            if self.proc.poll() is not None:
                raise HarnessError("the program ended (%s) while waiting for %r\n%s\n%s" % (
                    self.proc.returncode, pattern, self.log_text()[-3000:],
                    self.stderr_text()[-3000:]))
            lines = self.log_lines()
            for i in range(after, len(lines)):
                if regex.search(lines[i]):
                    return (i, lines[i])
            return None
        try:
            return _wait_for(find, timeout, "log line %r" % pattern)
        except HarnessError as e:
            raise HarnessError("%s\n--- debug.txt\n%s" % (e, self.log_text()[-1500:]))

    def line_count(self):
        return len(self.log_lines())

    def wait_window(self):
        def search():
            out = self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Quellbeck"],
                                   capture_output=True, text=True)
            ids = out.stdout.split()
            return ids[0] if ids else None
        self.window = _wait_for(search, START_TIMEOUT, "the main window")
        return self.window

    def focus(self):
        if not self.window:
            self.wait_window()
        self.desktop.xdotool("windowfocus", "--sync", self.window)

    def focus_dialog(self, title):
        """Gives a dialog the keyboard focus, as a window manager would when it
        appears (Xvfb runs none)."""
        def search():
            out = self.desktop.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "^%s$" % title], capture_output=True, text=True)
            ids = [i for i in out.stdout.split() if i != self.window]
            return ids[0] if ids else None
        dialog = _wait_for(search, STEP_TIMEOUT, "the window %r" % title)
        self.desktop.xdotool("windowfocus", "--sync", dialog)
        return dialog

    def wait_dialog_focus(self, title, role=None):
        """Waits until the window titled `title` has put the keyboard focus
        on one of its controls (of `role`, e.g. "password text", if given);
        returns that control's node."""
        def focused(tree):
            for window in walk(tree):
                if window["name"] == title and window["role"] in ("dialog", "frame", "alert"):
                    for n in walk(window):
                        if n["focused"] and n is not window and (role is None or
                                                                 n["role"] == role):
                            return n
            return None
        return self.wait_accessible(focused, "the focus in %r" % title)

    def keys(self, *names, delay_ms=60):
        """Types keys into the focused main window (XTest, like a keyboard)."""
        self.focus()
        self.desktop.xdotool("key", "--delay", delay_ms, *names)

    def type_text(self, text):
        """Types into whatever has the focus (a dialog's field)."""
        self.desktop.xdotool("type", "--delay", "40", text)

    def dialog_keys(self, *names, delay_ms=60):
        """Keys into the focused dialog, leaving the focus where it is."""
        self.desktop.xdotool("key", "--delay", delay_ms, *names)

    def key_down(self, name):
        self.focus()
        self.desktop.xdotool("keydown", name)

    def key_up(self, name):
        self.desktop.xdotool("keyup", name)

    def geometry(self):
        out = self.desktop.xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self, name):
        """The main window's pixels as a PPM image: (width, height, bytes)."""
        path = os.path.join(self.data, name + ".ppm")
        out = self.desktop.run(["import", "-window", self.window, "-depth", "8", path],
                               capture_output=True, text=True)
        if out.returncode != 0:
            raise HarnessError("import failed: " + out.stderr)
        return Image.read_ppm(path)

    # ---- AT-SPI

    def atspi(self, *args):
        out = self.desktop.run(["/usr/bin/python3", os.path.join(HERE, "atspi_probe.py"),
                                args[0], str(self.proc.pid)] + [str(a) for a in args[1:]],
                               capture_output=True, text=True, timeout=STEP_TIMEOUT)
        if out.returncode != 0:
            raise HarnessError("atspi_probe %s failed: %s" % (" ".join(map(str, args)),
                                                              out.stderr[-2000:]))
        return json.loads(out.stdout)

    def listen_names(self):
        """Starts listening to the accessible-name changes the program
        announces, returning once the program sends them to this listener;
        returns heard(pair), which gives the (role, name) pairs heard until
        `pair` came (all of them if it never did)."""
        proc = self.desktop._spawn(
            ["/usr/bin/python3", os.path.join(HERE, "atspi_probe.py"), "names",
             str(self.proc.pid), str(3 * STEP_TIMEOUT)],
            env=dict(os.environ, **self.desktop.env), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        lines = []
        pending = b""

        def read_line(deadline):
            nonlocal pending
            while b"\n" not in pending:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                    return None
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    return None
                pending += chunk
            line, pending = pending.split(b"\n", 1)
            return line.decode("utf-8", "replace")

        first = read_line(time.monotonic() + START_TIMEOUT)
        if first != "ready":
            _end_group(proc)
            raise HarnessError("the name listener did not start: %r %s" % (
                first, proc.stderr.read().decode("utf-8", "replace")))

        def heard(until):
            deadline = time.monotonic() + STEP_TIMEOUT
            while until not in lines:
                line = read_line(deadline)
                if line is None:
                    break
                e = json.loads(line)
                lines.append((e["role"], e["name"]))
            _end_group(proc)
            proc.stdout.close()
            proc.stderr.close()
            return list(lines)
        return heard

    def accessible_tree(self):
        return self.atspi("tree")

    def focus_accessible(self, node):
        """Gives `node` of the accessible tree the focus through AT-SPI and
        waits until the tree shows it there."""
        self.atspi("focus", dotted(node["path"]))

        def focused(tree):
            return next((n for n in walk(tree) if n["path"] == node["path"] and n["focused"]),
                        None)
        return self.wait_accessible(focused, "the focus on the %s %r" % (node["role"],
                                                                        node["name"]))

    def wait_accessible(self, predicate, what, timeout=STEP_TIMEOUT):
        """Polls the accessible tree until predicate(tree) gives a value."""
        last = {}

        def probe():
            try:
                last["tree"] = self.accessible_tree()
            except HarnessError as e:
                # The tree changed under the walk; look again.
                last["error"] = str(e)
                return None
            return predicate(last["tree"]) if last["tree"] else None
        try:
            return _wait_for(probe, timeout, what, interval=0.3)
        except HarnessError as e:
            raise HarnessError("%s\n%s\n%s" % (e, last.get("error", ""),
                                               json.dumps(last.get("tree"), indent=1)[:6000]))

    def wait_exit(self, timeout=STEP_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("the program did not end\n" + self.log_text()[-3000:]
                               + "\n" + thread_stacks(self.proc.pid))

    def stop(self):
        """SIGTERM to the program alone (its helpers end with it), then
        whatever of its group is left is killed."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        _end_group(self.proc, timeout=10, term=False)
        self.stderr.close()


def thread_stacks(pid):
    """Where each thread of a stuck process is, for the failure message."""
    if not shutil.which("gdb"):
        return "(no gdb to show the threads)"
    out = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"],
                         capture_output=True, text=True, timeout=120)
    return "\n".join(l for l in out.stdout.splitlines() if l.startswith(("#", "Thread")))


def child_processes(pid, prefix=""):
    """(pid, name) of the processes `pid` started whose name begins with
    `prefix` (the kernel keeps 15 bytes of a name)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/comm" % entry) as f:
                name = f.read().strip()
        except (OSError, ValueError, IndexError):
            continue
        if parent == pid and name.startswith(prefix):
            found.append((int(entry), name))
    return found


class Image:
    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    @staticmethod
    def read_ppm(path):
        with open(path, "rb") as f:
            data = f.read()
        # P6 <w> <h> <max> then raw RGB.
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos) + 1
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        pos += 1
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise HarnessError("unexpected image format")
        return Image(int(fields[1]), int(fields[2]), data[pos:])

    def at(self, x, y):
        x, y = int(round(x)), int(round(y))
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise HarnessError("pixel %d,%d outside %dx%d" % (x, y, self.width, self.height))
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def find_all(self, colour, tolerance=2):
        found = []
        for y in range(self.height):
            row = y * self.width * 3
            for x in range(self.width):
                i = row + x * 3
                if all(abs(self.pixels[i + k] - colour[k]) <= tolerance for k in range(3)):
                    found.append((x, y))
        return found


def walk(tree):
    yield tree
    for child in tree["children"]:
        yield from walk(child)


def find(tree, role=None, name=None):
    """The first node with that role and name, or None."""
    for n in walk(tree):
        if (role is None or n["role"] == role) and (name is None or n["name"] == name):
            return n
    return None


def dotted(path):
    return ".".join(str(p) for p in path)


def close_to(actual, expected, tolerance=3):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def heard(messages, line):
    """How often a line was heard among speech messages: alone (a name
    change), or as a focused object's name followed by its role ("Games
    panel.")."""
    return sum(1 for m in messages if m == line or (
        m.startswith(line + " ") and m[len(line) + 1:].rstrip(".").replace(" ", "").isalpha()))


# Loaded into Orca (its sitecustomize): each focus it presents inside a window
# is spoken, then Orca waits, before it goes on to note the focus's name, for
# a file to exist, so that what the program does meanwhile meets a reader still
# presenting the focus, as on a loaded machine.
ORCA_FOCUS_HOLD = """
import importlib.abc, importlib.util, os, sys, time

class _Hold(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name != "orca.speech":
            return None
        sys.meta_path.remove(self)
        spec = importlib.util.find_spec(name)
        run = spec.loader.exec_module

        def exec_module(module):
            run(module)
            speak = module.speak

            def holding(content, acss=None, interrupt=True):
                speak(content, acss, interrupt)
                caller = sys._getframe(1)
                if caller.f_code.co_name != "locusOfFocusChanged":
                    return
                focus = caller.f_locals.get("newLocusOfFocus")
                if focus is None or focus.getRoleName() == "frame":
                    return
                deadline = time.monotonic() + 60
                while not os.path.exists(%(release)r) and time.monotonic() < deadline:
                    time.sleep(0.02)
            module.speak = holding
        spec.loader.exec_module = exec_module
        return spec

sys.meta_path.insert(0, _Hold())
try:
    import apport_python_hook
    apport_python_hook.install()
except ImportError:
    pass
"""


class Orca:
    """Debian's Orca on a Desktop, with a home of its own whose settings say
    how it speaks: key echo on or off, the voice's rate (0..99, 50 normal) and
    pitch (0..9, 5 normal)."""

    def __init__(self, desktop, key_echo=True, rate=50, pitch=5.0, home=None, focus_hold=None):
        """focus_hold: a file's path; Orca stays on each focus it presents in
        a window, between saying it and noting its name, until it exists."""
        if not shutil.which("orca"):
            raise HarnessError("orca is not installed")
        self.desktop = desktop
        self.home = home or tempfile.mkdtemp(prefix="orca-", dir=desktop.tmp)
        data = os.path.join(self.home, ".local", "share")
        prefs = os.path.join(data, "orca")
        os.makedirs(prefs, exist_ok=True)
        voice = {"established": False, "rate": rate, "average-pitch": pitch}
        profile = {"profile": ["Default", "default"], "enableKeyEcho": key_echo,
                   "enableEchoByCharacter": False, "enableEchoByWord": False,
                   "voices": {"default": voice}}
        with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
            json.dump({"general": dict(profile, firstStart=False, startingProfile=["Default", "default"]),
                       "pronunciations": {}, "keybindings": {},
                       "profiles": {"default": profile}}, f, indent=1)
        env = dict(os.environ, **desktop.env)
        env.update({"HOME": self.home, "XDG_DATA_HOME": data,
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                    "GDK_BACKEND": "x11", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"})
        if focus_hold:
            hooks = os.path.join(self.home, "hooks")
            os.makedirs(hooks, exist_ok=True)
            with open(os.path.join(hooks, "sitecustomize.py"), "w") as f:
                f.write(ORCA_FOCUS_HOLD % {"release": focus_hold})
            env["PYTHONPATH"] = hooks
        self.env = env
        mark = len(desktop.spoken()) if desktop.spoken_path else 0
        args = ["orca"]
        if os.environ.get("QBK_ORCA_DEBUG"):
            args += ["--debug-file", os.environ["QBK_ORCA_DEBUG"]]
        self.log_path = os.path.join(self.home, "orca.log")
        with open(self.log_path, "wb") as log:
            self.proc = desktop._spawn(args, env=env, stdout=log, stderr=log)
        # Orca says that it runs once it listens to the desktop.
        if desktop.spoken_path:
            def started():
                if self.proc.poll() is not None:
                    raise HarnessError("orca ended: " + open(self.log_path).read()[-2000:])
                return any("Screen reader on" in t for t in desktop.spoken_texts(mark))
            _wait_for(started, START_TIMEOUT, "orca to start")

    def stop(self):
        _end_group(self.proc, timeout=10)
