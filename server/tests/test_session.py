import json

from tests.support import Client, ServerCase
from gameserver import casino


class Session(ServerCase):
    async def test_protocol_and_bad_input(self):
        c = Client(self.server)
        await c.send("say", text="hi")
        self.assertEqual(c.take("error")["code"], "hello_first")
        await c.send("hello", protocol=0, client="1.0", platform="linux", language="en")
        self.assertEqual(c.take("update_required")["minimum"], "protocol 1")
        self.assertIsNotNone(c.conn.closed)

        c = await self.client()
        for text, code in [("not json", "bad_message"), ("[1,2]", "bad_message"), ('{"t":5}', "bad_message"),
                           ('{"t":"no_such"}', "unknown_type"), ('{"t":"ping","id":"x"}', "bad_message"),
                           ('{"t":"archery_shoot","elapsed":true}', "bad_message")]:
            with self.subTest(text=text):
                await c.raw(text)
                self.assertEqual(c.take("error")["code"], code)
        await c.send("ping", id=7)
        self.assertEqual(c.take("pong"), {"t": "pong", "id": 7})
        await c.send("say", text="hi")
        self.assertEqual(c.error(), "not_logged_in")

    async def test_busy_request_of_wrong_shape_still_gets_a_reply(self):
        c = await self.client()
        await c.raw(json.dumps({"t": "login", "name": 5, "password": "x"}))
        self.assertEqual(c.take("error")["code"], "bad_message")
        self.assertEqual(c.error(), "busy")

    async def test_flood_is_cut_off(self):
        c = await self.client("Alice")
        for _ in range(200):  # two seconds of voice do not count against the texts
            self.server.received_binary(c.session, bytes([1, 0, 1, 9, 9, 9]))
        self.assertIsNone(c.conn.closed)
        for _ in range(int(casino.FLOOD_BURST) + 5):
            await c.send("ping", id=1)
        self.assertEqual(c.conn.closed[0], 1008)
        self.assertNotIn(c.session, self.server.sessions)

    async def test_silence_limit_and_server_pings(self):
        self.server.settings.silence_limit = 0.0
        self.server.settings.ping_interval = 0.0
        c = await self.client("Alice")
        c.session.last_heard -= 1.0
        self.server.tick()
        self.assertIsNotNone(c.conn.closed)
        d = await self.client("Bobby")
        self.server.settings.silence_limit = 100.0
        d.session.pinged_at -= 1.0
        self.server.tick()
        self.assertEqual(d.take("ping")["id"], 1)

    async def test_bye_closes(self):
        c = await self.client("Alice")
        await c.send("bye")
        self.assertIsNotNone(c.conn.closed)
        self.assertEqual(self.server.online, {})


