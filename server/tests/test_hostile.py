"""What one hostile client must not do to the server or to the other players."""

import asyncio
import inspect
import json
import logging
import os
import stat
import tempfile
import unittest
from unittest import mock

from tests.support import Client, ServerCase
from gameserver import casino, guard, serve, store as storage, wire
from gameserver import __main__ as program
from gameserver.__main__ import private_folder
from gameserver.names import valid_name


class Entry(ServerCase):
    async def seated(self):
        """Alice (a moderator) and Bobby at Alice's table."""
        a = await self.client("Alice")
        b = await self.client("Bobby")
        self.store.set_admin(a.session.account.id, True)
        self.server.is_admin(a.session)  # takes the stored flag, as the server does
        await a.send("create_table", game="archery", max=8, private=False)
        tid = a.take("table")["id"]
        await b.send("join_table", id=tid, code="")
        a.clear()
        b.clear()
        return a, b, self.server.tables[tid]

    async def test_text_that_cannot_be_sent_is_refused_where_it_enters(self):
        a, b, table = await self.seated()
        lone = "a\\ud800b"  # the JSON escape of a lone surrogate
        cases = [
            ('{"t":"say","text":"%s"}', "chat_invalid"),
            ('{"t":"table_say","text":"%s"}', "chat_invalid"),
            ('{"t":"tell","name":"Bobby","text":"%s"}', "chat_invalid"),
            ('{"t":"tell","name":"%s","text":"hi"}', "no_such_player"),
            ('{"t":"table_stream","url":"https://radio.example.org/%s"}', "stream_refused"),
            ('{"t":"leaderboard","game":"archery","period":"%s"}', "unknown_game"),
            ('{"t":"report","name":"Bobby","reason":"%s"}', "chat_invalid"),
            ('{"t":"warn","name":"Bobby","text":"%s"}', "chat_invalid"),
            ('{"t":"rename","name":"Al%sice"}', "name_invalid"),
            ('{"t":"conversation","name":"%s"}', "no_such_player"),
            ('{"t":"%s"}', None),
        ]
        for text, code in cases:
            with self.subTest(text=text):
                await a.raw(text % lone)
                self.assertEqual(a.take("error")["code"], "bad_message")
                self.assertEqual(a.error(), code)
                self.assertEqual(a.conn.texts, [])
                self.assertEqual(b.conn.texts, [])
        self.assertEqual((list(self.server.chat), table.chat, table.stream), ([], [], None))
        self.assertEqual(self.store.db.execute("SELECT COUNT(*) FROM messages").fetchone()[0], 0)
        # Someone who arrives afterwards gets a history that can be sent.
        c = await self.client("Carol")
        self.assertEqual(self.store.find("Alice").name, "Alice")
        await a.send("say", text="still here")
        self.assertEqual(c.take("said")["text"], "still here")

    async def test_sizes_types_and_ranges_are_checked_before_any_work(self):
        a = await self.client("Alice")
        huge = "1" * 309
        checked = mock.Mock(wraps=storage.check_secret)
        cases = [
            ('{"t":"ping","id":%s}' % huge, "bad_message", None),
            ('{"t":"archery_shoot","elapsed":%s}' % huge, "bad_message", None),
            ('{"t":"archery_shoot","elapsed":1e309}', "bad_message", None),
            ('{"t":"archery_shoot","elapsed":NaN}', "bad_message", None),
            ('{"t":"mute","name":"x","minutes":%s}' % ("9" * 5000), "bad_message", None),
            ('{"t":"set_privacy","messages":%d}' % 2 ** 60, "bad_message", None),
            ('{"t":"join_table","id":-1,"code":""}', "bad_message", "busy"),
            ('{"t":"create_table","game":"archery","max":"4","private":false}', "bad_message", "busy"),
            ('{"t":"ping","id":%s%s}' % ("[" * 5000, "]" * 5000), "bad_message", None),
            ('{"t":"ping","id":1,"x":%s%s}' % ("{\"a\":" * 2000, "}" * 2000), "bad_message", None),
            ('{"t":"say","text":"%s"}' % ("x" * wire.MESSAGE_MAX), "too_long", None),
            (json.dumps({"t": "login", "name": "x" * (1 << 20), "password": "password1"}), "too_long", None),
            (json.dumps({"t": "login", "name": "Alice", "password": "p" * 129}), "bad_message", "wrong_credentials"),
            (json.dumps({"t": "register", "name": "N" * 65, "password": "password1"}), "bad_message", "name_invalid"),
            (json.dumps({"t": "leaderboard", "game": "archery", "period": "w" * 17}), "bad_message", "unknown_game"),
        ]
        with mock.patch.object(storage, "check_secret", checked), self.assertNoLogs("gameserver", logging.ERROR):
            for text, code, reply in cases:
                with self.subTest(text=text[:60]):
                    await a.raw(text)
                    self.assertEqual(a.take("error")["code"], code)
                    self.assertEqual(a.error(), reply)
                    self.assertEqual(a.conn.texts, [])
        self.assertEqual(checked.call_count, 0)  # no password was hashed for any of them
        await a.send("ping", id=wire.SAFE_INT)
        self.assertEqual(a.take("pong")["id"], wire.SAFE_INT)

    def test_every_handler_has_its_rule_and_takes_exactly_its_members(self):
        self.assertEqual(set(casino.HANDLERS), set(wire.RULES))
        for kind, (handler, _) in casino.HANDLERS.items():
            params = inspect.signature(handler).parameters
            members = [p for p in params if p not in ("self", "s")]
            if any(p.kind == p.VAR_KEYWORD for p in params.values()):
                continue  # set_privacy takes its members as keywords
            with self.subTest(kind=kind):
                self.assertEqual(set(members) - {"on"}, set(wire.RULES[kind]))


