"""The installations of the real program: the Debian package (linted,
unpacked into a temporary root and started), and the per-user package
installed without root that then updates itself from a local update site."""

import glob
import hashlib
import http.server
import json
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


def user_package(version, out_dir):
    """The build's program as the per-user package of `version`."""
    program = os.path.join(BUILD, "bin", "quellbeck")
    run(["cmake", "-DPROGRAM=" + program, "-DSOURCE_DIR=" + SOURCE, "-DVERSION=" + version,
         "-DOUT_DIR=" + out_dir, "-DSTRIP=", "-P",
         os.path.join(SOURCE, "packaging", "MakeUserPackage.cmake")])
    return os.path.join(out_dir, "Quellbeck_Setup_%s.tar.gz" % version)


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
        # Errors fail the package; warnings are printed for the reader.
        lint = subprocess.run(["lintian", "--no-tag-display-limit", debs[0]],
                              capture_output=True, text=True)
        errors = [l for l in lint.stdout.splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [], lint.stdout)
        print(lint.stdout)

        root = os.path.join(self.desktop.tmp, "root")
        run(["dpkg", "-x", debs[0], root])
        for f in ("usr/lib/quellbeck/Lang/fr.txt", "usr/lib/quellbeck/Sounds/Menus/edge.flac",
                  "usr/share/applications/net.quellbeck.Quellbeck.desktop",
                  "usr/share/metainfo/net.quellbeck.Quellbeck.metainfo.xml",
                  "usr/share/icons/hicolor/scalable/apps/net.quellbeck.Quellbeck.svg",
                  "usr/share/man/man6/quellbeck.6.gz", "usr/share/doc/quellbeck/copyright"):
            self.assertTrue(os.path.isfile(os.path.join(root, f)), f)
        run(["desktop-file-validate",
             os.path.join(root, "usr/share/applications/net.quellbeck.Quellbeck.desktop")])

        # A system install only hears of a newer version: the package manager
        # installs it.
        self.site = UpdateSite(out)
        self.site.offer("1.44", debs[0])
        program = self.start(settings=SEASONED, program=os.path.join(root, "usr/bin/quellbeck"),
                             extra_env=self.site.env())
        program.wait_log(said(text("platform.games")))
        program.wait_log(r"update: 1\.43 -> 1\.44, left to the system's package manager$")
        program.wait_log(said(text("platform.update_available").replace("{version}", "1.44")))

    def test_user_package_installs_without_root_and_updates_itself(self):
        packages = tempfile.mkdtemp(prefix="packages-", dir=self.desktop.tmp)
        first = user_package("1.43", packages)
        newer_dir = tempfile.mkdtemp(prefix="newer-", dir=self.desktop.tmp)
        newer = user_package("1.44", newer_dir)

        # Installed as the user would: unpack, run install.sh, no root needed
        # for anything it touches.
        home = os.path.join(self.desktop.tmp, "home")
        unpacked = os.path.join(self.desktop.tmp, "unpacked")
        os.makedirs(unpacked)
        run(["tar", "-xzf", first, "-C", unpacked])
        run(["sh", os.path.join(unpacked, "quellbeck-1.43", "install.sh")],
            env=dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share")))
        root = os.path.join(home, ".local", "lib", "quellbeck")
        launcher = os.path.join(home, ".local", "bin", "quellbeck")
        self.assertEqual(os.path.realpath(launcher),
                         os.path.join(root, "versions", "1.43", "quellbeck"))
        with open(os.path.join(home, ".local/share/applications/net.quellbeck.Quellbeck.desktop")) as f:
            entry = f.read()
        self.assertIn("Exec=%s/current/quellbeck" % root, entry)

        self.site = UpdateSite(newer_dir)
        self.site.offer("1.44", newer)
        data = tempfile.mkdtemp(prefix="data-", dir=self.desktop.tmp)
        program = self.start(settings=SEASONED, program=launcher, data_dir=data,
                             extra_env=self.site.env())
        program.wait_log(r"update: 1\.43 -> 1\.44$", timeout=60)
        # The next program must not take the offer again (it calls itself 1.43).
        self.site.manifest = None
        program.wait_log(said(text("platform.update_installing")), timeout=120)
        # The new program reopens the same debug.txt as soon as the old one
        # lets go, so the old one's last lines may be gone: its exit, the
        # switched link and the new program's own lines tell what happened.
        self.assertEqual(program.wait_exit(timeout=60), 0)
        self.assertEqual(os.path.realpath(os.path.join(root, "current")),
                         os.path.join(root, "versions", "1.44"))

        # The new program started on its own; it clears the old version once
        # it runs. It writes the same data folder's log.
        deadline = time.monotonic() + STEP_TIMEOUT * 2
        while time.monotonic() < deadline:
            log = program.log_text()
            if "update: removed 1.43" in log and text("platform.games") in log:
                break
            time.sleep(0.2)
        pids = subprocess.run(["pgrep", "-f", os.path.join(root, "current", "quellbeck")],
                              capture_output=True, text=True).stdout.split()
        for pid in pids:
            os.kill(int(pid), signal.SIGTERM)
        # It is no child of ours, but it ends before the desktop it runs on.
        for pid in pids:
            _wait_for(lambda: ended(pid), STEP_TIMEOUT, "the updated program to end")
        self.assertIn("update: removed 1.43", program.log_text())
        self.assertEqual(os.listdir(os.path.join(root, "versions")), ["1.44"])
        self.assertTrue(pids, "the updated program did not start")


if __name__ == "__main__":
    unittest.main()
