"""Test helpers: the server core on fake connections in the test's event loop."""

import asyncio
import json
import logging
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from gameserver.casino import Server, Settings  # noqa: E402
from gameserver.store import Store  # noqa: E402
from tests import wire  # noqa: E402

# The server logs refusals on purpose; the tests check the answers instead.
logging.getLogger("gameserver").addHandler(logging.NullHandler())
logging.getLogger("gameserver").propagate = False

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


OFF_CATALOGUE = []


class FakeConnection:
    def __init__(self):
        self.texts = []
        self.binary = []
        self.closed = None

    def send_text(self, text):
        text.encode("utf-8")  # what a real connection does first: a lone surrogate must never get here
        message = json.loads(text)
        # Every message any test makes the server send must be one the
        # program understands; checked at the end of the test, since the
        # server catches what its handlers raise.
        OFF_CATALOGUE.extend(wire.problems(message))
        self.texts.append(message)

    def send_bytes(self, data):
        self.binary.append(bytes(data))

    def close(self, code=1000, reason=""):
        if self.closed is None:
            self.closed = (code, reason)


class Client:
    def __init__(self, server, address="test"):
        self.server = server
        self.conn = FakeConnection()
        self.session = server.connected(self.conn, address + ":1", address)

    async def send(self, t, **fields):
        await self.server.received_text(self.session, json.dumps(dict(t=t, **fields)))

    async def raw(self, text):
        await self.server.received_text(self.session, text)

    def take(self, t):
        """Removes and returns the first message of type `t` (None if none)."""
        for i, m in enumerate(self.conn.texts):
            if m.get("t") == t:
                return self.conn.texts.pop(i)
        return None

    def all(self, t):
        found = [m for m in self.conn.texts if m.get("t") == t]
        self.conn.texts = [m for m in self.conn.texts if m.get("t") != t]
        return found

    def clear(self):
        self.conn.texts.clear()

    def error(self):
        m = self.take("account_error")
        return m and m["code"]

    async def wait_for_any(self, types, seconds=20.0):
        loop = asyncio.get_running_loop()
        end = loop.time() + seconds
        while loop.time() < end:
            for i, m in enumerate(self.conn.texts):
                if m.get("t") in types:
                    return self.conn.texts.pop(i)
            await asyncio.sleep(0.01)
        raise AssertionError("none of %s; got %s" % (types, [m.get("t") for m in self.conn.texts]))

    async def wait_for(self, t, seconds=20.0):
        """Lets the server's timers run until a message of type `t` arrives."""
        loop = asyncio.get_running_loop()
        end = loop.time() + seconds
        while loop.time() < end:
            m = self.take(t)
            if m is not None:
                return m
            await asyncio.sleep(0.01)
        raise AssertionError("no %s message; got %s" % (t, [m.get("t") for m in self.conn.texts]))


class ServerCase(unittest.IsolatedAsyncioTestCase):
    """A fresh server on a temporary database for every test."""

    async def asyncSetUp(self):
        asyncio.get_running_loop().slow_callback_duration = 10.0  # scrypt on purpose
        OFF_CATALOGUE.clear()
        self.dir = tempfile.TemporaryDirectory()
        self.now = 1_800_000_000.0
        self.store = Store(os.path.join(self.dir.name, "server.db"), clock=lambda: self.now)
        self.server = Server(self.store, Settings(bot_pace=0.0), clock=lambda: self.now)

    async def asyncTearDown(self):
        # What the server keeps ready for the next log-in must be what it would build afresh.
        self.assertEqual(json.loads(self.server.roster.json()), self.server._players_list())
        if self.server._tables_text is not None:
            self.assertEqual(json.loads(self.server._tables_text), self.server._tables_msg())
        for t in list(self.server.tables.values()):
            if t.match is not None:
                t.match.stop()
        self.store.close()
        self.dir.cleanup()
        wrong, OFF_CATALOGUE[:] = list(OFF_CATALOGUE), []
        self.assertEqual(wrong, [], "the server sent messages off the catalogue")

    async def client(self, name=None, password="password1", register=True, address="test"):
        c = Client(self.server, address)
        await c.send("hello", protocol=1, client="1.43", platform="linux", language="en")
        assert c.take("welcome") is not None
        if name:
            await c.send("register" if register else "login", name=name, password=password)
            reply = c.take("registered" if register else "logged_in")
            assert reply is not None, c.conn.texts
            c.reply = reply
            c.clear()
        return c
