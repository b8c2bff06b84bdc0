"""The side views of the real program under Xvfb: each opened by its key and
read through AT-SPI as a screen reader reads them; chat, friends and the
leaderboards against the repository's game server."""

import json
import os
import re
import sqlite3
import tempfile
import time
import unittest

from harness import STEP_TIMEOUT, Orca, heard, walk
from test_program import CasinoSteps, DesktopTestCase, GameServer, fmt, said, text


def window(tree):
    """The main window's frame."""
    for n in tree["children"]:
        if n["role"] == "frame":
            return n
    return None


def shown_view(tree, name):
    """The side view named `name` while it is showing."""
    frame = window(tree)
    if not frame:
        return None
    for n in walk(frame):
        if n["role"] == "panel" and n["name"] == name and n["showing"]:
            return n
    return None


def named(view, role, name):
    return [n for n in walk(view) if n["role"] == role and n["name"] == name]


def texts_of(node, role):
    return [n["name"] for n in walk(node) if n["role"] == role]


class ViewsTest(CasinoSteps, DesktopTestCase):

    def wait_view(self, program, key):
        """The view of language key `key` once it shows."""
        name = text(key)
        return program.wait_accessible(lambda tree: shown_view(tree, name),
                                       "the view %r" % name)

    def check_controls(self, view, labels, roles):
        """Each label stands above a control of the expected role named after
        it and tied to it."""
        for label, role in zip(labels, roles):
            self.assertTrue(named(view, "label", label), (label, json.dumps(view)[:3000]))
            controls = [c for c in named(view, role, label) if label in c["labelled_by"]]
            self.assertTrue(controls, (label, role, json.dumps(view)[:4000]))

    def test_each_view_key_opens_a_named_view(self):
        now = int(time.time())
        games = {"archery": {"highScore": 77, "scores": [{"score": 77, "when": now - 60},
                                                         {"score": 40, "when": 86400 * 3}]}}
        program = self.start_on_main_menu(games=games)
        program.keys("ctrl+2")
        view = self.wait_view(program, "platform.view_messages")
        self.check_controls(view, [text("platform.messages_contacts"),
                                   text("platform.messages_conversation"),
                                   text("platform.messages_write")],
                            ["combo box", "filler", "text"])
        self.wait_title(program, text("platform.view_messages"))
        program.wait_log(r"messages: page loaded")

        program.keys("ctrl+3")
        view = self.wait_view(program, "platform.view_voice")
        self.check_controls(view, [text("platform.voice_people")], ["table"])
        self.assertEqual(texts_of(view, "table cell"), [text("platform.voice_not_connected")])

        program.keys("ctrl+4")
        view = self.wait_view(program, "platform.view_friends")
        self.check_controls(view, [text("platform.friends_section"),
                                   text("platform.friends_people")], ["combo box", "table"])
        self.assertIn(text("platform.friends_not_connected"), texts_of(view, "table cell"))
        # Control+I there is the game view's invitation key: back to the game
        # view, then the action.
        mark = program.line_count()
        program.keys("ctrl+i")
        program.wait_log(r"input: action 25 down", after=mark)
        program.wait_accessible(
            lambda tree: not shown_view(tree, text("platform.view_friends")) or None,
            "the friends view hidden")
        program.keys("ctrl+4")
        self.wait_view(program, "platform.view_friends")

        # Offline, the leaderboard opens on the scores kept on this computer.
        program.keys("ctrl+0")
        best = fmt("platform.leaderboard_offline_line", rank=1, score=77,
                   when=text("platform.leaderboard_today"))
        old = fmt("platform.leaderboard_offline_line", rank=2, score=40,
                  when=fmt("platform.leaderboard_days_ago", n=0))[:10]

        def board(tree):
            v = shown_view(tree, text("platform.view_leaderboard"))
            return v if v and best in texts_of(v, "table cell") else None
        view = program.wait_accessible(board, "the offline leaderboard")
        self.check_controls(view, [text("platform.leaderboard_mode"),
                                   text("platform.leaderboard_game"),
                                   text("platform.leaderboard_period"),
                                   text("platform.leaderboard_list")],
                            ["combo box"] * 3 + ["table"])
        self.assertFalse([t for t in texts_of(view, "table cell") if t.startswith(old)])
        self.wait_title(program, text("platform.view_leaderboard"))

        # Control+1 goes back to the game view, which hears its keys again.
        program.keys("ctrl+1")
        program.wait_accessible(
            lambda tree: not shown_view(tree, text("platform.view_leaderboard")) or None,
            "the leaderboard hidden")
        mark = program.line_count()
        program.keys("Down")
        program.wait_log(r"input: action \d+ down", after=mark)

    def test_the_page_keeps_its_data_in_the_data_folder(self):
        # Home and the XDG folders lie outside the data folder.
        outside = tempfile.mkdtemp(prefix="outside-", dir=self.desktop.tmp)
        xdg = {"XDG_DATA_HOME": os.path.join(outside, "data"),
               "XDG_CACHE_HOME": os.path.join(outside, "cache"),
               "XDG_CONFIG_HOME": os.path.join(outside, "config")}
        program = self.start_on_main_menu(home=os.path.join(outside, "home"), extra_env=xdg)
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded")
        engine = program.path("WebView2")

        def engine_files():
            return [os.path.relpath(os.path.join(d, f), engine)
                    for d, _, names in os.walk(engine) for f in names] or None
        deadline = time.monotonic() + STEP_TIMEOUT
        while not engine_files() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(engine_files(), engine)
        for folder in list(xdg.values()) + [os.path.join(outside, "home", ".local", "share"),
                                            os.path.join(outside, "home", ".cache")]:
            self.assertFalse(os.path.exists(os.path.join(folder, "quellbeck")), folder)

    def page_headings(self, program, expected, what):
        """The headings of the shown conversation page once `expected` is among them."""
        def find(tree):
            v = shown_view(tree, text("platform.view_messages"))
            if not v:
                return None
            headings = texts_of(v, "heading")
            return headings if expected in headings else None
        return program.wait_accessible(find, what)

    def wait_received(self, program, player, predicate, what):
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            for m in list(player.received):
                if predicate(m):
                    return m
            self.assertLess(time.monotonic(), deadline, "%s: %r\n%s" % (
                what, player.received[-5:], program.log_text()[-2500:]))
            time.sleep(0.1)

    def test_chat_is_read_and_written_in_the_messages_page(self):
        server, program, other = self.casino_with("Marian")

        # Markup and script from another player are shown as text, under a
        # heading of their own.
        hostile = '<script>document.title="owned"</script><b>bold</b> & <img src=x onerror=alert(1)>'
        other.send("say", text=hostile)
        program.wait_log(r"speech: .*Marian.*onerror")
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded")
        line = fmt("platform.chat_line", name="Marian", text=hostile)
        self.page_headings(program, line, "Marian's line as a heading")
        tree = program.accessible_tree()
        page = [n for n in walk(tree) if n["role"] == "document web"]
        self.assertEqual([p["name"] for p in page], [text("platform.messages_conversation")])
        self.assertFalse([n for n in walk(page[0]) if n["role"] in ("image", "strong")])

        # A new line is added to the page in place.
        other.send("say", text="Second line")
        self.page_headings(program, fmt("platform.chat_line", name="Marian", text="Second line"),
                           "the second line appended")
        self.assertNotIn("messages: page loaded", program.log_text().split("Second line")[-1])

        # Tab from the contacts to the page, Tab again to the message line.
        program.keys("Tab")
        program.wait_log("messages: focus on conversation")
        program.keys("Tab")
        program.wait_log("messages: focus on message line")
        program.type_text("Hello from Sherwood")
        program.keys("Return")
        self.wait_received(program, other, lambda m: m.get("t") == "said" and
                           m.get("text") == "Hello from Sherwood", "the lobby line")
        self.page_headings(program, fmt("platform.chat_line", name=self.NAME,
                                        text="Hello from Sherwood"), "our own line")

        # A private message: the conversation with Marian is a contact; chosen,
        # it shows the history and the line writes to her alone.
        other.send("tell", name=self.NAME, text="Meet me at the table")
        program.wait_log(said(fmt("platform.chat_private", name="Marian",
                                  text="Meet me at the table")))
        program.keys("ctrl+2")
        program.wait_log("messages: focus on contacts")
        program.keys("Down")
        self.page_headings(program, fmt("platform.chat_line", name="Marian",
                                        text="Meet me at the table"), "the conversation")
        program.keys("Tab", "Tab")
        program.wait_log("messages: focus on message line")
        program.type_text("On my way")
        program.keys("Return")
        self.wait_received(program, other, lambda m: m.get("t") == "told" and
                           m.get("text") == "On my way", "the tell")

        # Keys typed in the page reach the program through the page's script:
        # Alt+F4 there closes the program (this user wants no question).
        mark = program.line_count()
        program.keys("shift+Tab")
        program.wait_log("messages: focus on conversation", after=mark)
        program.keys("alt+F4")
        program.wait_log("messages: page says quit", after=mark)
        self.assertEqual(program.wait_exit(), 0)

    def wait_cells(self, program, view_key, expected, what):
        """The shown view's list once it reads `expected` (a list of lines)."""
        def find(tree):
            v = shown_view(tree, text(view_key))
            return v if v and texts_of(v, "table cell") == expected else None
        return program.wait_accessible(find, what)

    def test_a_friend_request_is_accepted_from_the_friends_view(self):
        server, program, other = self.casino_with("Marian")
        other.send("friend_request", name=self.NAME)
        program.wait_log(said(fmt("platform.friend_requested", name="Marian")))

        program.keys("ctrl+4")
        self.wait_view(program, "platform.view_friends")
        # The requests section, Enter to its list, Enter for the player's actions.
        program.keys("Down")
        request = fmt("platform.friends_request_in", name="Marian")
        self.wait_cells(program, "platform.view_friends", [request], "the request listed")
        mark = program.line_count()
        program.keys("Return")
        program.keys("Return")
        menu = program.wait_accessible(
            lambda tree: [n for n in walk(tree) if n["role"] == "menu item" and n["showing"] and
                          n["name"] == fmt("platform.friend_accept_menu", name="Marian")] or None,
            "the actions menu\n" + program.log_text()[-1500:])
        self.assertTrue(menu)
        # The menu opens on its first action, "Write to Marian"; the second accepts.
        program.dialog_keys("Down", "Return")
        self.wait_received(program, other, lambda m: m.get("t") == "friend_accepted" and
                           m.get("name") == self.NAME, "the acceptance")
        self.wait_cells(program, "platform.view_friends",
                        [text("platform.friends_requests_none")], "no request left")
        # Up on the first entry of the section choice is the list's edge.
        program.keys("ctrl+4")
        mark = program.line_count()
        program.keys("Up", "Up")
        program.wait_log(said(text("platform.first") + ", " + text("platform.friends_list")),
                         after=mark)
        program.keys("Return", "Return")
        self.wait_cells(program, "platform.view_friends",
                        [fmt("platform.friend_where_casino", name="Marian")], "Marian a friend")

    def test_week_and_all_time_leaderboards(self):
        server, program, other = self.casino_with("Marian")
        # Two finished matches of this week and one of long ago, as the
        # server records them.
        db = sqlite3.connect(os.path.join(server.data, "server.db"))
        ids = dict(db.execute("SELECT name, id FROM accounts").fetchall())
        now = time.time()
        with db:
            db.executemany("INSERT INTO scores VALUES (?, 'archery', ?, ?)",
                           [(ids["Marian"], 120, now - 60), (ids[self.NAME], 90, now - 30),
                            (ids[self.NAME], 150, now - 40 * 86400)])
        db.close()

        def line(rank, name, score, you=False):
            out = fmt("platform.leaderboard_line", rank=rank, name=name, score=score)
            return fmt("platform.leaderboard_you", line=out) if you else out
        program.keys("ctrl+0")
        self.wait_cells(program, "platform.view_leaderboard",
                        [line(1, "Marian", 120), line(2, self.NAME, 90, True)],
                        "this week's leaderboard")
        # Tab to the period, Down to all time.
        program.keys("Tab", "Tab")
        program.keys("Down")
        self.wait_cells(program, "platform.view_leaderboard",
                        [line(1, self.NAME, 150, True), line(2, "Marian", 120)],
                        "the all-time leaderboard")
        # Escape returns to the game view.
        program.keys("Escape")
        program.wait_accessible(
            lambda tree: not shown_view(tree, text("platform.view_leaderboard")) or None,
            "the leaderboard hidden")



