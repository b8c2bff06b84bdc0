"""The side views of the real program under Xvfb: each opened by its key and
read through AT-SPI as a screen reader reads them; chat, friends and the
leaderboards against the repository's game server."""

import json
import os
import sqlite3
import time
import unittest

from harness import STEP_TIMEOUT, GameServer, walk
from test_program import SEASONED, CasinoTest, DesktopTestCase, ScriptedPlayer, fmt, said, text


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


class ViewsTest(DesktopTestCase):
    NAME = CasinoTest.NAME
    PASSWORD = CasinoTest.PASSWORD
    register = CasinoTest.register
    open_casino = CasinoTest.open_casino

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
            controls = named(view, role, label)
            self.assertTrue(controls, (label, role, json.dumps(view)[:4000]))

    def into_casino(self, program):
        self.register(program)
        mark = program.line_count()
        program.keys("Down", "Return")
        program.wait_log(said(fmt("platform.casino_title", name=self.NAME, n=1)), after=mark)

    def test_each_view_key_opens_a_named_view(self):
        now = int(time.time())
        games = {"archery": {"highScore": 77, "scores": [{"score": 77, "when": now - 60},
                                                         {"score": 40, "when": 86400 * 3}]}}
        program = self.start_on_main_menu(games=games, extra_env={"UBSAN_OPTIONS": "print_stacktrace=1"})
        program.keys("ctrl+2")
        view = self.wait_view(program, "platform.view_messages")
        self.check_controls(view, [text("platform.messages_contacts"),
                                   text("platform.messages_write")], ["combo box", "text"])
        self.wait_title(program, text("platform.view_messages"))
        program.wait_log(r"messages: page loaded")

        program.keys("ctrl+3")
        view = self.wait_view(program, "platform.view_voice")
        self.assertTrue(texts_of(view, "table cell") or texts_of(view, "list item"),
                        json.dumps(view)[:3000])

        program.keys("ctrl+4")
        view = self.wait_view(program, "platform.view_friends")
        self.check_controls(view, [text("platform.friends_section")], ["combo box"])
        self.assertIn(text("platform.friends_not_connected"), texts_of(view, "table cell"))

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
                                   text("platform.leaderboard_period")],
                            ["combo box"] * 3)
        self.assertFalse([t for t in texts_of(view, "table cell") if t.startswith(old)])
        self.wait_title(program, text("platform.view_leaderboard"))

        # Control+1 goes back to the game view, which hears its keys again.
        program.keys("ctrl+1")
        program.wait_accessible(
            lambda tree: not shown_view(tree, text("platform.view_leaderboard")) or None,
            "the leaderboard hidden")
        mark = program.line_count()
        program.keys("Down")
        program.wait_log(said(text("platform.online")),
                         after=mark)


if __name__ == "__main__":
    unittest.main()