class FakeSocket:
    """A WebSocket whose peer reads only when told to."""

    def __init__(self):
        self.sent = []
        self.reading = asyncio.Event()
        self.reading.set()
        self.closed = None

    async def send(self, item):
        if isinstance(item, str):
            item.encode("utf-8")
        await self.reading.wait()
        self.sent.append(item)

    async def close(self, code=1000, reason=""):
        self.closed = (code, reason)


class Writer(unittest.IsolatedAsyncioTestCase):
    async def test_one_unsendable_message_does_not_end_the_writer(self):
        ws = FakeSocket()
        conn = serve.Connection(ws)
        with self.assertLogs("gameserver", logging.ERROR):
            conn.send_text('{"text":"\ud800"}')
            conn.send_text('{"text":"after"}')
            conn.close()
            await asyncio.wait_for(conn.writer, 5)
        self.assertEqual((ws.sent, ws.closed), (['{"text":"after"}'], (1000, "")))

    async def test_a_peer_that_does_not_read_is_cut_off_at_the_byte_bound(self):
        ws = FakeSocket()
        ws.reading.clear()
        conn = serve.Connection(ws)
        line = "x" * (1 << 20)
        for _ in range(serve.QUEUE_BYTES // len(line)):
            conn.send_text(line)
        self.assertFalse(conn.closing)
        conn.send_text(line)
        self.assertTrue(conn.closing)
        self.assertLessEqual(conn.queued, serve.QUEUE_BYTES)
        conn.writer.cancel()


class Attempts(ServerCase):
    async def test_parallel_guesses_are_counted_before_the_hash(self):
        await self.client("Alice")
        guessers = [await self.client(address="10.0.0.9") for _ in range(60)]
        checked = mock.Mock(wraps=storage.check_secret)
        with mock.patch.object(storage, "check_secret", checked):
            await asyncio.gather(*(g.send("login", name="alice", password="guess%04d" % i)
                                   for i, g in enumerate(guessers)))
        self.assertEqual(checked.call_count, casino.LOGIN_FAILURES)
        codes = sorted(g.error() for g in guessers)
        self.assertEqual(codes.count("wrong_credentials"), casino.LOGIN_FAILURES)
        self.assertEqual(codes.count("too_many_attempts"), 60 - casino.LOGIN_FAILURES)
        # The owner, elsewhere, is not slowed; the guesser is until the window ends.
        owner = await self.client("Alice", register=False, address="10.0.0.1")
        self.assertEqual(owner.reply["name"], "Alice")
        await guessers[0].send("login", name="Alice", password="password1")
        self.assertEqual(guessers[0].error(), "too_many_attempts")
        self.now += casino.LOGIN_WINDOW
        await guessers[0].send("login", name="Alice", password="password1")
        self.assertIsNotNone(guessers[0].take("logged_in"))

    async def test_many_addresses_on_one_name_are_bounded_and_the_session_still_works(self):
        alice = await self.client("Alice")
        token = alice.reply["token"]
        for i in range(casino.NAME_FAILURES):
            g = await self.client(address="10.1.0.%d" % i)
            await g.send("login", name="Alice", password="wrong pass")
            self.assertEqual(g.error(), "wrong_credentials")
        late = await self.client(address="10.2.0.1")
        await late.send("login", name="Alice", password="password1")
        self.assertEqual(late.error(), "too_many_attempts")
        await late.send("resume", token=token)
        self.assertIsNotNone(late.take("logged_in"))

    async def test_private_codes_and_registrations_are_bounded_per_address(self):
        a = await self.client("Alice")
        await a.send("create_table", game="archery", max=4, private=True)
        table = a.take("table")
        code = table["code"]
        self.assertTrue(code.isdigit() and len(code) >= 8, code)
        b = await self.client("Bobby")
        c = await self.client("Carol")
        for i in range(casino.CODE_TRIES):
            who = b if i % 2 else c  # the bound is the address's, not only the account's
            await who.send("join_table", id=table["id"], code="%08d" % i)
            self.assertEqual(who.error(), "wrong_code")
        await b.send("join_table", id=table["id"], code=code)
        self.assertEqual(b.error(), "too_many_attempts")
        d = await self.client("Dario", address="10.3.0.1")
        spaced = " ".join(code[i:i + 4] for i in range(0, len(code), 4))
        await d.send("join_table", id=table["id"], code=spaced)  # as read aloud
        self.assertIsNotNone(d.take("table"))

        self.server.settings.registrations = 2
        e = await self.client(address="10.4.0.1")
        for name in ("Erin", "Fritz"):
            await e.send("register", name=name, password="password1")
            self.assertIsNotNone(e.take("registered"))
        await e.send("register", name="Gina", password="password1")
        self.assertEqual(e.error(), "too_many_attempts")
        self.assertIsNone(self.store.find("Gina"))


class Names(ServerCase):
    async def test_rename_keeps_table_messages_and_voice_arriving(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("rename", name="Alicia")
        self.assertIsNotNone(a.take("renamed_self"))
        await b.send("create_table", game="archery", max=4, private=False)
        tid = b.take("table")["id"]
        await a.send("join_table", id=tid, code="")
        a.clear()
        await b.send("table_say", text="hello Alicia")
        self.assertEqual(a.take("table_said")["text"], "hello Alicia")
        self.server.received_binary(b.session, bytes([1, 0, 1]) + b"opus")
        self.assertEqual(a.conn.binary, [bytes([1, 5]) + b"Bobby" + bytes([0, 1]) + b"opus"])

    async def test_a_moderator_loses_the_powers_with_the_flag(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        self.store.set_admin(a.session.account.id, True)
        await a.send("mute", name="Bobby", minutes=5)
        self.assertEqual(a.take("moderated")["what"], "mute")
        await b.send("set_privacy", messages=0, invites=1, joins=1, presence=2, tables=2)
        self.store.set_admin(a.session.account.id, False)  # by the admin command, while Alice stays online
        for kind, fields, code in (("kick", {"name": "Bobby"}, "not_admin"), ("reports", {}, "not_admin"),
                                   ("warn", {"name": "Bobby", "text": "x"}, "not_admin"),
                                   ("tell", {"name": "Bobby", "text": "x"}, "refuses_messages")):
            with self.subTest(kind=kind):
                await a.send(kind, **fields)
                self.assertEqual(a.error(), code)
        self.assertIsNone(b.conn.closed)

    async def test_reserved_and_look_alike_names_are_refused(self):
        a = await self.client("Alice")
        for name in ("Moderator", "moderator", "ADMIN", "Bot Ada"):
            with self.subTest(name=name):
                await a.send("rename", name=name)
                self.assertIn(a.error(), ("name_reserved", "name_invalid"))
        look_alikes = ["\u0410lice",  # a Cyrillic capital A among Latin letters
                       "Ali\u200bce", "Ali\u00adce", "Alice\u2060", "\uff21lice", "Ale\u0301x",
                       "Al\ufe0fice", "Al\u3164ice", "Ivan \u0418\u0432\u0430\u043d"]
        for name in look_alikes:
            with self.subTest(name=ascii(name)):
                self.assertFalse(valid_name(name))
                await a.send("rename", name=name)
                self.assertEqual(a.error(), "name_invalid")
                c = Client(self.server)
                await c.send("hello", protocol=1, client="1.43", platform="linux", language="en")
                await c.send("register", name=name, password="password1")
                self.assertEqual(c.error(), "name_invalid")
        for name in ("Élodie", "Jürgen", "\u0418\u0432\u0430\u043d", "O'Neil 2", "\u5c71\u7530\u305f\u308d\u3046"):
            with self.subTest(name=name):
                self.assertTrue(valid_name(name))


class Bounds(unittest.TestCase):
    def test_attempts_count_in_flight_and_give_back_successes(self):
        now = [0.0]
        a = guard.Attempts(clock=lambda: now[0])
        limits = [("k", 2, 10.0)]
        t1, t2 = a.take(limits), a.take(limits)
        self.assertIsNone(a.take(limits))
        a.give_back(t1)
        self.assertIsNotNone(a.take(limits))
        now[0] = 10.0
        self.assertIsNotNone(a.take(limits))
        self.assertIsNotNone(t2)
        few = guard.Attempts(clock=lambda: now[0], keys_max=3)
        for i in range(10):
            few.take([(i, 1, 10.0)])
        self.assertEqual(len(few.times), 3)

    def test_admission_caps_per_address_and_in_all(self):
        adm = guard.Admission(per_address=2, total=3)
        self.assertEqual([adm.admit("a"), adm.admit("a"), adm.admit("a"), adm.admit("b"), adm.admit("c")],
                         [True, True, False, True, False])
        adm.release("a")
        self.assertTrue(adm.admit("c"))
        adm.release("zzz")  # never admitted: nothing changes
        self.assertEqual(adm.count, 3)

    def test_a_repeated_failure_is_logged_once_a_window(self):
        now = [0.0]
        logger = logging.getLogger("test.once")
        logger.propagate = False
        with self.assertLogs(logger, logging.INFO) as seen:
            seen.records.clear()
            logger.handlers[-1].addFilter(guard.OnceFilter(window=60.0, clock=lambda: now[0]))
            for i in range(1000):
                logger.error("accept failed: %s", "EMFILE %d" % i)
                logger.info("connection from %s", i)
            logger.warning("something else")
            now[0] = 61.0
            logger.error("accept failed: %s", "EMFILE")
        errors = [r.getMessage() for r in seen.records if r.levelno >= logging.WARNING]
        self.assertEqual(len(errors), 3, errors)
        self.assertIn("held back 999", errors[2])
        self.assertEqual(sum(r.levelno == logging.INFO for r in seen.records), 1000)

    def test_the_data_folder_becomes_the_servers_alone(self):
        with tempfile.TemporaryDirectory() as top:
            folder = os.path.join(top, "data")
            os.mkdir(folder, 0o755)
            with open(os.path.join(folder, "server.db"), "w"):
                pass
            os.chmod(os.path.join(folder, "server.db"), 0o644)
            old = os.umask(0o022)
            try:
                private_folder(folder)
                with open(os.path.join(folder, "new"), "w"):
                    pass
            finally:
                os.umask(old)
            for name, mode in ((folder, 0o700), (os.path.join(folder, "server.db"), 0o600),
                               (os.path.join(folder, "new"), 0o600)):
                self.assertEqual(stat.S_IMODE(os.stat(name).st_mode), mode, name)
            fresh = os.path.join(top, "fresh", "data")
            private_folder(fresh)
            self.assertEqual(stat.S_IMODE(os.stat(fresh).st_mode), 0o700)

    def test_the_log_is_rotated_and_bounded(self):
        root = logging.getLogger()
        before, hook, level = list(root.handlers), program.sys.excepthook, root.level
        with tempfile.TemporaryDirectory() as folder, mock.patch.object(program, "LOG_BYTES", 2000):
            path = os.path.join(folder, "server.log")
            try:
                program.setup_logging(path)
                for i in range(500):
                    logging.getLogger("test.rotation").info("line %04d %s", i, "x" * 80)
            finally:
                for h in root.handlers[len(before):]:
                    root.removeHandler(h)
                    h.close()
                program.sys.excepthook = hook
                root.setLevel(level)
            names = sorted(os.listdir(folder))
            self.assertEqual(names, ["server.log"] + ["server.log.%d" % i for i in range(1, program.LOG_FILES + 1)])
            sizes = [os.path.getsize(os.path.join(folder, n)) for n in names]
            self.assertLessEqual(max(sizes), 2000)
            with open(path) as f:
                self.assertIn("line 0499", f.read())


if __name__ == "__main__":
    unittest.main()