class Chat(ServerCase):
    async def test_lobby_chat_history_flood_and_mute(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        for i in range(5):
            await a.send("say", text="line %d" % i)
        self.assertEqual(len(b.all("said")), 5)
        await a.send("say", text="one more")
        self.assertEqual(a.error(), "chat_too_fast")
        for text in ("", "   ", "x" * 501, "a\x07b"):
            await b.send("say", text=text)
            self.assertEqual(b.error(), "chat_invalid")
        c = await self.client("Carol")
        self.assertEqual(len(self.server.chat), 5)
        self.store.set_mute(b.session.account.id, self.now + 600)
        b.session.account.muted_until = self.now + 600
        await b.send("say", text="hello")
        err = b.take("account_error")
        self.assertEqual((err["code"], err["minutes"]), ("chat_muted", 10))
        del c

    async def test_tell_conversations_and_ignore(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("tell", name="bobby", text="hello Bob")
        told = {"t": "told", "from": "Alice", "to": "Bobby", "text": "hello Bob"}
        self.assertEqual(a.take("told"), told)
        self.assertEqual(b.take("told"), told)
        await b.send("conversations")
        self.assertEqual(b.take("conversations")["items"], [{"name": "Alice", "unread": 1}])
        await b.send("conversation", name="alice")
        self.assertEqual(b.take("conversation"), {"t": "conversation", "name": "Alice",
                                                  "messages": [{"from": "Alice", "text": "hello Bob"}]})
        await b.send("conversations")
        self.assertEqual(b.take("conversations")["items"], [{"name": "Alice", "unread": 0}])
        await a.send("tell", name="Nobody", text="x")
        self.assertEqual(a.error(), "no_such_player")
        await a.send("tell", name="Alice", text="x")
        self.assertEqual(a.error(), "not_yourself")
        await b.send("ignore", name="Alice")
        self.assertEqual(b.take("ignored")["name"], "Alice")
        await a.send("tell", name="Bobby", text="again")
        err = a.take("account_error")
        self.assertEqual((err["code"], err["name"]), ("refuses_messages", "Bobby"))
        await a.send("say", text="public")
        self.assertIsNone(b.take("said"))

    async def test_message_privacy(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        c = await self.client("Carol")
        self.store.befriend(a.session.account.id, c.session.account.id)
        self.store.befriend(c.session.account.id, b.session.account.id)
        for level, bobby_may, carol_may in [(0, False, False), (1, True, True), (2, False, True), (3, True, True)]:
            with self.subTest(level=level):
                await a.send("set_privacy", messages=level, invites=1, joins=1, presence=2, tables=2)
                for sender, may in ((b, bobby_may), (c, carol_may)):
                    sender.session.chat_times.clear()
                    await sender.send("tell", name="Alice", text="hi")
                    self.assertEqual(sender.take("told") is not None, may)
                    self.assertEqual(sender.error(), None if may else "refuses_messages")

    async def test_all_players(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await b.send("logout")
        await a.send("all_players")
        self.assertEqual(a.take("all_players"), {"t": "all_players", "accounts": 2, "items": [
            {"name": "Alice", "online": True}, {"name": "Bobby", "online": False}]})


class Friends(ServerCase):
    async def test_request_accept_list_and_remove(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("friend_request", name="Bobby")
        self.assertEqual(a.take("friend_request_sent")["name"], "Bobby")
        self.assertEqual(b.take("friend_requested")["from"], "Alice")
        await a.send("friend_request", name="Bobby")
        self.assertEqual(a.error(), "already_requested")
        await b.send("friends")
        self.assertEqual(b.take("friends")["incoming"], ["Alice"])
        await b.send("friend_accept", name="Alice")
        self.assertEqual(b.take("friend_added")["name"], "Alice")
        self.assertEqual(a.take("friend_accepted")["name"], "Bobby")
        await b.send("create_table", game="archery", max=8, private=False)
        await a.send("friends")
        item = a.take("friends")["items"][0]
        self.assertEqual((item["name"], item["where"], item["game"], item["players"]), ("Bobby", "table", "archery", 1))
        await a.send("friend_request", name="Bobby")
        self.assertEqual(a.error(), "already_friends")
        await a.send("friend_remove", name="Bobby")
        self.assertEqual(b.take("friend_removed")["name"], "Alice")
        await a.send("friend_refuse", name="Bobby")
        self.assertEqual(a.error(), "no_request")

    async def test_refused_and_withdrawn_requests_tell_each_party_who_did_it(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        for ask, answer, kind in (("Alice", "friend_refuse", "friend_refused"),
                                  ("Bobby", "friend_cancel", "friend_cancelled")):
            asker, other = (a, b) if ask == "Alice" else (b, a)
            await asker.send("friend_request", name=other.session.account.name)
            actor = other if answer == "friend_refuse" else asker
            target = asker if actor is other else other
            await actor.send(answer, name=target.session.account.name)
            self.assertEqual(actor.take(kind), {"t": kind, "name": target.session.account.name})
            self.assertEqual(target.take(kind), {"t": kind, "name": actor.session.account.name,
                                                 "by_them": True})

    async def test_the_friends_list_follows_every_log_in(self):
        a = await self.client("Alice")
        await self.client("Bobby")
        c = await self.client("Carol")
        self.store.befriend(a.session.account.id, c.session.account.id)
        await a.send("friend_request", name="Bobby")
        await a.send("logout")
        b = await self.client()
        await b.send("login", name="Bobby", password="password1")
        types = [m["t"] for m in b.conn.texts]
        self.assertLess(types.index("casino"), types.index("friends"))
        self.assertEqual(b.take("friends"), {"t": "friends", "items": [], "incoming": ["Alice"],
                                             "outgoing": []})
        c2 = await self.client()
        await c2.send("login", name="Carol", password="password1")
        self.assertEqual([i["name"] for i in c2.take("friends")["items"]], ["Alice"])


    async def test_presence_and_tables_privacy_shape_the_friends_list(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        self.store.befriend(a.session.account.id, b.session.account.id)
        await b.send("create_table", game="archery", max=8, private=False)
        for presence, tables, where, days_ago, game in [
                (2, 2, "table", 0, "archery"),  # friends see both
                (2, 0, "casino", 0, None),      # present, but the table is hidden
                (0, 2, "offline", -1, None),    # not even present, nor when last seen
        ]:
            with self.subTest(presence=presence, tables=tables):
                await b.send("set_privacy", messages=1, invites=1, joins=1, presence=presence, tables=tables)
                b.take("privacy")
                await a.send("friends")
                item = a.take("friends")["items"][0]
                self.assertEqual((item["where"], item["days_ago"], item.get("game")), (where, days_ago, game))


class Moderation(ServerCase):
    async def test_admin_actions(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await b.send("report", name="Alice", reason="rude")
        self.assertEqual(b.take("reported")["name"], "Alice")
        await b.send("report", name="Alice", reason="again")
        self.assertEqual(b.error(), "report_too_soon")
        await b.send("kick", name="Alice")
        self.assertEqual(b.error(), "not_admin")
        self.store.set_admin(a.session.account.id, True)
        self.server.is_admin(a.session)  # takes the stored flag, as the server does
        await a.send("reports")
        self.assertEqual(a.take("reports")["items"], [{"from": "Bobby", "name": "Alice", "reason": "rude",
                                                       "days_ago": 0}])
        # A moderator present hears each new report, whoever it is about.
        carol = await self.client("Carol")
        await b.send("report", name="Carol", reason="spam")
        self.assertEqual(a.take("report_received"), {"t": "report_received", "from": "Bobby", "name": "Carol",
                                                     "reason": "spam", "minutes": 0})
        self.assertIsNone(carol.take("report_received"))  # the others do not
        await a.send("warn", name="Bobby", text="be nice")
        self.assertEqual(b.take("warned"), {"t": "warned", "by": "Alice", "name": "Bobby", "text": "be nice",
                                            "minutes": 0})
        await a.send("mute", name="Bobby", minutes=5)
        self.assertEqual(b.take("muted")["minutes"], 5)
        await b.send("say", text="hi")
        self.assertEqual(b.error(), "chat_muted")
        await a.send("ban", name="Bobby", days=2)
        self.assertEqual(b.take("kicked"), {"t": "kicked", "reason": "banned", "days": 2})
        self.assertIsNotNone(b.conn.closed)
        self.assertEqual(a.take("moderated")["name"], "Bobby")
        c = await self.client()
        await c.send("login", name="Bobby", password="password1")
        err = c.take("account_error")
        self.assertEqual((err["code"], err["days"]), ("banned", 2))
        await c.send("resume", token=b.reply["token"])
        self.assertEqual(c.error(), "session_expired")  # a ban ends every session
        await a.send("unban", name="Bobby")
        await c.send("login", name="Bobby", password="password1")
        self.assertIsNotNone(c.take("logged_in"))
        await c.send("ban", name="Alice", days=0)
        self.assertEqual(c.error(), "not_admin")

    async def test_admins_cannot_be_moderated(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        for s in (a, b):
            self.store.set_admin(s.session.account.id, True)
            self.server.is_admin(s.session)  # takes the stored flag, as the server does
        await a.send("kick", name="Bobby")
        self.assertEqual(a.error(), "cannot_moderate_admin")
