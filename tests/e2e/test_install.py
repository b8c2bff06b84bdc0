"""The installations of the real program: the Debian package (linted,
unpacked into a temporary root and started), and the per-user package
installed without root that then updates itself from a local update site."""

import glob
import hashlib
import http.server
import json
import re
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from harness import Desktop, HarnessError, Program, STEP_TIMEOUT, _wait_for
from test_program import SEASONED, said, text

BUILD = os.environ.get("QBK_BUILD_DIR", "")
SOURCE = os.environ.get("QBK_SOURCE_DIR", "")


def ended(pid):
    """Whether a process that is not our child has ended (gone, or a zombie
    its parent has yet to reap)."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def run(args, **kw):
    out = subprocess.run(args, capture_output=True, text=True, **kw)
    if out.returncode != 0:
        raise HarnessError("%s failed (%d):\n%s%s" % (args, out.returncode, out.stdout, out.stderr))
    return out.stdout + out.stderr


class UpdateSite:
    """An HTTPS site on 127.0.0.1 with a CA of its own, serving a folder."""

    def __init__(self, folder):
        self.folder = folder
        self.manifest = None  # bytes served at the manifest's path; None: 404
        self.rate = None  # bytes a second a package is sent at, without a length; None: at once
        self.tmp = tempfile.mkdtemp(prefix="site-")
        key, cert, self.ca = (os.path.join(self.tmp, n) for n in ("server.key", "server.pem", "ca.pem"))
        ca_key = os.path.join(self.tmp, "ca.key")
        run(["openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key, "-out", self.ca,
             "-days", "2", "-subj", "/CN=update test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"])
        ext = os.path.join(self.tmp, "ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                    "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        csr = os.path.join(self.tmp, "server.csr")
        run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost"])
        run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key,
             "-set_serial", "2", "-days", "2", "-extfile", ext, "-out", cert])
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/latest.json":
                    body = site.manifest
                else:
                    path = os.path.join(site.folder, os.path.basename(self.path))
                    body = None
                    if os.path.isfile(path):
                        with open(path, "rb") as f:
                            body = f.read()
                if body is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                if site.rate and self.path != "/latest.json":
                    self.end_headers()
                    step = site.rate // 10
                    try:
                        for at in range(0, len(body), step):
                            self.wfile.write(body[at:at + step])
                            self.wfile.flush()
                            time.sleep(0.1)
                    except OSError:
                        pass
                    return
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def env(self):
        return {"QBK_UPDATE_SITE": "localhost:%d" % self.server.server_address[1],
                "QBK_UPDATE_PATH": "/latest.json", "QBK_CA_FILE": self.ca}

    def offer(self, version, package):
        with open(package, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.manifest = json.dumps({
            "version": version, "sha256": digest,
            "url": "https://localhost:%d/%s" % (self.server.server_address[1],
                                                os.path.basename(package))}).encode()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def user_package(version, out_dir, program=None):
    """The build's program (or `program`) as the per-user package of `version`."""
    program = program or os.path.join(BUILD, "bin", "quellbeck")
    run(["cmake", "-DPROGRAM=" + program,
         "-DMODULES=" + ";".join(os.path.join(BUILD, "bin", "modules", m)
                                 for m in ("quellbeck-webkit.so", "quellbeck-ffmpeg.so")),
         "-DSOURCE_DIR=" + SOURCE, "-DVERSION=" + version,
         "-DOUT_DIR=" + out_dir, "-DSTRIP=", "-P",
         os.path.join(SOURCE, "packaging", "MakeUserPackage.cmake")])
    return os.path.join(out_dir, "Quellbeck_Setup_%s.tar.gz" % version)


def program_calling_itself(version, out_dir):
    """The build's program with its version mark saying `version` (same length)."""
    with open(os.path.join(BUILD, "bin", "quellbeck"), "rb") as f:
        data = f.read()
    mark = b"QBK_PROGRAM_VERSION="
    old = mark + b"1.43\0"
    assert data.count(old) == 1 and len(version) == 4, "the build's mark is not 1.43"
    path = os.path.join(out_dir, "quellbeck")
    with open(path, "wb") as f:
        f.write(data.replace(old, mark + version.encode() + b"\0"))
    os.chmod(path, 0o755)
    return path


