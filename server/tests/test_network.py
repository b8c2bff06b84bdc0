"""The real server program over TLS on loopback."""

import asyncio
import json
import os
import ssl
import stat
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

    def start(self, *extra):
        port_file = os.path.join(self.dir.name, "port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        self.log = os.path.join(self.dir.name, "server.log")
        self.proc = subprocess.Popen([sys.executable, MAIN, "--port", "0", "--data", self.dir.name,
                                      "--port-file", port_file, "--log", self.log] + list(extra),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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

    def log_text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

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


    async def test_a_lone_surrogate_in_chat_reaches_nobody_and_stops_nobody(self):
        self.start()

        async def until(ws, kind):
            while True:
                m = json.loads(await asyncio.wait_for(ws.recv(), 10))
                if m["t"] == kind:
                    return m

        users = []
        for name in ("Alice", "Bobby"):
            ws = await self.connect()
            await ws.send(json.dumps({"t": "register", "name": name, "password": "password1"}))
            await until(ws, "casino")
            users.append(ws)
        alice, bobby = users
        await alice.send('{"t":"say","text":"bad \\ud800 line"}')
        await alice.send('{"t":"say","text":"good line"}')
        await alice.send('{"t":"table_say","text":"\\udfff"}')
        await alice.send('{"t":"leaderboard","game":"archery","period":"\\ud800"}')

        self.assertEqual((await until(bobby, "said"))["text"], "good line")
        self.assertEqual((await until(alice, "account_error"))["code"], "chat_invalid")
        self.assertEqual((await until(alice, "said"))["text"], "good line")
        carol = await self.connect()  # who comes later is sent the history whole
        await carol.send(json.dumps({"t": "register", "name": "Carol", "password": "password1"}))
        self.assertEqual([line["text"] for line in (await until(carol, "casino"))["history"]], ["good line"])
        await bobby.send(json.dumps({"t": "ping", "id": 3}))
        self.assertEqual((await until(bobby, "pong"))["id"], 3)
        for ws in (alice, bobby, carol):
            await ws.close()
        self.assertNotIn("Traceback", self.log_text())

    async def test_connections_are_capped_and_must_upgrade_in_time(self):
        self.start("--per-address", "2", "--handshake-seconds", "1")
        loop = asyncio.get_running_loop()
        refused = (websockets.InvalidHandshake, websockets.ConnectionClosed, OSError)

        async def ended(reader):
            try:
                return await asyncio.wait_for(reader.read(), 10)
            except (ConnectionResetError, ssl.SSLError):
                return b""

        # Connections that never start TLS count against the cap, and go when
        # their handshake time is up; so does one that never asks to upgrade.
        silent = [await asyncio.open_connection("127.0.0.1", self.port) for _ in range(2)]
        with self.assertRaises(refused):
            await self.connect()
        started = loop.time()
        for reader, writer in silent:
            self.assertEqual(await ended(reader), b"")
            writer.close()
        reader, writer = await asyncio.open_connection("127.0.0.1", self.port, ssl=self.tls,
                                                      server_hostname="localhost")
        self.assertEqual(await ended(reader), b"")
        writer.close()
        self.assertLess(loop.time() - started, 10)
        first, second = await self.connect(), await self.connect()
        for _ in range(3):
            with self.assertRaises(refused):
                await self.connect()
        await first.close()
        end = loop.time() + 10
        while True:  # the server hears of the close a moment after the client
            try:
                third = await self.connect()
                break
            except refused:
                self.assertLess(loop.time(), end, "a closed connection still counts")
                await asyncio.sleep(0.05)
        await second.close()
        await third.close()
        log = self.log_text()
        self.assertEqual(log.count("too many connections"), 1, log)
        self.assertIn("did not ask for the upgrade in time", log)
        self.assertNotIn("Traceback", log)
        for name, mode in ((self.dir.name, 0o700), (self.log, 0o600),
                           (os.path.join(self.dir.name, "server.db"), 0o600),
                           (os.path.join(self.dir.name, "server.key"), 0o600)):
            self.assertEqual(stat.S_IMODE(os.stat(name).st_mode), mode, name)


if __name__ == "__main__":
    unittest.main()
