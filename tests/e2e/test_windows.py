"""The Windows program under Wine: keys in by xdotool, what it says read from
its debug log (no screen reader runs, so every line is its own)."""

import time
import unittest

from harness import Desktop, Program
from test_program import SEASONED, fmt, said, text

MAIN_MENU = ["platform.games", "platform.online", "platform.settings", "latency.title",
             "platform.quit"]


class WindowsProgramTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(wine=True)
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()
        self.desktop.close()

    def start(self, **kw):
        program = Program(self.desktop, **kw)
        self.programs.append(program)
        program.wait_window()
        return program

    def test_welcome_and_every_main_menu_line_are_heard(self):
        program = self.start()
        for key in ("platform.welcome", "platform.headphones", "platform.menu_help"):
            program.wait_log(said(text(key)))
        # The main menu takes over by itself once the greeting is said.
        program.wait_log(said(text("platform.main_menu")))
        program.wait_log(said(text(MAIN_MENU[0])))
        self.assertTrue(program.read_json("settings.json")["firstRunDone"])

        # Down reads every line to the last, Up comes back, each key heard.
        for key in MAIN_MENU[1:]:
            mark = program.line_count()
            program.keys("Down")
            program.wait_log(r"input: action 2 down", after=mark)
            program.wait_log(said(text(key)), after=mark)
        for key in reversed(MAIN_MENU[:-1]):
            mark = program.line_count()
            program.keys("Up")
            program.wait_log(r"input: action 1 down", after=mark)
            program.wait_log(said(text(key)), after=mark)

    def test_escape_asks_and_yes_ends_the_program(self):
        program = self.start(settings=dict(SEASONED, confirmQuit=True))
        # A second start goes from the welcome to the main menu by itself.
        program.wait_log(said(text("platform.welcome")))
        program.wait_log(said(text("platform.games")))
        mark = program.line_count()
        program.keys("Escape")
        program.wait_log(said(text("platform.quit_confirm")), after=mark)
        program.wait_log(said(text("platform.no")), after=mark)
        program.keys("Up")
        program.wait_log(said(text("platform.yes")), after=mark)
        program.keys("Return")
        self.assertEqual(program.wait_exit(), 0)

    def test_close_question_no_keeps_running_and_yes_closes(self):
        program = self.start(settings=dict(SEASONED, confirmQuit=True))
        program.wait_log(said(text("platform.games")))
        program.keys("alt+F4")
        # No, the default: the main menu says where the user is again.
        program.focus_dialog(text("platform.close_title"))
        mark = program.line_count()
        program.dialog_keys("Return")
        program.wait_log(said(text("platform.games")), after=mark)
        mark = program.line_count()
        program.keys("Down")
        program.wait_log(said(text("platform.online")), after=mark)
        self.assertIsNone(program.proc.poll())
        # Yes is before No.
        program.keys("alt+F4")
        program.focus_dialog(text("platform.close_title"))
        program.dialog_keys("shift+Tab", "Return")
        program.wait_log(r"close: confirmed$")
        self.assertEqual(program.wait_exit(), 0)

    def test_settings_dialog_saves_what_is_changed_in_it(self):
        program = self.start(settings=SEASONED)
        program.wait_log(said(text("platform.games")))
        program.keys("Down", "Down", "Return")
        program.focus_dialog(text("platform.settings"))
        # The language choice has the focus; next comes the quit question.
        mark = program.line_count()
        program.dialog_keys("Tab", "space", "Return")
        # Back in the menu, which says where the user is.
        program.wait_log(said(text("platform.settings")), after=mark)
        self.assertTrue(program.read_json("settings.json")["confirmQuit"])

    def test_offline_archery_starts_and_an_arrow_flies(self):
        program = self.start(settings=SEASONED, games={"archery": {"tutorialDone": True}})
        program.wait_log(said(text("platform.games")))
        mark = program.line_count()
        program.keys("Return")  # games
        program.wait_log(r"screens: push, depth 2", after=mark)
        program.keys("Return")  # archery
        program.wait_log(r"screens: push, depth 3", after=mark)
        program.keys("Return")  # new game
        program.wait_log(r"archery: start, mode 0", after=mark)
        program.wait_log(said(text("archery.welcome")), after=mark)
        program.keys("space")  # the welcome is skipped: the first round begins
        program.wait_log(said(fmt("archery.round", n=1)), after=mark)
        mark = program.line_count()
        # Held past the whole draw (its sound, at most some 2 s), then let go
        # while aiming: the arrow flies.
        program.key_down("space")
        time.sleep(3.5)
        program.key_up("space")
        program.wait_log(said(fmt("archery.arrows_left", n=2)), after=mark)

    def test_side_views_open_by_their_keys_and_control_1_comes_back(self):
        program = self.start(settings=SEASONED)
        program.wait_log(said(text("platform.games")))
        mark = program.line_count()
        program.keys("ctrl+2")
        program.wait_log(r"messages: open$", after=mark)
        # No web engine on Windows yet: the view says so and works without it.
        program.wait_log(said(text("platform.messages_no_page")), after=mark)
        for key, opened in (("ctrl+3", r"voice: tab open$"), ("ctrl+4", r"friends: tab open$"),
                            ("ctrl+0", r"leaderboard: open$")):
            program.desktop.xdotool("key", key)
            program.wait_log(opened, after=mark)
        # Control+1 gives the game view the keys again, with no help from here.
        mark = program.line_count()
        program.desktop.xdotool("key", "--delay", "200", "ctrl+1", "Down")
        program.wait_log(said(text("platform.online")), after=mark)


if __name__ == "__main__":
    unittest.main()
