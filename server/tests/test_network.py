"""The real server program over TLS on loopback."""

import asyncio
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

import websockets

from tests.support import REPO

MAIN = os.path.join(REPO, "server", "main.py")


class RealServer(unittest.IsolatedAsyncioTestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.proc = None

    def start(self):
        port_file = os.path.join(self.dir.name, "port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        self.proc = subprocess.Popen([sys.executable, MAIN, "--port", "0", "--data", self.dir.name,
                                      "--port-file", port_file], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop)
        end = time.monotonic() + 60
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > end:
                self.fail("the server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())
        self.tls = ssl.create_default_context(cafile=os.path.join(self.dir.name, "ca.pem"))

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)

    async def connect(self, host="localhost"):
        ws = await websockets.connect("wss://%s:%d/" % (host, self.port), ssl=self.tls, max_size=None,
                                      server_hostname="localhost" if host == "localhost" else None)
        await ws.send(json.dumps({"t": "hello", "protocol": 1, "client": "1.43", "platform": "linux",
                                  "language": "en"}))
        self.assertEqual(json.loads(await ws.recv())["t"], "welcome")
        return ws

    async def test_tls_with_its_own_ca_size_limit_and_admin_flag(self):
        self.start()
        for host in ("localhost", "127.0.0.1"):
            ws = await self.connect(host)
            await ws.close()
        ws = await self.connect()
        await ws.send(json.dumps({"t": "register", "name": "Alice", "password": "password1"}))
        self.assertEqual(json.loads(await ws.recv())["t"], "registered")
        await ws.send("x" * (1024 * 1024 + 1))
        with self.assertRaises(websockets.ConnectionClosed) as closed:
            while True:
                await asyncio.wait_for(ws.recv(), 10)
        self.assertEqual(closed.exception.rcvd.code, 1009)
        with open(os.path.join(self.dir.name, "ca.pem")) as f:
            ca = f.read()
        self.stop()

        out = subprocess.run([sys.executable, MAIN, "admin", "alice", "--data", self.dir.name],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.start()  # the certificates made at the first start are kept
        with open(os.path.join(self.dir.name, "ca.pem")) as f:
            self.assertEqual(f.read(), ca)
        ws = await self.connect()
        await ws.send(json.dumps({"t": "login", "name": "Alice", "password": "password1"}))
        self.assertTrue(json.loads(await ws.recv())["admin"])
        await ws.close()
        out = subprocess.run([sys.executable, MAIN, "admin", "nobody", "--data", self.dir.name],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 1)


if __name__ == "__main__":
    unittest.main()
