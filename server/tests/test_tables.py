from tests.support import Client, ServerCase
from gameserver import archery, casino, match


class Tables(ServerCase):
    async def test_private_table_code_invitation_and_host_handover(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        c = await self.client("Carol")
        await a.send("create_table", game="chess", max=4, private=False)
        self.assertEqual(a.error(), "unknown_game")
        await a.send("create_table", game="archery", max=4, private=True)
        table = a.take("table")
        self.assertEqual((table["host"], table["players"], table["private"], len(table["code"])),
                         ("Alice", ["Alice"], True, 8))
        # Announced like any other, without its code.
        self.assertEqual(b.take("table_created"), {"t": "table_created", "name": "Alice", "game": "archery"})
        self.assertTrue((await b.wait_for("tables"))["items"][0]["private"])
        await b.send("create_table", game="archery", max=8, private=False)
        own = b.take("table")["id"]
        await b.send("join_table", id=table["id"], code="")
        self.assertEqual(b.error(), "private_table")
        await b.send("join_table", id=table["id"], code="ZZZZ")
        self.assertEqual(b.error(), "wrong_code")
        self.assertEqual(self.server.tables[own].players, ["Bobby"])  # a refused join leaves nothing behind
        await b.send("join_table", id=table["id"], code=table["code"])
        self.assertEqual(b.take("table")["players"], ["Alice", "Bobby"])
        self.assertEqual(a.take("table_joined")["name"], "Bobby")
        await a.send("invite", name="Carol")
        self.assertEqual(c.take("invited"), {"t": "invited", "from": "Alice", "game": "archery", "table": table["id"]})
        self.assertEqual(a.take("invite_sent")["name"], "Carol")
        await a.send("invite", name="Carol")
        self.assertEqual(a.error(), "invite_too_fast")
        await c.send("join_table", id=table["id"], code="")
        self.assertIsNotNone(c.take("table"))
        await a.send("leave_table")
        self.assertIsNotNone(a.take("table_left"))
        self.assertEqual(b.take("table_host")["name"], "Bobby")
        await b.send("ban_from_table", name="Carol")
        self.assertEqual(c.take("table_banned")["by"], "Bobby")
        self.assertIsNotNone(c.take("table_left"))
        await c.send("join_table", id=table["id"], code=table["code"])
        self.assertEqual(c.error(), "banned_table")
        await b.send("leave_table")
        self.assertEqual(self.server.tables, {})

    async def test_joins_privacy_is_lifted_by_an_invitation(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("set_privacy", messages=1, invites=1, joins=0, presence=2, tables=2)
        await a.send("create_table", game="archery", max=8, private=False)
        tid = a.take("table")["id"]
        await b.send("join_table", id=tid, code="")
        err = b.take("account_error")
        self.assertEqual((err["code"], err["name"]), ("refuses_joins", "Alice"))
        await a.send("invite", name="Bobby")
        await b.send("join_table", id=tid, code="")
        self.assertEqual(b.take("table")["players"], ["Alice", "Bobby"])

    async def test_bots_spectators_chat_and_host_rules(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("create_table", game="archery", max=2, private=False)
        tid = a.take("table")["id"]
        self.assertEqual(b.take("table_created"), {"t": "table_created", "name": "Alice", "game": "archery"})
        await a.send("remove_bot")
        self.assertEqual(a.error(), "no_bot")
        await a.send("add_bot")
        # A bot is seated, numbered, and never listed among the players present.
        self.assertIsNone(b.take("joined"))
        self.assertEqual(a.take("table")["players"], ["Alice", "Bot 1"])
        self.assertEqual([p["name"] for p in self.server._players_list()], ["Alice", "Bobby"])
        await a.send("add_bot")
        self.assertEqual(a.error(), "table_full")
        await b.send("join_table", id=tid, code="")
        self.assertEqual(b.take("table")["spectators"], ["Bobby"])
        await b.send("add_bot")
        self.assertEqual(b.error(), "not_host")
        await b.send("table_say", text="hello")
        self.assertEqual(a.take("table_said"), {"t": "table_said", "from": "Bobby", "text": "hello", "spectator": True})
        await b.send("toggle_spectator")
        self.assertEqual(b.error(), "table_full")
        await a.send("remove_bot")
        self.assertIsNone(b.take("left"))
        self.assertEqual(b.take("table_parted")["name"], "Bot 1")
        await b.send("toggle_spectator")
        self.assertEqual(a.take("table_spectator"), {"t": "table_spectator", "name": "Bobby", "spectator": False,
                                                     "next": False})
        await a.send("call_tester")
        self.assertEqual(a.error(), "no_tester")

    async def test_stream_sharing_refuses_private_addresses(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("create_table", game="archery", max=8, private=False)
        tid = a.take("table")["id"]
        await b.send("join_table", id=tid, code="")
        for url in ("http://127.0.0.1/x", "http://localhost:8000/", "http://10.1.2.3/", "http://[::1]/",
                    "http://192.168.0.9/s", "file:///etc/passwd", "http://169.254.1.1/", "http://intranet/",
                    "http://[::ffff:127.0.0.1]/", "ftp://radio.example.org/",
                    # the old numeric forms that the resolver reads as loopback or private
                    "http://127.1/", "http://0x7f.1/", "http://0177.0.0.1/", "http://2130706433/",
                    "http://0x7f000001/", "http://10.1/", "http://0300.0250.1.1/"):
            with self.subTest(url=url):
                await a.send("table_stream", url=url)
                self.assertEqual(a.error(), "stream_refused")
        await b.send("table_stream", url="https://radio.example.org/live")
        self.assertEqual(b.error(), "not_host")
        await a.send("table_stream", url="https://radio.example.org/live")
        self.assertEqual(b.take("table_stream"), {"t": "table_stream", "by": "Alice",
                                                  "url": "https://radio.example.org/live"})
        await a.send("table_stream_stop")
        self.assertEqual(b.take("table_stream_stop")["by"], "Alice")

    async def test_voice_relay(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        c = await self.client("Carol")
        await a.send("create_table", game="archery", max=8, private=False)
        tid = a.take("table")["id"]
        await b.send("join_table", id=tid, code="")
        frame = bytes([1, 0, 7]) + b"opus"
        self.server.received_binary(a.session, frame)
        self.assertEqual(b.conn.binary, [bytes([1, 5]) + b"Alice" + bytes([0, 7]) + b"opus"])
        self.assertEqual(a.conn.binary, [])  # never back to the speaker
        self.assertEqual(c.conn.binary, [])  # nor outside the table
        self.server.received_binary(c.session, frame)  # not at the table
        self.server.received_binary(a.session, bytes([2, 0, 7]) + b"opus")  # not voice
        self.server.received_binary(a.session, bytes([1, 0, 7]) + b"x" * 4090)  # too long with the name
        self.assertEqual(len(b.conn.binary), 1)

    async def test_voice_drop_throws_away_about_its_share(self):
        self.server.settings.voice_drop = 0.05
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("create_table", game="archery", max=8, private=False)
        await b.send("join_table", id=a.take("table")["id"], code="")
        for i in range(250):  # inside the voice allowance's burst
            self.server.received_binary(a.session, bytes([1, 0, i]) + b"opus")
        self.assertTrue(220 <= len(b.conn.binary) < 250, len(b.conn.binary))


class Matches(ServerCase):
    async def test_match_against_a_bot_to_the_end(self):
        a = await self.client("Alice")
        await a.send("start_table")
        self.assertEqual(a.error(), "not_seated")
        await a.send("create_table", game="archery", max=8, private=False)
        await a.send("start_table")
        self.assertEqual(a.error(), "need_players")
        await a.send("add_bot")
        a.clear()
        await a.send("start_table")
        start = a.take("archery_start")
        self.assertEqual(start["players"][0], "Alice")
        self.assertEqual(a.take("archery_round")["requirement"], 15)
        shots = 0
        while True:
            m = await a.wait_for_any(("archery_turn", "archery_end"))
            if m["t"] == "archery_end":
                break
            if m["player"] != "Alice":
                continue
            await a.send("archery_shoot", elapsed=0.5)
            self.assertEqual(a.error(), None)
            shot = None
            while shot is None or shot["player"] != "Alice":
                shot = await a.wait_for("archery_shot")
            rnd = self.server.tables[1].match.round
            self.assertEqual(shot["points"], archery.shot(m["start"], m["direction"], rnd, 0.5)[0])
            shots += 1
        self.assertGreater(shots, 0)
        self.assertEqual({r["name"] for r in m["ranking"]}, set(start["players"]))
        place = await a.wait_for("archery_place")
        self.assertEqual(place["all"], 1)
        await a.send("leaderboard", game="archery", period="week")
        board = a.take("leaderboard")
        self.assertEqual(board["items"][0]["name"], "Alice")
        self.assertEqual(board["mine"]["score"], place["score"])

    async def test_a_hesitating_bot_eases_the_string_back_then_shoots(self):
        self.server.settings.bot_hesitation = 1.0
        a = await self.client("Alice")
        await a.send("create_table", game="archery", max=8, private=False)
        await a.send("add_bot")
        a.clear()
        await a.send("start_table")
        # The bot's turn as the others hear it: a draw, the easing, a draw again, the shot.
        heard = []
        while not heard or heard[-1] != "archery_shot":
            m = await a.wait_for_any(("archery_turn", "archery_drawing", "archery_shot"))
            if m["t"] == "archery_turn" and m["player"] == "Alice":
                await a.send("archery_shoot", elapsed=0.5)
            elif m.get("player") == "Bot 1" and m["t"] != "archery_turn":
                heard.append(m["t"] if m["t"] == "archery_shot" else "cancel" if m["cancel"] else "draw")
        self.assertEqual(heard, ["draw", "cancel", "draw", "archery_shot"])

    async def test_turn_rules_timeout_and_giving_up(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("create_table", game="archery", max=8, private=False)
        tid = a.take("table")["id"]
        await b.send("join_table", id=tid, code="")
        await a.send("add_bot")
        old, match.TURN_SECONDS = match.TURN_SECONDS, 0.01
        self.addCleanup(setattr, match, "TURN_SECONDS", old)
        await a.send("start_table")
        turn = await a.wait_for("archery_turn")
        self.assertEqual(turn["player"], "Alice")
        await b.send("archery_draw")
        self.assertEqual(b.error(), "not_your_turn")
        await a.send("archery_draw")
        self.assertEqual(b.take("archery_drawing"), {"t": "archery_drawing", "player": "Alice", "cancel": False})
        shot = await b.wait_for("archery_shot")
        self.assertEqual((shot["player"], shot["points"], shot["timeout"]), ("Alice", 0, True))
        await b.send("toggle_spectator")  # during the match: after it
        self.assertEqual(a.take("table_spectator"), {"t": "table_spectator", "name": "Bobby", "spectator": True,
                                                     "next": True})
        await b.send("archery_quit")
        out = await a.wait_for("archery_out")
        self.assertEqual(out, {"t": "archery_out", "player": "Bobby", "gave_up": True})
        await a.send("archery_quit")  # only the bot is left: the match ends
        await a.wait_for("archery_end")
        self.assertEqual(a.take("table_spectator")["next"], False)
        self.assertEqual(self.server.tables[tid].spectators, ["Bobby"])
        await a.send("leave_table")
        await b.send("leave_table")
        self.assertEqual(self.server.tables, {})  # bots alone do not keep a table

    async def test_a_dropped_player_keeps_the_seat_for_a_while(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("create_table", game="archery", max=8, private=False)
        tid = a.take("table")["id"]
        await b.send("join_table", id=tid, code="")
        await a.send("add_bot")
        await a.send("start_table")
        self.server.disconnected(b.session)
        self.assertEqual(a.take("table_away"), {"t": "table_away", "name": "Bobby", "seconds": 60})
        self.assertIsNone(a.take("archery_out"))
        b2 = await self.client("Bobby", register=False)  # clears what login sent; look at the session
        self.assertIs(b2.session.table, self.server.tables[tid])
        self.assertEqual(a.take("table_back")["name"], "Bobby")
        b3 = await self.client("Bobby", register=False)  # a second log-in takes the seat over
        self.assertIs(b3.session.table, self.server.tables[tid])
        self.assertIsNone(b2.session.table)

        old, casino.AWAY_SECONDS = casino.AWAY_SECONDS, 0.01
        self.addCleanup(setattr, casino, "AWAY_SECONDS", old)
        a.clear()
        self.server.disconnected(b3.session)
        out = await a.wait_for("archery_out")
        self.assertEqual(out, {"t": "archery_out", "player": "Bobby", "left": True})
        self.assertEqual(a.take("table_parted")["name"], "Bobby")

    async def test_coming_back_tells_where_the_match_stands(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("create_table", game="archery", max=8, private=False)
        tid = a.take("table")["id"]
        await b.send("join_table", id=tid, code="")
        await a.send("start_table")
        self.server.disconnected(b.session)
        b2 = Client(self.server)
        await b2.send("hello", protocol=1, client="1.43", platform="linux", language="en")
        await b2.send("login", name="Bobby", password="password1")
        self.assertEqual(b2.take("table")["id"], tid)
        self.assertTrue(b2.take("archery_start")["resumed"])
        self.assertTrue(b2.take("archery_round")["resumed"])
        self.assertEqual(b2.take("archery_turn")["player"], "Alice")

    async def test_save_and_resume(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("create_table", game="archery", max=8, private=False)
        tid = a.take("table")["id"]
        await b.send("join_table", id=tid, code="")
        await a.send("add_bot")
        await a.send("start_table")
        await a.wait_for("archery_turn")
        await b.send("save_game")
        self.assertEqual(a.take("archery_saved")["by"], "Bobby")
        self.assertFalse(self.server.tables[tid].playing)
        await a.send("leave_table")
        await b.send("leave_table")
        await a.send("saved_games")
        item = a.take("saved_games")["items"][0]
        a.clear()
        self.assertEqual((item["game"], item["round"], item["players"][:2]), ("archery", 1, ["Alice", "Bobby"]))
        c = await self.client("Carol")
        await c.send("open_saved", id=item["id"])
        self.assertEqual(c.error(), "saved_private")
        await c.send("open_saved", id=item["id"] + 100)
        self.assertEqual(c.error(), "game_not_found")
        await a.send("open_saved", id=item["id"])
        table = a.take("table")
        self.assertEqual((table["saved"], table["waiting"]), (True, ["Bobby"]))
        # Someone else may watch, not take a seat kept for the saved players.
        await c.send("join_table", id=table["id"], code="")
        self.assertEqual(c.take("table")["spectators"], ["Carol"])
        await c.send("toggle_spectator")
        err = c.take("account_error")
        self.assertEqual((err["code"], err["name"]), ("reserved_table", "Bobby"))
        await c.send("leave_table")
        await b.send("open_saved", id=item["id"])
        self.assertEqual(b.error(), "already_open")
        await a.send("start_table")
        err = a.take("account_error")
        self.assertEqual((err["code"], err["names"]), ("players_missing", ["Bobby"]))
        await b.send("join_table", id=table["id"], code="")
        await a.send("start_table")
        start = a.take("archery_start")
        self.assertTrue(start["resumed"])
        self.assertEqual(start["players"][:2], ["Alice", "Bobby"])
        self.assertTrue(a.take("archery_round")["resumed"])
        await a.send("saved_games")
        self.assertEqual(a.take("saved_games")["items"], [])