class OwnVoiceViewsTest(CasinoSteps, DesktopTestCase):
    """No screen reader: the program's own voice says a side view's controls
    as the focus moves, as a screen reader would."""
    speech_server = "record"
    window_manager = True

    def test_the_leaderboard_is_said_by_our_own_voice(self):
        now = int(time.time())
        games = {"archery": {"highScore": 77, "scores": [{"score": 77, "when": now - 60}]}}
        program = self.start_on_main_menu(games=games)
        at = self.desktop.wait_spoken(text("platform.games"))
        best = fmt("platform.leaderboard_offline_line", rank=1, score=77,
                   when=text("platform.leaderboard_today"))
        combo = text("platform.role_combo_box")
        steps = [
            ("ctrl+0", [text("platform.view_leaderboard"),
                        ", ".join([text("platform.leaderboard_mode"), combo,
                                   text("platform.leaderboard_mode_offline")])]),
            # A new entry is said; offline, the online mode is said by its notice.
            ("Up", [text("platform.leaderboard_not_connected")]),
            ("Down", [text("platform.leaderboard_mode_offline")]),
            ("Tab", [", ".join([text("platform.leaderboard_game"), combo,
                                text("archery.name")])]),
            # GTK would take Right out of the view: it stays and says the entry.
            ("Right", [text("archery.name")]),
            ("Tab", [", ".join([text("platform.leaderboard_period"), combo,
                                text("platform.leaderboard_week")])]),
            ("Down", [text("platform.leaderboard_all")]),
            ("Tab", [", ".join([text("platform.leaderboard_list"), text("platform.role_list"),
                                best])]),
            ("Down", [text("platform.last") + ", " + best]),
        ]
        for key, lines in steps:
            program.keys(key)
            for line in lines:
                at = self.desktop.wait_spoken(line, after=at)

    def test_the_voice_view_is_said_whole(self):
        program = self.start_on_main_menu()
        self.desktop.wait_spoken(text("platform.games"))
        at = len(self.desktop.spoken())
        program.keys("ctrl+3")
        # The list's first line, selected as the focus lands, comes with the
        # list's name and kind, not over them.
        expected = [text("platform.view_voice"),
                    ", ".join([text("platform.voice_people"), text("platform.role_list"),
                               text("platform.voice_not_connected")])]
        self.desktop.wait_spoken(expected[-1], after=at)
        self.assertEqual(self.desktop.spoken_texts(at), expected)
        # The list is the view's one control: Tab stays on it and says it again.
        program.keys("Tab")
        self.desktop.wait_spoken(expected[-1], after=at + len(expected))
        self.assertEqual(self.desktop.spoken_texts(at), expected + expected[-1:])

    def test_each_change_in_the_voice_view_is_said(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        self.into_casino(program)
        at = len(self.desktop.spoken())
        for key, line in (("Down", text("platform.table_create")),
                          ("Return", text("platform.table_choose_game")),
                          ("Return", text("platform.table_start"))):
            program.keys(key)
            at = self.desktop.wait_spoken(line, after=at)
        me = fmt("platform.voice_me", name=self.NAME, mic=text("platform.voice_mic_closed"))

        def mic(n):
            return ", ".join([me, text("platform.voice_param_mic_volume"),
                              fmt("platform.voice_percent", n=n)])

        def everybody(n):
            return ", ".join([text("platform.voice_all"), text("platform.voice_param_volume"),
                              fmt("platform.voice_percent", n=n)])

        # The line's new text after each key, with or without a screen reader
        # (Orca does not read a list entry whose text changes).
        steps = [
            ("ctrl+3", ", ".join([text("platform.voice_people"), text("platform.role_list"),
                                  everybody(100)])),
            ("Down", mic(100)),
            ("Right", ", ".join([me, text("platform.voice_param_monitor"),
                                 text("platform.voice_no")])),
            ("Left", mic(100)),
            ("shift+Up", mic(105)),
            ("Up", everybody(100)),
            ("shift+Down", everybody(95)),
        ]
        for key, line in steps:
            program.keys(key)
            at = self.desktop.wait_spoken(line, after=at)

    def test_the_friends_actions_are_said_by_our_own_voice(self):
        server, program, other = self.casino_with("Marian")
        other.send("friend_request", name=self.NAME)
        program.wait_log(said(fmt("platform.friend_requested", name="Marian")))
        at = len(self.desktop.spoken())
        program.keys("ctrl+4")
        section = ", ".join([text("platform.friends_section"), text("platform.role_combo_box")])
        at = self.desktop.wait_spoken(section + ", " + text("platform.friends_list"), after=at)
        people = ", ".join([text("platform.friends_people"), text("platform.role_list")])
        friend = people + ", " + fmt("platform.friend_where_casino", name="Marian")
        menu = text("platform.role_menu") + ", " + fmt("platform.friend_message_menu", name="Marian")
        remove = fmt("platform.friend_remove_menu", name="Marian")
        question = ", ".join([text("platform.view_friends"), text("platform.role_dialog"),
                              fmt("platform.friend_remove_confirm", name="Marian")])
        # The request's actions: the menu is said as it opens and as it moves.
        program.keys("Down")
        at = self.desktop.wait_spoken(text("platform.friends_requests"), after=at)
        steps = [
            (program.keys, "Return", [people + ", " + fmt("platform.friends_request_in",
                                                          name="Marian")]),
            (program.keys, "Return", [menu]),
            (program.dialog_keys, "Down", [fmt("platform.friend_accept_menu", name="Marian")]),
            (program.dialog_keys, "Return", [fmt("platform.friend_accepted", name="Marian")]),
            # A menu closed, a dialog left, a question answered No: each time
            # the list is said again, where no focus event says it.
            (program.keys, "ctrl+4", [section + ", " + text("platform.friends_requests")]),
            (program.keys, "Up", [text("platform.friends_list")]),
            (program.keys, "Up", [text("platform.first") + ", " + text("platform.friends_list")]),
            (program.keys, "Return", [friend]),
            (program.keys, "Return", [menu]),
            (program.dialog_keys, "Escape", [friend]),
            (program.keys, "Return", [menu]),
            (program.dialog_keys, "Return", [", ".join([
                fmt("platform.friend_message_menu", name="Marian"), text("platform.role_dialog")])]),
            (program.dialog_keys, "Escape", [friend]),
            (program.keys, "Return", [menu]),
            (program.dialog_keys, "Down", [remove]),
            (program.dialog_keys, "Return", [question]),
            (program.dialog_keys, "Return", [friend]),
        ]
        for press, key, lines in steps:
            press(key)
            for line in lines:
                at = self.desktop.wait_spoken(line, after=at)

    def test_the_conversation_is_read_line_by_line(self):
        server, program, other = self.casino_with("Marian")
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded")
        last = text("platform.last") + ", "
        page = ", ".join([text("platform.messages_conversation"), text("platform.role_document")])
        empty = text("platform.casino_no_messages")

        def walk_page(steps):
            start = at = len(self.desktop.spoken())
            for key, expected in steps:
                program.keys(key)
                for line in expected:
                    at = self.desktop.wait_spoken(line, after=at)
            # Each line once, nothing cut in between.
            self.assertEqual(self.desktop.spoken_texts(start), [l for _, ls in steps for l in ls])

        # No message yet: the page's one line says so.
        walk_page([("Tab", [page, empty]), ("Down", [last + empty])])

        words = ["Good morning", "Archery at noon", "Bring arrows"]
        lines = [fmt("platform.chat_line", name="Marian", text=t) for t in words]
        for t in words:
            other.send("say", text=t)
        self.desktop.wait_spoken(lines[-1])
        walk_page([
            # The page was replaced: the reading starts again at the top.
            ("Down", [lines[0]]),
            ("Down", [lines[1]]),
            ("Down", [lines[2]]),
            ("Down", [last + lines[2]]),
            ("Up", [lines[1]]),
            # H and Shift+H go from author's heading to author's heading.
            ("h", [lines[2]]),
            ("h", [last + lines[2]]),
            ("shift+h", [lines[1]]),
            # Out of the page and back: the reading place is kept.
            ("Tab", [", ".join([text("platform.messages_write"), text("platform.role_edit"),
                                text("platform.blank")])]),
            ("shift+Tab", [page, lines[1]]),
        ])
        # The keys stayed in the page.
        self.assertNotIn("input: action", program.log_text().split("messages: page loaded")[-1])

        # The message line says what is typed; the line sent is not said as
        # taken out when the field empties.
        write = ", ".join([text("platform.messages_write"), text("platform.role_edit"),
                           text("platform.blank")])
        # Up and Down keep the focus in the field (GTK would hand it to the
        # game view behind) and say its text.
        walk_page([("Tab", [write]), ("H", ["H"]), ("i", ["i"]), ("BackSpace", ["i"]),
                   ("o", ["o"]), ("Up", ["Ho"]), ("Down", ["Ho"])])
        at = len(self.desktop.spoken())
        program.keys("Return")
        other.wait_for("said", text="Ho")
        time.sleep(1.0)
        self.assertNotIn("Ho", self.desktop.spoken_texts(at))
        self.assertNotIn("input: action", program.log_text().split("messages: page loaded")[-1])

    def test_the_conversation_entered_again_keeps_its_keys(self):
        server, program, other = self.casino_with("Marian")
        words = ["Good morning", "Archery at noon"]
        lines = [fmt("platform.chat_line", name="Marian", text=t) for t in words]
        for t in words:
            other.send("say", text=t)
        self.desktop.wait_spoken(lines[-1])
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded")
        at = len(self.desktop.spoken())
        program.keys("Tab")
        at = self.desktop.wait_spoken(lines[0], after=at)

        def game_view(tree):
            # The frame's own focusable panel: the hidden game view.
            for n in walk(window(tree)):
                if n["role"] == "panel" and n["focusable"] and n["name"] == "Quellbeck":
                    return n
            return None

        def slip():
            # What GTK does with a key no control takes: the focus lands on
            # the frame, behind the view.
            program.focus_accessible(program.wait_accessible(game_view, "the game view"))

        # Not yet a route here: into a page made anew (away from the view
        # until "messages: page released", then Control+2, Shift+Tab, Tab),
        # an arrow pressed just after the page has loaded is often lost; the
        # program's fault is still to be found.
        # Back into the page round the view by Tab, from the contacts' own
        # key, and with the focus slipped out to the game view behind: the
        # reading place is said, the arrow moves it, and no key leaves the
        # page, for the hidden game view (Space there would choose its menu's
        # line) or for the view around it: only the slipped key is stray.
        last = text("platform.last") + ", " + lines[1]
        for route, place, key, reached, then, strays in [
                (("Tab", "Tab", "Tab"), lines[0], "Down", lines[1], last, 0),
                (("ctrl+2", "Tab"), lines[1], "Up", lines[0], lines[1], 0),
                ((slip, "space"), lines[1], "Up", lines[0], lines[1], 1)]:
            mark = program.line_count()
            for step in route:
                step() if callable(step) else program.keys(step)
            program.wait_log("messages: focus on conversation", after=mark)
            at = self.desktop.wait_spoken(place, after=at)
            program.keys(key)
            at = self.desktop.wait_spoken(reached, after=at)
            program.keys("space", "Down")
            at = self.desktop.wait_spoken(then, after=at)
            log = "\n".join(program.log_lines()[mark:])
            self.assertNotIn("input: action", log.split("messages: open")[-1])
            self.assertEqual(log.count("keys: stray key"), strays, log)
        self.assertIsNone(program.proc.poll())


    def test_the_page_left_and_entered_by_the_view_keys_keeps_its_keys(self):
        server, program, other = self.casino_with("Marian")
        words = ["Good morning", "Archery at noon"]
        lines = [fmt("platform.chat_line", name="Marian", text=t) for t in words]
        for t in words:
            other.send("say", text=t)
        at = self.desktop.wait_spoken(lines[-1])
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded")
        program.keys("Tab")
        at = self.desktop.wait_spoken(lines[0], after=at)
        # Out by Control+1 from the page and in again by Control+2, time
        # after time: the game view is named, the page says its reading
        # place, and the arrow moves it; no key is left behind in the hidden
        # page, whose unused keys the game view would get.
        for key, reached in (("Down", lines[1]), ("Up", lines[0]), ("Down", lines[1]),
                             ("Up", lines[0])):
            mark = program.line_count()
            program.keys("ctrl+1")
            at = self.desktop.wait_spoken(text("platform.view_game"), after=at)
            program.keys("ctrl+2")
            program.wait_log("messages: page says enter:", after=mark)
            program.keys(key)
            at = self.desktop.wait_spoken(reached, after=at)
            self.assertNotRegex("\n".join(program.log_lines()[mark:]), r"input: action [12] ")

    def test_keys_the_page_answers_late_never_reach_the_game_view(self):
        server, program, other = self.casino_with("Marian")
        words = ["Good morning", "Archery at noon"]
        for t in words:
            other.send("say", text=t)
        self.desktop.wait_spoken(fmt("platform.chat_line", name="Marian", text=words[-1]))
        # Into the page and out again before its engine has loaded it: the
        # engine hands back each key its page did not use once the page has
        # read it, here the Control of Control+1, after the focus went back
        # to the game view.
        mark = program.line_count()
        program.keys("ctrl+2", "Tab", "Down", "Down", "ctrl+1")
        program.wait_log("messages: page loaded", after=mark)
        # Back in: the page's word on the focus comes after all of those.
        back = program.line_count()
        program.keys("ctrl+2")
        end, _ = program.wait_log("messages: page says enter:", after=back)
        # The game view had the Control of each Control+2, pressed there,
        # and the one of Control+1 let go there, and nothing else.
        lines = program.log_lines()

        def actions(first, last):
            return re.findall(r"input: action (\d+ \w+)$", "\n".join(lines[first:last]), re.M)
        log = "\n".join(lines[mark:end])
        self.assertEqual(actions(mark, back), ["12 down", "12 up"], log)
        self.assertEqual(actions(back, end), ["12 down"], log)
        self.assertNotIn("keys: stray key", log)


class HeardViewsTest(CasinoSteps, DesktopTestCase):
    """A side view as a blind user hears it through Debian's Orca."""
    speech_server = "record"
    window_manager = True
    screen_reader = True

    def wait_heard(self, line, after, whole=True):
        """The index past the first message from `after` on that is `line`
        (Orca ends a value with a full stop: "This week."), or with
        `whole` false that begins with it; fails when none comes."""
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            spoken = self.desktop.spoken_texts()
            for i in range(after, len(spoken)):
                if heard([spoken[i]], line) or heard([spoken[i].rstrip(".")], line) or (
                        not whole and spoken[i].startswith(line)):
                    return i + 1
            self.assertLess(time.monotonic(), deadline, "%r in %r" % (line, spoken[after:]))
            time.sleep(0.1)

    def test_back_from_a_menu_orca_names_the_view_not_the_game(self):
        server, program, other = self.casino_with("Marian")
        orca = Orca(self.desktop)
        self.addCleanup(orca.stop)
        at = len(self.desktop.spoken())
        program.keys("ctrl+4")
        at = self.wait_heard(text("platform.friends_list"), at)
        # The players in the casino, Marian's actions, and the menu closed:
        # Orca names the way back to the list, the program's window and the
        # view, and not the game's last line ("Tables (0)").
        program.keys("Down", "Down")
        at = self.wait_heard(text("platform.friends_present"), at)
        program.keys("Return")
        at = self.wait_heard("Marian, " + text("platform.friend_status_none"), at)
        program.keys("Return")
        at = self.wait_heard(fmt("platform.friend_message_menu", name="Marian"), at)
        program.dialog_keys("Escape")
        self.wait_heard("Quellbeck panel", at)
        spoken = self.desktop.spoken_texts(at)
        self.assertFalse([t for t in spoken if t.endswith(" panel.") and
                          text("platform.view_friends") not in t and "Quellbeck" not in t], spoken)

    def test_the_conversation_is_heard_as_the_focus_enters_it(self):
        server, program, other = self.casino_with("Marian")
        words = ["Good morning", "Archery at noon", "Bring arrows"]
        lines = [fmt("platform.chat_line", name="Marian", text=t) for t in words]
        for t in words:
            other.send("say", text=t)
        program.wait_log(said(lines[-1]))
        orca = Orca(self.desktop)
        self.addCleanup(orca.stop)
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded")
        # Tab into the page: its name and role, then its first line; then
        # Orca browses it (arrows by line, H by heading).
        name = text("platform.messages_conversation")
        start = at = len(self.desktop.spoken())
        for key, line, whole in [("Tab", name + " ", False), (None, lines[0], True),
                                 ("Down", lines[1], True), ("h", lines[2], True),
                                 ("Up", lines[1], True)]:
            if key:
                program.keys(key)
            at = self.wait_heard(line, at, whole)
        spoken = self.desktop.spoken_texts(start)
        self.assertFalse([t for t in spoken if "grayed" in t], spoken)

    def test_a_key_slipped_to_the_game_view_returns_to_the_page(self):
        server, program, other = self.casino_with("Marian")
        orca = Orca(self.desktop)
        self.addCleanup(orca.stop)
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded")
        name = text("platform.messages_conversation")
        at = len(self.desktop.spoken())
        program.keys("Tab")
        at = self.wait_heard(name + " ", at, whole=False)
        # The focus left on the frame behind the view, as GTK leaves it
        # after a key no control takes: Space goes back to the page, which
        # Orca says, and never chooses the hidden game view's line.
        games = [n for n in walk(window(program.accessible_tree()))
                 if n["role"] == "panel" and n["focusable"] and n["name"] == "Quellbeck"]
        self.assertEqual(len(games), 1)
        mark = program.line_count()
        program.focus_accessible(games[0])
        program.keys("space")
        program.wait_log("messages: focus on conversation", after=mark)
        self.wait_heard(name + " ", at, whole=False)
        self.assertNotIn("input: action", "\n".join(program.log_lines()[mark:]))

    def test_the_views_are_heard_control_by_control(self):
        now = int(time.time())
        games = {"archery": {"highScore": 77, "scores": [{"score": 77, "when": now - 60}]}}
        program = self.start_on_main_menu(games=games)
        orca = Orca(self.desktop)
        self.addCleanup(orca.stop)
        self.desktop.wait_spoken(text("platform.games"))
        best = fmt("platform.leaderboard_offline_line", rank=1, score=77,
                   when=text("platform.leaderboard_today"))
        steps = [
            ("ctrl+0", [text("platform.view_leaderboard"), text("platform.leaderboard_mode"),
                        text("platform.leaderboard_mode_offline")]),
            ("Tab", [text("platform.leaderboard_game"), text("archery.name")]),
            ("Tab", [text("platform.leaderboard_period"), text("platform.leaderboard_week")]),
            ("Tab", [text("platform.leaderboard_list"), best]),
            # The list's edge: the program's sound and line.
            ("Down", [text("platform.last") + ", " + best]),
            ("Escape", [text("platform.view_game")]),
            # A view of one control: Tab keeps the focus, which Orca does not
            # hear of, so the program says the control again.
            ("ctrl+3", [text("platform.view_voice"), text("platform.voice_not_connected")]),
            ("Tab", [", ".join([text("platform.voice_people"), text("platform.role_list"),
                                text("platform.voice_not_connected")])]),
            # The radio leaves for the game view; back from the dialog, Orca
            # names the game view after its line again.
            ("ctrl+p", [text("platform.stream_window") + " "]),
            ("dialog Escape", [text("platform.games") + " panel"]),
        ]
        at = len(self.desktop.spoken())
        for key, lines in steps:
            if key.startswith("dialog "):
                program.dialog_keys(key.split()[1])
            else:
                program.keys(key)
            for line in lines:
                # A line ending in a blank is the start of what Orca says.
                at = self.wait_heard(line, at, whole=not line.endswith(" "))
        spoken = self.desktop.spoken_texts()
        self.assertEqual(heard(spoken, text("platform.last") + ", " + best), 1, spoken)


if __name__ == "__main__":
    unittest.main()
