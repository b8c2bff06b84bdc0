"""The casino end to end, beyond the first steps: private tables in French,
an administrator's moderation and the privacy a player sets. The program
against the repository's game server, with scripted players beside it."""

import json
import os
import re
import subprocess
import sys
import time
import unittest

from harness import HarnessError, GameServer, STEP_TIMEOUT, dotted, find
import test_program
from test_program import DesktopTestCase, ScriptedPlayer, fmt, said, text

SPEECH = r"speech: (say \([a-z ]+\) |line \(said by the reader\) )"


class CasinoMoreTest(test_program.CasinoSteps, test_program.DesktopTestCase):

    def answer(self, program, key):
        """Presses `key` and gives the first line said once the program took
        it: a line that was on its way before is not the key's."""
        mark = program.line_count()
        program.keys(key)
        at, _ = program.wait_log(r"input: action \d+ down$", after=mark)
        return program.wait_log(SPEECH, after=at + 1)[1]

    def move_to(self, program, label_pattern, key="Down", limit=15, opened_at=None):
        """Presses `key` until the menu says a line matching `label_pattern`;
        with `opened_at` (a log mark before the menu opened), the line the
        menu opened on counts too."""
        wanted = re.compile(SPEECH + label_pattern + "$")
        if opened_at is not None:
            # Once the menu is there, Control+1 says the view's name and then
            # the line the menu is on, however long its title took to say.
            at, _ = program.wait_log(r"screens: push, depth \d+$", after=opened_at)
            program.keys("ctrl+1")
            view = "|".join(re.escape(text("platform.view_game", lang)) for lang in ("en", "fr"))
            at, _ = program.wait_log(SPEECH + "(%s)$" % view, after=at)
            _, line = program.wait_log(SPEECH, after=at + 1)
            if wanted.search(line):
                return
        for _ in range(limit):
            if wanted.search(self.answer(program, key)):
                return
        self.fail("no menu line %r within %d presses of %s" % (label_pattern, limit, key))

    def answer_form(self, program, title, *values):
        """Types `values` into the form titled `title`, a field each, and
        confirms it."""
        program.focus_dialog(title)
        program.wait_dialog_focus(title)
        for i, value in enumerate(values):
            if i:
                program.dialog_keys("Tab")
            program.type_text(value)
        mark = program.line_count()
        program.dialog_keys("Return")
        return mark

    def test_in_french_a_private_table_is_announced_and_asks_its_code(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(lang="fr", extra_env=server.env())
        mark = self.into_casino(program, "fr")
        # Nora stays in the lobby: she is told what the program is told.
        nora = ScriptedPlayer(server, "Nora")
        self.addCleanup(nora.close)
        marian = ScriptedPlayer(server, "Marian")
        self.addCleanup(marian.close)
        program.wait_log(said(fmt("platform.casino_joined", "fr", name="Marian")), after=mark)

        # Marian opens a private table: the lobby hears of it as the server
        # told it, and its line in the list is the server's, private.
        mark = program.line_count()
        marian.send("create_table", game="archery", max=8, private=True)
        code = marian.wait_for("table")["code"]
        self.assertTrue(code)
        created = nora.wait_for("table_created")
        self.assertNotIn("code", created)
        program.wait_log(said(fmt("platform.table_created", "fr", name=created["name"],
                                  game=text(created["game"] + ".name", "fr"))), after=mark)
        listed = None
        deadline = time.monotonic() + STEP_TIMEOUT
        while listed is None and time.monotonic() < deadline:
            listed = next((t for m in reversed(list(nora.received)) if m.get("t") == "tables"
                           for t in m.get("items", []) if t.get("host") == "Marian"), None)
            time.sleep(0.1)
        self.assertIsNotNone(listed, "the server never listed Marian's table")
        self.assertTrue(listed["private"])
        self.assertNotIn("code", listed)

        # Choosing it asks for the code, and a wrong one is refused in French.
        mark = program.line_count()
        program.keys("Return")
        line = fmt("platform.table_line", "fr", name=listed["host"],
                   game=text(listed["game"] + ".name", "fr"), n=len(listed["players"]),
                   max=listed["max"]) + ", " + text("platform.table_private", "fr")
        program.wait_log(said(line), after=mark)
        program.keys("Return")
        mark = self.answer_form(program, text("platform.table_code_title", "fr"), "ZZZZ")
        program.wait_log(said(text("platform.account_wrong_code", "fr")), after=mark)
        program.keys("Return")
        mark = self.answer_form(program, text("platform.table_code_title", "fr"), code)
        program.wait_log(said(fmt("platform.table_players", "fr", n=2)), after=mark)
        marian.wait_for("table_joined", name=self.NAME)
        self.assertNotRegex(program.log_text(), r"speech-dispatcher: language en")

    def test_a_saved_table_kept_for_its_players_says_for_whom(self):
        server = GameServer(self.desktop)
        marian = ScriptedPlayer(server, "Marian")
        self.addCleanup(marian.close)
        nora = ScriptedPlayer(server, "Nora")
        self.addCleanup(nora.close)
        # Marian and Nora play, save the match, and Marian opens it again
        # alone: the table waits for Nora.
        marian.send("create_table", game="archery", max=2, private=False)
        table = marian.wait_for("table")["id"]
        nora.send("join_table", id=table, code="")
        nora.wait_for("table")
        marian.send("start_table")
        marian.wait_for("archery_turn")
        marian.send("save_game")
        marian.wait_for("archery_saved")
        marian.send("leave_table")
        marian.wait_for("table_left")
        nora.send("leave_table")
        nora.wait_for("table_left")
        marian.send("saved_games")
        saved = marian.wait_for("saved_games")["items"][0]
        marian.send("open_saved", id=saved["id"])
        reopened = marian.wait_for("table", saved=True)
        self.assertEqual(reopened["waiting"], ["Nora"])

        # The user finds it kept for Nora, sits down to watch, and asking to
        # play is refused with Nora's name, as the server gave it.
        program = self.start_on_main_menu(extra_env=server.env())
        self.into_casino(program, present=3)
        mark = program.line_count()
        program.keys("Return")
        line = ", ".join([
            fmt("platform.table_line", name="Marian", game=text("archery.name"), n=1,
                max=reopened["max"]),
            fmt("platform.table_saved", n=reopened["round"]),
            fmt("platform.table_waits_for", names="Nora")])
        program.wait_log(said(line), after=mark)
        mark = program.line_count()
        program.keys("Return")
        program.wait_log(r"speech: .*" + re.escape(text("platform.spectator_me")) + "$",
                         after=mark)
        marian.wait_for("table_joined", name=self.NAME, spectator=True)
        mark = program.line_count()
        program.keys("ctrl+e")
        program.wait_log(said(fmt("platform.account_reserved_table_names",
                                  names=", ".join(reopened["waiting"]))), after=mark)

    def test_an_administrator_reads_reports_mutes_and_lifts_the_mute(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        self.register(program)
        program.stop()
        source = os.environ["QBK_SOURCE_DIR"]
        subprocess.run(["/usr/bin/python3", os.path.join(source, "server", "main.py"), "admin",
                        self.NAME, "--data", server.data], check=True, capture_output=True,
                       timeout=STEP_TIMEOUT)

        # Back by the remembered session, now as an administrator.
        program = self.start_on_main_menu(data_dir=program.data, extra_env=server.env())
        mark = self.open_casino(program)
        program.wait_log(said(fmt("platform.casino_title", name=self.NAME, n=1)), after=mark)
        marian = ScriptedPlayer(server, "Marian")
        self.addCleanup(marian.close)
        program.wait_log(said(fmt("platform.casino_joined", name="Marian")), after=mark)
        marian.send("report", name=self.NAME, reason="shouts in the lobby")
        marian.wait_for("reported")
        # A moderator present hears the report as it comes.
        program.wait_log(said(fmt("platform.casino_report_received", **{
            "from": "Marian", "name": self.NAME, "text": "shouts in the lobby"})), after=mark)

        # Players, Marian, Mute: five minutes.
        self.move_to(program, re.escape(fmt("platform.casino_players", n=2)))
        mark = program.line_count()
        program.keys("Return")
        self.move_to(program, re.escape("Marian") + ", .*", opened_at=mark)
        mark = program.line_count()
        program.keys("Return")
        self.move_to(program, re.escape(fmt("platform.player_mute", name="Marian")),
                     opened_at=mark)
        program.keys("Return")
        mark = self.answer_form(program, fmt("platform.player_mute_title", name="Marian"), "5")
        program.wait_log(said(fmt("platform.moderated_mute", name="Marian", n=5)), after=mark)
        self.assertEqual(marian.wait_for("muted")["minutes"], 5)

        # Back to the lobby, into the administration: the report, then the
        # mute lifted.
        program.keys("Escape", "Escape")
        self.move_to(program, re.escape(text("platform.casino_admin")))
        mark = program.line_count()
        program.keys("Return", "Return")
        program.wait_log(said(fmt("platform.report_line", **{
            "from": "Marian", "name": self.NAME, "text": "shouts in the lobby", "n": 0})),
            after=mark)
        program.keys("Escape")
        self.move_to(program, re.escape(text("platform.admin_unmute")))
        program.keys("Return")
        mark = self.answer_form(program, text("platform.admin_unmute"), "Marian")
        program.wait_log(said(fmt("platform.moderated_unmute", name="Marian")), after=mark)
        self.assertEqual(marian.wait_for("muted", minutes=0)["minutes"], 0)

    def test_a_moderators_warning_is_heard_by_the_player(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        mark = self.into_casino(program)
        marian = ScriptedPlayer(server, "Marian")
        self.addCleanup(marian.close)
        program.wait_log(said(fmt("platform.casino_joined", name="Marian")), after=mark)
        source = os.environ["QBK_SOURCE_DIR"]
        subprocess.run(["/usr/bin/python3", os.path.join(source, "server", "main.py"), "admin",
                        "Marian", "--data", server.data], check=True, capture_output=True,
                       timeout=STEP_TIMEOUT)
        mark = program.line_count()
        marian.send("warn", name=self.NAME, text="mind your language")
        marian.wait_for("moderated", what="warn")
        program.wait_log(said(fmt("platform.casino_warned", name="Marian",
                                  text="mind your language")), after=mark)

    def test_privacy_set_in_the_settings_reaches_the_server(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        mark = self.into_casino(program)
        marian = ScriptedPlayer(server, "Marian")
        self.addCleanup(marian.close)
        marian.send("tell", name=self.NAME, text="first")
        program.wait_log(said(fmt("platform.chat_private", name="Marian", text="first")))

        # Messages from nobody, chosen in the settings' privacy page.
        program.keys("ctrl+o")
        dialog = program.wait_accessible(test_program.settings_dialog, "the settings dialog")
        tabs = find(dialog, "page tab list")
        program.atspi("select", dotted(tabs["path"]), 2)
        messages = find(dialog, "combo box", text("platform.privacy_messages"))
        self.assertIsNotNone(messages, "no privacy choice for messages while logged in")
        program.atspi("select", dotted(messages["path"]), 0)  # nobody

        def chosen(tree):
            d = test_program.settings_dialog(tree)
            box = d and find(d, "combo box", text("platform.privacy_messages"))
            return box if box and text("platform.privacy_nobody") in json.dumps(box) else None
        program.wait_accessible(chosen, "messages from nobody")
        ok = find(dialog, "push button", text("platform.ok"))
        program.atspi("press", dotted(ok["path"]))
        program.wait_accessible(lambda t: test_program.settings_dialog(t) is None,
                                "the dialog to close")

        refused = None
        deadline = time.monotonic() + STEP_TIMEOUT
        while refused is None and time.monotonic() < deadline:
            marian.send("tell", name=self.NAME, text="second")
            try:
                refused = marian.wait_for("account_error", code="refuses_messages")
            except HarnessError:
                pass
        self.assertIsNotNone(refused, "the server never refused Marian's message")

    def test_a_host_watches_plays_and_bans_a_player_from_the_table(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        mark = self.into_casino(program)
        mark = program.line_count()
        program.keys("Down", "Return")
        program.wait_log(said(text("archery.name")), after=mark)
        mark = program.line_count()
        program.keys("Return")
        program.wait_log(said(text("platform.table_start")), after=mark)

        marian = ScriptedPlayer(server, "Marian")
        self.addCleanup(marian.close)
        deadline = time.monotonic() + STEP_TIMEOUT
        tables = []
        while not tables and time.monotonic() < deadline:
            tables = [t for m in list(marian.received) if m.get("t") == "tables"
                      for t in m.get("items", []) if t.get("host") == self.NAME]
            time.sleep(0.1)
        self.assertTrue(tables, "Marian never saw the table")
        marian.send("join_table", id=tables[0]["id"], code="")
        program.wait_log(said(fmt("platform.table_joined", name="Marian")), after=mark)

        # Control+E: watching, then playing again; the others hear it too.
        mark = program.line_count()
        program.keys("ctrl+e")
        program.wait_log(said(text("platform.spectator_me")), after=mark)
        marian.wait_for("table_spectator", name=self.NAME, spectator=True)
        mark = program.line_count()
        program.keys("ctrl+e")
        program.wait_log(said(text("platform.player_me")), after=mark)

        # The table's players: Marian, banned after the question.
        self.move_to(program, re.escape(fmt("platform.table_players", n=2)))
        mark = program.line_count()
        program.keys("Return")
        self.move_to(program, "Marian", opened_at=mark)
        mark = program.line_count()
        program.keys("Return")
        program.wait_log(said(text("platform.no")), after=mark)  # No comes first
        program.keys("Up", "Return")
        program.wait_log(said(fmt("platform.table_parted", name="Marian")), after=mark)
        marian.wait_for("table_banned", by=self.NAME)
        marian.send("join_table", id=tables[0]["id"], code="")
        marian.wait_for("account_error", code="banned_table")

    def open_player(self, program, name, present, lang="en"):
        """From the casino menu into the player menu of `name`; returns the
        log mark from before it opened."""
        self.move_to(program, re.escape(fmt("platform.casino_players", lang, n=present)))
        mark = program.line_count()
        program.keys("Return")
        self.move_to(program, re.escape(name) + ", .*", opened_at=mark)
        mark = program.line_count()
        program.keys("Return")
        return mark

    def test_friends_are_known_from_the_log_in_and_each_party_hears_a_true_sentence(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        mark = self.into_casino(program)
        marian = ScriptedPlayer(server, "Marian")
        self.addCleanup(marian.close)
        program.wait_log(said(fmt("platform.casino_joined", name="Marian")), after=mark)
        marian.send("friend_request", name=self.NAME)
        program.wait_log(said(fmt("platform.friend_requested", name="Marian")), after=mark)
        mark = self.open_player(program, "Marian", 2)
        self.move_to(program, re.escape(fmt("platform.friend_accept_menu", name="Marian")),
                     opened_at=mark)
        program.keys("Return")
        program.wait_log(said(fmt("platform.friend_added", name="Marian")), after=mark)
        marian.wait_for("friend_accepted", name=self.NAME)
        program.keys("Escape")

        # Nora asks and thinks better of it: the program says that she withdrew.
        nora = ScriptedPlayer(server, "Nora")
        self.addCleanup(nora.close)
        program.wait_log(said(fmt("platform.casino_joined", name="Nora")), after=mark)
        nora.send("friend_request", name=self.NAME)
        program.wait_log(said(fmt("platform.friend_requested", name="Nora")), after=mark)
        nora.send("friend_cancel", name=self.NAME)
        program.wait_log(said(fmt("platform.friend_cancelled_by", name="Nora")), after=mark)

        # Away, Nora asks again; back by the remembered session, the request
        # that waited is announced and Marian is a friend from the first word.
        program.stop()
        nora.send("friend_request", name=self.NAME)
        nora.wait_for("friend_request_sent", name=self.NAME)
        marian.send("create_table", game="archery", max=8, private=True)
        marian.wait_for("table")
        program = self.start_on_main_menu(data_dir=program.data, extra_env=server.env())
        mark = self.open_casino(program)
        program.wait_log(said(fmt("platform.casino_title", name=self.NAME, n=3)), after=mark)
        program.wait_log(said(fmt("platform.friend_requests_waiting", n=1)), after=mark)
        mark = self.open_player(program, "Marian", 3)
        program.wait_log(said("Marian, " + text("platform.friend_status_friend")), after=mark)
        self.move_to(program, re.escape(text("platform.back")), opened_at=mark)
        heard = program.log_text().splitlines()[mark:]
        self.assertFalse([l for l in heard if fmt("platform.friend_request_menu", name="Marian") in l])
        # Her table is private: joining her without its code says so.
        self.move_to(program, re.escape(fmt("platform.friend_join_menu", name="Marian")), key="Up")
        mark = program.line_count()
        program.keys("Return")
        program.wait_log(said(text("platform.account_private_table")), after=mark)
        marian.close()
        program.wait_log(said(fmt("platform.friend_left", name="Marian")), after=mark)

        # The same account logs in elsewhere: this computer says so.
        mark = program.line_count()
        again = ScriptedPlayer(server, self.NAME, self.PASSWORD, existing=True)
        self.addCleanup(again.close)
        program.wait_log(said(text("platform.kicked_elsewhere") + " " +
                              text("platform.online_help_retry")), after=mark)

    def test_in_french_a_refused_request_is_heard_as_refused_by_the_other(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(lang="fr", extra_env=server.env())
        mark = self.into_casino(program, "fr")
        nora = ScriptedPlayer(server, "Nora")
        self.addCleanup(nora.close)
        program.wait_log(said(fmt("platform.casino_joined", "fr", name="Nora")), after=mark)
        mark = self.open_player(program, "Nora", 2, "fr")
        self.move_to(program, re.escape(fmt("platform.friend_request_menu", "fr", name="Nora")),
                     opened_at=mark)
        program.keys("Return")
        program.wait_log(said(fmt("platform.friend_request_sent", "fr", name="Nora")), after=mark)
        nora.wait_for("friend_requested", **{"from": self.NAME})
        nora.send("friend_refuse", name=self.NAME)
        program.wait_log(said(fmt("platform.friend_refused_by", "fr", name="Nora")), after=mark)
        nora.wait_for("friend_refused", name=self.NAME)

    def test_a_full_table_seats_the_user_as_a_spectator_and_says_so(self):
        server = GameServer(self.desktop)
        marian = ScriptedPlayer(server, "Marian")
        self.addCleanup(marian.close)
        marian.send("create_table", game="archery", max=2, private=False)
        marian.wait_for("table")
        marian.send("add_bot")
        marian.wait_for("table_joined", name="Bot 1")

        program = self.start_on_main_menu(extra_env=server.env())
        self.into_casino(program, present=2)
        mark = program.line_count()
        program.keys("Return")
        line = fmt("platform.table_line", name="Marian", game=text("archery.name"), n=2, max=2)
        program.wait_log(said(line), after=mark)
        mark = program.line_count()
        program.keys("Return")
        title = fmt("platform.table_title", name="Marian", game=text("archery.name"), n=2, max=2)
        program.wait_log(said(title + " " + text("platform.spectator_me")), after=mark)
        marian.wait_for("table_joined", name=self.NAME, spectator=True)


class TurnAtNormalPaceTest(test_program.CasinoSteps, DesktopTestCase):
    """A match against bots at their normal pace, before a voice that takes a
    person's time to say each line: the user's turn is heard at once, however
    much the others' shots and the rounds' news have queued."""
    speech_server = "paced"
    BOTS = 3
    # The server allows 45 s; the turn must be heard within a second of it.
    MOST_DELAY = 1.0

    def aim_for(self, turn):
        """The time into the aim at which the sweep of `turn` (the server's
        own message) crosses the centre, past the first moment of the aim."""
        sys.path.insert(0, os.path.join(os.environ["QBK_SOURCE_DIR"], "server"))
        from gameserver import archery
        steps = [0.4 + i * 0.01 for i in range(600)]
        scores = [archery.shot(turn["start"], turn["direction"], turn["round"] - 1, t)[0]
                  for t in steps]
        best = max(scores)
        first = scores.index(best)
        last = first
        while last + 1 < len(scores) and scores[last + 1] == best:
            last += 1
        return steps[(first + last) // 2]

    def test_the_users_turn_is_heard_within_a_second_of_the_server(self):
        server = GameServer(self.desktop, bot_pace=1.0)
        program = self.start_on_main_menu(extra_env=server.env())
        mark = self.into_casino(program)
        marian = ScriptedPlayer(server, "Marian")
        self.addCleanup(marian.close)
        program.wait_log(said(fmt("platform.casino_joined", name="Marian")), after=mark)

        # A table of archery with bots; Marian sits down to watch.
        mark = program.line_count()
        program.keys("Down", "Return")
        program.wait_log(said(text("archery.name")), after=mark)
        mark = program.line_count()
        program.keys("Return")
        program.wait_log(said(text("platform.table_start")), after=mark)
        joined = re.escape(fmt("platform.table_joined", name="@")).replace("@", "Bot .+")
        for _ in range(self.BOTS):
            mark = program.line_count()
            program.keys("b")
            program.wait_log(r"speech: .*" + joined + "$", after=mark)
        deadline = time.monotonic() + STEP_TIMEOUT
        mine = []
        while not mine and time.monotonic() < deadline:
            mine = [t for m in list(marian.received) if m.get("t") == "tables"
                    for t in m.get("items", []) if t.get("host") == self.NAME
                    and len(t.get("players", [])) == 1 + self.BOTS]
            time.sleep(0.1)
        self.assertTrue(mine, "Marian never saw the table with its bots")
        marian.send("join_table", id=mine[0]["id"], code="")
        marian.wait_for("table")
        marian.send("toggle_spectator")
        marian.wait_for("table_spectator", name="Marian", spectator=True)
        program.wait_log(said(fmt("platform.spectator_other", name="Marian")), after=mark)
        mark = program.line_count()
        program.keys("Home", "Return")

        # Each turn of the user, as Marian saw it come, against the moment the
        # user began to hear it; the user then shoots as one who hears the
        # sweep would, so as to stay in the match into the next rounds.
        delays = []
        seen = 0
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            turns = [(at, m) for at, m in zip(list(marian.arrived), list(marian.received))
                     if m.get("t") == "archery_turn" and m.get("player") == self.NAME]
            ended = [m for m in list(marian.received)
                     if m.get("t") == "archery_end" or (m.get("t") == "archery_out"
                                                        and m.get("player") == self.NAME)]
            rounds = {m["round"] for _, m in turns}
            if len(turns) > seen:
                at, turn = turns[seen]
                seen += 1
                line = fmt("archery.online_your_arrow", n=turn["arrow"])
                heard_at = None
                while heard_at is None and time.monotonic() < deadline:
                    heard_at = next((t for t, said_text in self.desktop.spoken_at()
                                     if t >= at - 0.05 and said_text == line), None)
                    time.sleep(0.02)
                self.assertIsNotNone(heard_at, "round %d, %s never heard" % (turn["round"], line))
                delays.append((turn["round"], turn["arrow"], heard_at - at))
                # Then the bow: drawn, aimed, released on the centre.
                key = program.line_count()
                program.key_down("space")
                program.wait_log(r"archery online: aiming$", after=key)
                aimed = time.monotonic()
                time.sleep(max(0.0, aimed + self.aim_for(turn) - time.monotonic()))
                program.key_up("space")
                program.wait_log(r"archery online: shot$", after=key)
                continue
            if ended or len(rounds) >= 3:
                break
            time.sleep(0.05)
        late = [d for d in delays if d[2] > self.MOST_DELAY]
        self.assertEqual(late, [], "turns heard late (round, arrow, seconds): %r" % delays)
        # The round's first arrow, behind the last round's news, is measured.
        self.assertGreaterEqual(len({r for r, _, _ in delays}), 2, delays)
        print("\nturn heard after (round, arrow, seconds): %r" % delays)


if __name__ == "__main__":
    unittest.main()
