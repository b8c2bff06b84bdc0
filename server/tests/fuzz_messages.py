"""Throws messages of the wrong shape at the server's message handling for a
bounded time: every type the server takes, each member given a wrong type, a
value out of range, a huge or unencodable text, deep JSON, or a right value so
that deeper paths are reached; also broken JSON and unknown types. Fails on the
first message that makes a handler or timer fail, reaches a peer as text that
cannot be sent, or leaves a message unanswered by an exception.

    /usr/bin/python3 -B tests/fuzz_messages.py [--seconds 30] [--seed N]
"""

import argparse
import asyncio
import json
import logging
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from gameserver import store as storage, wire  # noqa: E402
from gameserver.casino import Server, Settings  # noqa: E402
from gameserver.store import Store  # noqa: E402
from tests.support import FakeConnection  # noqa: E402

NAMES = ["Alice", "Bobby", "Carol", "Dario"]
RIGHT = {"game": ["archery"], "period": ["week", "all"], "name": NAMES + ["Bot Ada"], "private": [False, True],
         "url": ["https://radio.example.org/live", "http://127.1/"], "password": ["password1"],
         "id": [1, 2, 3], "elapsed": [0.5, 1.0, 2.5]}


class Failures(logging.Handler):
    def __init__(self):
        super().__init__(logging.ERROR)
        self.records = []

    def emit(self, record):
        self.records.append(record)


class Fuzz:
    def __init__(self, seed, folder):
        self.rng = random.Random(seed)
        self.time = 1000.0
        self.store = Store(os.path.join(folder, "server.db"))
        # One clock for both, so that the attempt windows pass as the messages go by.
        self.server = Server(self.store, Settings(bot_pace=0.0, registrations=10 ** 9),
                             clock=lambda: 1.8e9 + self.time, loop_time=lambda: self.time)
        self.clients = {}
        self.sent = 0

    async def fresh(self, name):
        conn = FakeConnection()
        s = self.server.connected(conn, name + ":1", "fuzz-" + name)
        await self.server.received_text(s, json.dumps({"t": "hello", "protocol": 1, "client": "f",
                                                       "platform": "f", "language": "en"}))
        self.clients[name] = (s, conn)
        await self.log_in(name, s)

    async def log_in(self, name, s):
        """Mostly a player logged in, so that the handlers behind the log-in are reached."""
        account = self.store.find(name)
        if account is not None:
            self.store.set_ban(account.id, None)  # a ban by the fuzzing moderator would end the run's reach
        kind = "login" if account else "register"
        await self.server.received_text(s, json.dumps({"t": kind, "name": name, "password": "password1"}))
        if name == "Alice" and s.account is not None:
            self.store.set_admin(s.account.id, True)
            s.account.admin = True

    def value(self, rule, member=""):
        r = self.rng.random()
        kind = rule["type"]
        if r < 0.35:  # a right value, to get past the checks
            if member in RIGHT:
                return self.rng.choice(RIGHT[member])
            if kind == "string":
                return self.rng.choice(NAMES + ["", "archery", "week", "all", "hi there", "https://radio.example.org/a",
                                            "password1", "1234", "x" * rule["max"]])
            if kind == "integer":
                return self.rng.choice([0, 1, 2, 3, 5, -1, 8, 60, max(rule["min"], -5), min(rule["max"], 10 ** 6)])
            if kind == "number":
                return self.rng.uniform(-2, 10)
            return self.rng.random() < 0.5
        wrong = [None, True, False, 0, -1, 2 ** 53, -(2 ** 63), 10 ** 309, 1.5, 1e308, "", "x" * ((rule["max"] if kind == "string" else 8) + 1),
                 "\ud800", "a\udfffb", "\x00\x07", "\u202e\u200b", [], [1, "a"], {}, {"a": {"b": []}},
                 "Ａlice", "\U0001f600" * 30]
        return self.rng.choice(wrong)

    def message(self):
        r = self.rng.random()
        if r < 0.05:
            return self.rng.choice(['{"t":', "[]", "null", '"t"', '{"t":null}', '{"t":"%s"}' % ("x" * 100),
                                    '{"t":"ping","id":NaN}', '{"t":"ping","id":Infinity}',
                                    '{"t":"ping","id":' + "[" * 3000 + "]" * 3000 + "}", "\ud800",
                                    '{"t":"say","text":"' + "y" * 20000 + '"}'])
        kind = self.rng.choice(list(wire.RULES) + ["no_such_type"])
        msg = {"t": kind}
        for member, rule in wire.RULES.get(kind, {"x": wire.string(8)}).items():
            if self.rng.random() < 0.9:
                msg[member] = self.value(rule, member)
        if self.rng.random() < 0.1:
            msg["extra"] = self.value(wire.string(8))
        try:
            return json.dumps(msg, ensure_ascii=self.rng.random() < 0.5)
        except (ValueError, OverflowError):
            return json.dumps({"t": kind})

    def check_sent(self, conn, text):
        for m in conn.texts:
            if m.get("t") == "error" and m.get("code") == "server_error":
                raise AssertionError("a handler failed on %s" % text[:300])
        self.sent += len(conn.texts)
        conn.texts.clear()

    async def step(self):
        name = self.rng.choice(NAMES)
        s, conn = self.clients[name]
        if s.closed or s not in self.server.sessions:
            await self.fresh(name)
            s, conn = self.clients[name]
        elif s.account is None and self.rng.random() < 0.9:
            await self.log_in(name, s)
        text = self.message()
        self.time += 0.2
        await self.server.received_text(s, text)
        for _, (_, c) in self.clients.items():
            self.check_sent(c, text)
        if self.rng.random() < 0.02:
            self.server.tick()
        if self.rng.random() < 0.05:
            self.server.received_binary(s, bytes([1, 0, 1]) + bytes(self.rng.randrange(256) for _ in range(8)))
        await asyncio.sleep(0)
        return text


async def run(seconds, seed):
    storage.SCRYPT.update(n=2, r=1, p=1)  # the fuzz is after the message handling, not the hash
    failures = Failures()
    log = logging.getLogger("gameserver")
    log.addHandler(failures)
    log.propagate = False
    asyncio.get_running_loop().slow_callback_duration = 10.0
    with tempfile.TemporaryDirectory() as folder:
        fuzz = Fuzz(seed, folder)
        for name in NAMES:
            await fuzz.fresh(name)
        end = time.monotonic() + seconds
        count = 0
        while time.monotonic() < end:
            text = await fuzz.step()
            count += 1
            if failures.records:
                record = failures.records[0]
                raise AssertionError("the server logged an error after %s: %s\n%s" % (
                    text[:300], record.getMessage(), logging.Formatter().formatException(record.exc_info)
                    if record.exc_info else ""))
        for t in list(fuzz.server.tables.values()):
            if t.match is not None:
                t.match.stop()
        fuzz.store.close()
    print("fuzz_messages: %d messages, %d answers, seed %d, no failure" % (count, fuzz.sent, seed))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seconds", type=float, default=30.0)
    p.add_argument("--seed", type=int, default=None)
    args = p.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print("fuzz_messages: seed %d" % seed, flush=True)
    asyncio.run(run(args.seconds, seed))


if __name__ == "__main__":
    main()