def repack(package, change):
    """Unpacks a per-user package, lets `change` edit its folder, packs it again."""
    work = tempfile.mkdtemp(prefix="repack-", dir=os.path.dirname(package))
    run(["tar", "-xzf", package, "-C", work])
    (top,) = os.listdir(work)
    change(os.path.join(work, top))
    run(["tar", "--owner=0", "--group=0", "--numeric-owner", "-czf", package, "-C", work, top])
    shutil.rmtree(work)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.programs = []
        self.site = None

    def tearDown(self):
        for p in self.programs:
            p.stop()
        if self.site:
            self.site.close()
        self.desktop.close()

    def start(self, **kw):
        program = Program(self.desktop, **kw)
        self.programs.append(program)
        return program

    def test_debian_package_lints_clean_and_starts(self):
        out = tempfile.mkdtemp(prefix="deb-", dir=self.desktop.tmp)
        run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD)
        debs = glob.glob(os.path.join(out, "quellbeck_*.deb"))
        self.assertEqual(len(debs), 1, os.listdir(out))
        fields = run(["dpkg-deb", "-f", debs[0], "Package", "Version", "Section", "Depends"])
        self.assertIn("Section: games", fields)
        self.assertIn("libwx", fields)  # found by dpkg-shlibdeps
        self.assertIn("libwebkit2gtk-4.0-37", fields)  # for the page's engine module
        self.assertEqual(fields.count("libmysofa1"), 1, fields)
        # Neither an error nor a warning; notes are printed for the reader.
        lint = subprocess.run(["lintian", "--no-tag-display-limit", debs[0]],
                              capture_output=True, text=True)
        bad = [l for l in lint.stdout.splitlines() if l.startswith(("E:", "W:"))]
        self.assertEqual(bad, [], lint.stdout)
        print(lint.stdout)

        root = os.path.join(self.desktop.tmp, "root")
        run(["dpkg", "-x", debs[0], root])
        for f in ("usr/lib/quellbeck/Lang/fr.txt", "usr/lib/quellbeck/Sounds/Menus/edge.flac",
                  "usr/lib/quellbeck/modules/quellbeck-webkit.so",
                  "usr/lib/quellbeck/modules/quellbeck-ffmpeg.so",
                  "usr/share/applications/net.quellbeck.Quellbeck.desktop",
                  "usr/share/metainfo/net.quellbeck.Quellbeck.metainfo.xml",
                  "usr/share/icons/hicolor/scalable/apps/net.quellbeck.Quellbeck.svg",
                  "usr/share/man/man6/quellbeck.6.gz", "usr/share/doc/quellbeck/copyright"):
            self.assertTrue(os.path.isfile(os.path.join(root, f)), f)
        run(["desktop-file-validate",
             os.path.join(root, "usr/share/applications/net.quellbeck.Quellbeck.desktop")])

        self.assertFalse(os.path.lexists(os.path.join(root, "usr/bin/quellbeck")))
        # A system install only hears of a newer version, and where to get it.
        self.site = UpdateSite(out)
        self.site.offer("1.44", debs[0])
        program = self.start(settings=SEASONED, program=os.path.join(root, "usr/games/quellbeck"),
                             extra_env=self.site.env())
        program.wait_log(said(text("platform.games")))
        program.wait_log(r"update: 1\.43 -> 1\.44, left to the system's package manager$")
        program.wait_log(said(text("platform.update_available").replace("{version}", "1.44")))
        # The messages page's engine is found beside the installed program.
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded")

    def install_for_user(self):
        """The 1.43 per-user package installed as the user would: unpacked,
        install.sh run, no root needed for anything it touches."""
        packages = tempfile.mkdtemp(prefix="packages-", dir=self.desktop.tmp)
        first = user_package("1.43", packages)
        self.home = os.path.join(self.desktop.tmp, "home")
        self.xdg = {"HOME": self.home, "XDG_DATA_HOME": os.path.join(self.home, ".local", "share")}
        unpacked = os.path.join(self.desktop.tmp, "unpacked")
        os.makedirs(unpacked)
        run(["tar", "-xzf", first, "-C", unpacked])
        self.install_sh = os.path.join(unpacked, "quellbeck-1.43", "install.sh")
        run(["sh", self.install_sh], env=dict(os.environ, **self.xdg))
        self.root = os.path.join(self.home, ".local", "lib", "quellbeck")
        self.launcher = os.path.join(self.home, ".local", "bin", "quellbeck")
        self.assertEqual(os.path.realpath(self.launcher),
                         os.path.join(self.root, "versions", "1.43", "quellbeck"))
        self.entry = os.path.join(self.home, ".local/share/applications/net.quellbeck.Quellbeck.desktop")
        with open(self.entry) as f:
            self.assertIn("Exec=%s/current/quellbeck" % self.root, f.read())
        self.data = tempfile.mkdtemp(prefix="data-", dir=self.desktop.tmp)

    def start_installed(self):
        return self.start(settings=SEASONED, program=self.launcher, data_dir=self.data,
                          home=self.home, extra_env=dict(self.site.env(), **self.xdg))

    def current(self):
        return os.path.realpath(os.path.join(self.root, "current"))

    def wait_for_log(self, program, *lines):
        deadline = time.monotonic() + STEP_TIMEOUT * 3
        while time.monotonic() < deadline:
            log = program.log_text()
            if all(l in log for l in lines):
                return log
            time.sleep(0.2)
        self.fail("not in the log: %r\n%s" % (lines, program.log_text()[-3000:]))

    def stop_detached(self):
        """Ends the programs an update started on their own (not our children)."""
        pids = subprocess.run(["pgrep", "-f", self.root + "/"],
                              capture_output=True, text=True).stdout.split()
        for pid in pids:
            os.kill(int(pid), signal.SIGTERM)
        return pids

    def test_user_package_installs_without_root_and_updates_itself(self):
        self.install_for_user()
        newer_dir = tempfile.mkdtemp(prefix="newer-", dir=self.desktop.tmp)
        newer = user_package("1.44", newer_dir, program_calling_itself("1.44", newer_dir))

        def renamed(folder):
            path = os.path.join(folder, "share/applications/net.quellbeck.Quellbeck.desktop")
            with open(path) as f:
                entry = f.read()
            with open(path, "w") as f:
                f.write(entry.replace("\nComment=", "\nX-Test=1.44\nComment=", 1))
        repack(newer, renamed)
        self.site = UpdateSite(newer_dir)
        self.site.offer("1.44", newer)
        program = self.start_installed()
        program.wait_log(r"update: 1\.43 -> 1\.44$", timeout=60)
        program.wait_log(said(text("platform.update_installing")), timeout=120)
        # The new program reopens the same debug.txt as soon as the old one
        # lets go, so the old one's last lines may be gone: its exit, the
        # switched link and the new program's own lines tell what happened.
        self.assertEqual(program.wait_exit(timeout=60), 0)

        # The new program, started by the watcher, becomes current once its
        # main menu is up, refreshes the menu entry and clears the old version.
        # It does not take its own version again.
        self.wait_for_log(program, "update: 1.44 started and is now current",
                          "update: removed 1.43", text("platform.games"),
                          "update: 1.44 is the latest (site: 1.44)")
        pids = self.stop_detached()
        self.assertTrue(pids, "the updated program did not start")
        self.assertEqual(self.current(), os.path.join(self.root, "versions", "1.44"))
        self.assertEqual(os.listdir(os.path.join(self.root, "versions")), ["1.44"])
        self.assertTrue(os.path.isfile(
            os.path.join(self.current(), "modules", "quellbeck-webkit.so")))
        with open(self.entry) as f:
            entry = f.read()
        self.assertIn("X-Test=1.44", entry)
        self.assertIn("Exec=%s/current/quellbeck" % self.root, entry)

    def test_a_user_package_that_does_not_start_or_lies_is_given_up(self):
        self.install_for_user()
        site_dir = tempfile.mkdtemp(prefix="site-", dir=self.desktop.tmp)
        self.site = UpdateSite(site_dir)

        # A program that calls itself 1.43 in a package offered as 1.44: refused
        # before anything is announced as ready, after "is available" is heard
        # whole. Sent slowly and without a length, the download is heard from
        # at least every ten seconds, and F1 says how far it is.
        lying = user_package("1.44", site_dir)
        self.site.offer("1.44", lying)
        self.site.rate = os.path.getsize(lying) // 25
        program = self.start_installed()
        found_at, _ = program.wait_log(said(text("platform.update_found").replace("{version}", "1.44")),
                                       timeout=60)
        received = text("platform.update_received").split("{size}")[1]
        progress_at, _ = program.wait_log(r"speech: .*" + re.escape(received) + "$", timeout=15)
        self.assertFalse([l for l in program.log_lines()[found_at:progress_at] if "speech: stop" in l])
        program.keys("F1")
        program.wait_log(r"speech: say \([a-z ]+\) Downloading version 1\.44: \d+ megabytes so far\.$")
        program.wait_log(r"update: failed, the package holds version 1\.43, not 1\.44$", timeout=120)
        failed_at, _ = program.wait_log(said(text("platform.update_failed")))
        lines = program.log_lines()
        heard = [float(l.split()[0]) for l in lines[found_at:failed_at + 1]
                 if "speech: say" in l and l.endswith(
                     (received, text("platform.update_failed"), text("platform.update_checking"),
                      text("platform.update_still_checking")))]
        heard.insert(0, float(lines[found_at].split()[0]))
        self.assertGreaterEqual(len(heard), 5, lines[found_at:failed_at + 1])
        self.assertLessEqual(max(b - a for a, b in zip(heard, heard[1:])), 10.0, heard)
        self.assertNotIn(text("platform.update_installing"), program.log_text())
        self.site.rate = None
        program.stop()
        self.assertEqual(self.current(), os.path.join(self.root, "versions", "1.43"))

        # A 1.44 whose program exits at once: the old version comes back and
        # says so, and the offer is not taken again.
        broken_dir = tempfile.mkdtemp(prefix="broken-", dir=self.desktop.tmp)
        broken = user_package("1.44", broken_dir)

        def exits_at_once(folder):
            with open(os.path.join(folder, "quellbeck"), "w") as f:
                f.write("#!/bin/sh\n# QBK_PROGRAM_" "VERSION=1.44\nexit 1\n")
        repack(broken, exits_at_once)
        shutil.copy(broken, os.path.join(site_dir, os.path.basename(broken)))
        self.site.offer("1.44", broken)
        os.remove(os.path.join(self.data, "debug.txt"))
        program = self.start_installed()
        program.wait_log(said(text("platform.update_installing")), timeout=120)
        self.assertEqual(program.wait_exit(timeout=60), 0)
        rolled_back = text("platform.update_rolled_back").replace("{version}", "1.44")
        self.wait_for_log(program, "update: 1.44 did not start; back to 1.43", rolled_back,
                          "update: 1.44 is installed or failed before, not taken again")
        self.assertRegex(program.log_text(), "(?m)" + said(rolled_back))
        pids = self.stop_detached()
        self.assertTrue(pids, "the old program did not come back")
        self.assertEqual(self.current(), os.path.join(self.root, "versions", "1.43"))
        self.assertEqual(os.listdir(os.path.join(self.root, "versions")), ["1.43"])

    def test_install_sh_uninstalls(self):
        self.install_for_user()
        run(["sh", self.install_sh, "--uninstall"], env=dict(os.environ, **self.xdg))
        self.assertFalse(os.path.exists(self.root))
        self.assertFalse(os.path.lexists(self.launcher))
        self.assertFalse(os.path.exists(self.entry))
        for f in ("icons/hicolor/scalable/apps/net.quellbeck.Quellbeck.svg",
                  "metainfo/net.quellbeck.Quellbeck.metainfo.xml"):
            self.assertFalse(os.path.exists(os.path.join(self.home, ".local/share", f)), f)


if __name__ == "__main__":
    unittest.main()
