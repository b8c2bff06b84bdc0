"""The real program under Xvfb: start, speech, keys, dialogs, closing, the
accessible side and the picture. Each test starts its own X server, session
bus, accessibility bus and program in a temporary data folder."""

import json
import os
import re
import resource
import subprocess
import tempfile
import time
import unittest

from harness import (Desktop, GameServer, HarnessError, IcecastServer, Orca, Program, _wait_for,
                     close_to, dotted, find, heard, walk, STEP_TIMEOUT)

# Settings of a user who has been here before and wants no questions.
SEASONED = {"firstRunDone": True, "confirmQuit": False, "maximize": False}

# Colours of the picture.
BACKGROUND = (18, 20, 26)
LINES_BOX = (10, 11, 14)
SELECTED_BOX = (255, 194, 41)
ITEM_BOX = (32, 35, 42)
AIM = (0, 230, 76)
RINGS = {1: (255, 214, 0), 3: (220, 40, 40), 5: (30, 110, 230), 7: (0, 0, 0), 9: (255, 255, 255)}

LANG = {}


def text(key, code="en"):
    """A text of Lang/<code>.txt, e.g. text("platform.games")."""
    table = LANG.setdefault(code, {})
    if not table:
        section = ""
        with open(os.path.join(os.environ["QBK_SOURCE_DIR"], "Lang", code + ".txt"),
                  encoding="utf-8") as f:
            for raw in f:
                line = raw.strip()
                if not line or line.startswith("#"):
                    continue
                if line.startswith("[") and line.endswith("]"):
                    section = line[1:-1]
                elif "=" in line:
                    k, v = line.split("=", 1)
                    table[section + "." + k.strip()] = v.strip()
    return table[key]


def fmt(key, _lang="en", **args):
    """The text of `key` (English unless told) with its placeholders filled."""
    import re
    out = re.sub(r"\{(\w+):([^|}]*)\|([^}]*)\}",
                 lambda m: m.group(2) if args[m.group(1)] == 1 else m.group(3),
                 text(key, _lang))
    for name, value in args.items():
        out = out.replace("{%s}" % name, str(value))
    return out


def said(line_text):
    """A log pattern for a line given to the speech output."""
    import re
    return r"speech: (say \([a-z ]+\) |line \(said by the reader\) )" + re.escape(line_text) + "$"


def settings_dialog(tree):
    """The settings dialog's window."""
    for n in tree["children"]:
        if n["name"] == text("platform.settings") and n["role"] == "dialog":
            return n
    return None


def check_labels(test, dialog):
    """Every control a screen reader lands on has a name; labelled controls
    are tied to their own label only, and a check box or button to its own
    text, never to a neighbour's label."""
    for n in walk(dialog):
        if n["role"] in ("slider", "combo box", "check box", "push button", "text",
                         "password text", "page tab"):
            test.assertNotEqual(n["name"], "", json.dumps(n)[:400])
        if n["role"] in ("slider", "combo box", "text", "password text", "check box",
                         "push button"):
            test.assertIn(n["labelled_by"], ([], [n["name"]]), json.dumps(n)[:400])


class DesktopTestCase(unittest.TestCase):
    """A desktop per test, the programs it started, and the checks at the end."""
    speech_server = True
    window_manager = False
    screen_reader = False
    keyboard = None

    def setUp(self):
        self.desktop = Desktop(speech=self.speech_server, window_manager=self.window_manager,
                               screen_reader=self.screen_reader, keyboard=self.keyboard)
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()
            errors = [line for line in program.stderr_text().splitlines()
                      if "Sanitizer" in line or "runtime error:" in line]
            self.assertEqual(errors, [], program.stderr_text()[-6000:])
        self.desktop.close()

    def start(self, **kw):
        program = Program(self.desktop, **kw)
        self.programs.append(program)
        program.wait_window()
        return program

    def start_on_main_menu(self, settings=SEASONED, lang="en", **kw):
        settings = dict(settings)
        if lang != "en":
            settings["language"] = lang
        program = self.start(settings=settings, **kw)
        # Any key skips the greeting; the main menu then says its first line.
        program.wait_log(said(text("platform.welcome", lang)))
        mark = program.line_count()
        program.keys("space")
        # Judged from what the key itself did: the greeting may end by itself
        # on either side of it.
        key, _ = program.wait_log(r"input: action \d+ down", after=mark)
        games, _ = program.wait_log(said(text("platform.games", lang)), after=key)
        if any("screens: push, depth 2" in l for l in program.log_lines()[key:games]):
            # The greeting had ended by itself: the key opened the games menu.
            mark = program.line_count()
            program.keys("Escape")
            program.wait_log(said(text("platform.games", lang)), after=mark)
        return program

    def wait_title(self, program, expected):
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            title = self.desktop.xdotool("getwindowname", program.window).strip()
            if title == expected:
                return
            self.assertLess(time.monotonic(), deadline, "window title %r" % title)
            time.sleep(0.1)



class ProgramTest(DesktopTestCase):
    # ---- start, speech and keys

    def test_first_start_greets_then_keys_move_the_menu(self):
        program = self.start()
        program.wait_log(said(text("platform.welcome")))
        program.wait_log(said(text("platform.headphones")))
        program.wait_log(said(text("platform.menu_help")))
        # The main menu takes over by itself once the greeting is said.
        program.wait_log(said(text("platform.games")))
        self.assertTrue(program.read_json("settings.json")["firstRunDone"])
        self.assertRegex(program.log_text(), r"(?m)^ *[0-9.]+ \[[0-9a-f]{4}\] audio: ")
        with open(program.path("audio.txt")) as f:
            self.assertTrue(f.read().endswith("\n"))

        mark = program.line_count()
        program.keys("Down")
        program.wait_log(r"input: action 2 down", after=mark)
        program.wait_log(said(text("platform.online")), after=mark)
        program.keys("Down")
        program.wait_log(said(text("platform.settings")), after=mark)
        mark = program.line_count()
        program.keys("Home")
        program.wait_log(said(text("platform.games")), after=mark)

        # The Control key alone silences; right Shift is told from left Shift.
        mark = program.line_count()
        program.keys("Control_L")
        program.wait_log(r"input: action 12 down", after=mark)
        program.keys("Shift_R", "Shift_L")
        program.wait_log(r"input: action 14 down", after=mark)
        program.wait_log(r"input: action 13 down", after=mark)

        # Control+1 names the game view and says where the user is; the side
        # views' hot keys do nothing yet.
        mark = program.line_count()
        program.keys("ctrl+1")
        program.wait_log(said(text("platform.view_game")), after=mark)
        program.wait_log(said(text("platform.games")), after=mark)

        # Enter opens the games menu. Menus name themselves in the picture,
        # not in the window title, which stays the product's name.
        mark = program.line_count()
        program.keys("Return")
        program.wait_log(r"screens: push, depth 2", after=mark)
        self.wait_title(program, "Quellbeck")
        mark = program.line_count()
        program.keys("Escape")
        program.wait_log(r"screens: pop, depth 2", after=mark)

    def test_a_key_that_answers_during_the_greeting_still_leads_to_the_menu(self):
        program = self.start(settings=dict(SEASONED))
        program.wait_log(said(text("platform.welcome")))
        mark = program.line_count()
        program.keys("F5")
        program.wait_log(said(text("platform.mixer_notifications") + ", 100 %"), after=mark)
        # The step that moves on to the main menu ran, before the key or after
        # its answer (the test's voice is quick), and the menu takes keys.
        program.wait_log(r"speech: then$")
        mark = program.line_count()
        program.keys("Down")
        program.wait_log(said(text("platform.online")), after=mark)

    def test_second_start_skips_the_menu_help(self):
        program = self.start(settings={"firstRunDone": True, "maximize": False})
        program.wait_log(said(text("platform.games")))
        self.assertNotRegex(program.log_text(), said(text("platform.menu_help")).rstrip("$"))

    def test_a_second_copy_on_the_same_folder_ends_and_the_first_says_so(self):
        first = self.start_on_main_menu()
        mark = first.line_count()
        second = subprocess.run([first.proc.args[0]], env=first.env, timeout=STEP_TIMEOUT,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = second.stdout.decode(errors="replace")
        self.assertNotIn("Sanitizer", output)
        self.assertNotIn("runtime error:", output)
        first.wait_log(r"start: a second copy was started", after=mark)
        first.wait_log(said(text("platform.already_running")), after=mark)
        # The second copy did not truncate the first one's log.
        self.assertGreater(first.line_count(), mark)
        self.assertIsNone(first.proc.poll())

    def test_a_damaged_games_file_is_kept_and_the_user_told(self):
        data = tempfile.mkdtemp(prefix="data-", dir=self.desktop.tmp)
        with open(os.path.join(data, "games.json"), "w") as f:
            f.write('{"archery": {"highScore": 120, "progress"')
        program = self.start(settings=SEASONED, data_dir=data)
        program.wait_log(r"games: games.json is not JSON, kept as games.json.damaged")
        program.wait_log(said(text("platform.games_damaged")))
        with open(program.path("games.json.damaged")) as f:
            self.assertIn('"highScore": 120', f.read())

    def test_installed_program_finds_its_files(self):
        # cmake --install puts the program, Lang/ and Sounds/ together, with a
        # link in games/; the program finds its files through the link.
        prefix = os.path.join(self.desktop.tmp, "prefix")
        out = subprocess.run(["cmake", "--install", os.environ["QBK_BUILD_DIR"], "--prefix", prefix],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        folder = os.path.join(prefix, "lib", "quellbeck")
        self.assertTrue(os.path.isfile(os.path.join(folder, "Lang", "fr.txt")))
        self.assertTrue(os.path.isfile(os.path.join(folder, "Sounds", "Menus", "edge.flac")))
        link = os.path.join(prefix, "games", "quellbeck")
        self.assertEqual(os.path.realpath(link), os.path.join(os.path.realpath(folder), "quellbeck"))
        self.assertFalse(os.path.lexists(os.path.join(prefix, "bin", "quellbeck")))
        program = self.start(settings={"firstRunDone": True, "maximize": False}, program=link)
        program.wait_log(said(text("platform.games")))

    # ---- closing

    def test_escape_on_the_main_menu_quits_without_a_question(self):
        program = self.start_on_main_menu()
        program.keys("Escape")
        self.assertEqual(program.wait_exit(), 0)

    def test_nothing_is_said_after_choosing_to_quit(self):
        program = self.start_on_main_menu(settings=dict(SEASONED, confirmQuit=True))
        program.keys("Escape")
        program.wait_log(said(text("platform.no")))
        program.keys("Up")
        program.wait_log(said(text("platform.yes")))
        mark = program.line_count()
        program.keys("Return")
        self.assertEqual(program.wait_exit(), 0)
        spoken = [line for line in program.log_lines()[mark:]
                  if re.search(r"speech: (say \(|line \(said by the reader\))", line)]
        self.assertEqual(spoken, [])

    def test_alt_f4_closes_without_a_question_when_told_so(self):
        program = self.start_on_main_menu()
        program.keys("alt+F4")
        program.wait_log(r"close: no question \(Settings\)$")
        self.assertEqual(program.wait_exit(), 0)

    def test_close_question_no_keeps_running_and_yes_closes(self):
        settings = dict(SEASONED, confirmQuit=True)
        program = self.start_on_main_menu(settings=settings)
        program.keys("alt+F4")
        program.wait_accessible(
            lambda t: find(t, "push button", text("platform.no")), "the close question")
        # An alert named after its title; the question is text the focus
        # never stops on, and the focus starts on No.
        box = find(program.accessible_tree(), "alert", text("platform.close_title"))
        self.assertIsNotNone(box)
        self.assertTrue(find(box, "push button", text("platform.no"))["focused"])
        self.assertEqual([n["name"] for n in walk(box) if n["focusable"]],
                         [text("platform.yes"), text("platform.no")])
        self.assertIsNotNone(find(box, "label", text("platform.close_confirm")))
        program.keys("Return")  # No is the default
        program.wait_accessible(
            lambda t: find(t, "push button", text("platform.no")) is None, "the box to go")
        mark = program.line_count()
        program.keys("Down")
        program.wait_log(said(text("platform.online")), after=mark)
        self.assertIsNone(program.proc.poll())

        program.keys("alt+F4")
        yes = program.wait_accessible(
            lambda t: find(t, "push button", text("platform.yes")), "the close question")
        program.atspi("press", dotted(yes["path"]))
        program.wait_log(r"close: confirmed$")
        self.assertEqual(program.wait_exit(), 0)

    # ---- the accessible side

    def test_game_view_name_follows_the_menu(self):
        program = self.start_on_main_menu()

        def view_named(name):
            def check(tree):
                return any(n["name"] == name and n["role"] == "panel" for n in walk(tree))
            return check
        program.wait_accessible(view_named(text("platform.games")), "the game view's name")
        # Each change is announced (object:property-change:accessible-name),
        # which is what makes Orca speak the focused view's new name.
        heard = program.listen_names()
        program.keys("Down")
        program.wait_accessible(view_named(text("platform.online")), "the name to follow")
        online = ("panel", text("platform.online"))
        self.assertIn(online, heard(online))

    # ---- the settings dialog

    def test_settings_dialog_names_its_controls_and_saves_a_volume(self):
        program = self.start_on_main_menu()
        program.keys("Down", "Down", "Return")
        program.wait_accessible(settings_dialog, "the settings dialog")
        program.focus_dialog(text("platform.settings"))
        # The language choice starts with the focus. GTK's combo box gives the
        # focus to an inner button that AT-SPI does not show, so look one Tab
        # further: the next control is the quit question's check box.
        program.desktop.xdotool("key", "Tab")

        def focused_after_language(tree):
            d = settings_dialog(tree)
            box = d and find(d, "check box", text("platform.confirm_quit"))
            return d if box and box["focused"] else None
        dialog = program.wait_accessible(focused_after_language, "the focus after the language")
        tabs = find(dialog, "page tab list")
        self.assertEqual([c["name"] for c in tabs["children"]],
                         [text("platform.settings_general"), text("platform.settings_audio"),
                          text("platform.settings_privacy")])
        check_labels(self, dialog)
        confirm = find(dialog, "check box", text("platform.confirm_quit"))
        self.assertEqual(confirm["labelled_by"], [text("platform.confirm_quit")])
        sliders = [n for n in walk(dialog) if n["role"] == "slider"]
        self.assertEqual([s["name"] for s in sliders], [
            text("platform.effects_volume"), text("platform.notifications_volume"),
            text("platform.music_volume"), text("platform.stream_volume"),
            text("platform.voice_chat_volume"), text("platform.mic_volume")])
        self.assertEqual([s["max"] for s in sliders], [100, 100, 100, 100, 200, 200])
        for s in sliders:
            self.assertIn(s["name"], s["labelled_by"])
        self.assertIsNotNone(find(dialog, "combo box", text("platform.language")))
        offline = find(dialog, "text", text("platform.settings_privacy"))
        self.assertIsNotNone(offline)

        # Effects volume: Page Down takes 10, Shift+Down 5, and OK saves it.
        program.atspi("select", dotted(tabs["path"]), 1)
        effects = sliders[0]
        program.atspi("focus", dotted(effects["path"]))
        program.desktop.xdotool("key", "--delay", 60, "Page_Down", "shift+Down")

        def effects_at(value):
            return lambda t: next((n for n in walk(t) if n["role"] == "slider" and
                                   n["name"] == effects["name"] and n["value"] == value), None)
        program.wait_accessible(effects_at(85), "the slider to reach 85")
        program.desktop.xdotool("key", "Return")
        program.wait_accessible(lambda t: settings_dialog(t) is None, "the dialog to close")

        def saved():
            try:
                return program.read_json("settings.json")["effectsPercent"] == 85
            except (OSError, ValueError, KeyError):
                return False
        deadline = time.monotonic() + STEP_TIMEOUT
        while not saved():
            self.assertLess(time.monotonic(), deadline, "settings.json")
            time.sleep(0.1)
        # The menu runs on after the dialog.
        mark = program.line_count()
        program.keys("Up")
        program.wait_log(said(text("platform.online")), after=mark)

    def test_radio_dialog_plays_a_station_by_key(self):
        icecast = IcecastServer(self.desktop)
        icecast.source("/radio.mp3", "Loopback Radio")
        program = self.start_on_main_menu()
        program.keys("ctrl+p")

        def stream_dialog(tree):
            return find(tree, "dialog", text("platform.stream_window"))
        dialog = program.wait_accessible(stream_dialog, "the radio dialog")
        # Nothing remembered yet: the focus starts in the address field.
        self.assertTrue([n for n in walk(dialog) if n["role"] != "label" and
                         n["name"] == text("platform.stream_remembered")])
        field = find(dialog, "text", text("platform.stream_address"))
        self.assertIsNotNone(field)
        self.assertIn(text("platform.stream_address"), field["labelled_by"])
        program.focus_dialog(text("platform.stream_window"))
        # Typed before the dialog has put its focus there, the address would
        # go to another control.
        program.wait_dialog_focus(text("platform.stream_window"), "text")
        mark = program.line_count()
        program.type_text(icecast.url("/radio.mp3"))
        program.desktop.xdotool("key", "Return")
        program.wait_accessible(lambda t: stream_dialog(t) is None, "the dialog to close")
        program.wait_log(said(fmt("platform.stream_playing", name="Loopback Radio")), after=mark,
                         timeout=60)
        # Decoded by the decoder module, whose lines reach the program's log.
        program.wait_log(r"stream: MP3 through libavcodec, \d+ Hz", after=mark)
        self.assertEqual(program.read_json("streams.json"),
                         [{"name": "Loopback Radio", "url": icecast.url("/radio.mp3")}])

        # Control+Shift+P says the station; Control+P stops it.
        program.focus()
        mark = program.line_count()
        program.keys("ctrl+shift+p")
        program.wait_log(said(fmt("platform.stream_no_title", name="Loopback Radio")), after=mark)
        # A new song title is said by itself, once, when its music is heard.
        mark = program.line_count()
        icecast.set_title("/radio.mp3", "Loopback Artist - First Song")
        program.wait_log(said(fmt("platform.stream_new_title",
                                  title="Loopback Artist - First Song")), after=mark, timeout=60)
        mark = program.line_count()
        program.keys("ctrl+p")
        program.wait_log(said(text("platform.stream_stopped")), after=mark)

    def test_a_new_language_applies_at_once(self):
        program = self.start_on_main_menu()
        program.wait_log(r"speech-dispatcher: language en$")
        program.keys("ctrl+o")  # the settings' own key, from any screen
        program.wait_accessible(settings_dialog, "the settings dialog")
        program.focus_dialog(text("platform.settings"))
        tree = program.accessible_tree()
        language = find(settings_dialog(tree), "combo box", text("platform.language"))
        names = [n["name"] for n in walk(language) if n["role"] == "menu item"]
        program.atspi("select", dotted(language["path"]), names.index("Français"))
        mark = program.line_count()
        program.desktop.xdotool("key", "Return")
        # The menu on top says itself again, in French, read as French.
        program.wait_log(r"speech-dispatcher: language fr$", after=mark)
        program.wait_log(said(text("platform.games", "fr")), after=mark)
        self.assertEqual(program.read_json("settings.json")["language"], "fr")

    def test_french_is_read_as_french_from_the_start(self):
        program = self.start(settings=dict(SEASONED, language="fr"))
        program.wait_log(r"speech-dispatcher: language fr$")
        program.wait_log(said(text("platform.welcome", "fr")))
        self.assertNotRegex(program.log_text(), r"speech-dispatcher: language en")

    # ---- the picture

    def menu_geometry(self, image):
        """Where the first menu box starts, measured down the column's left edge."""
        width = min(image.width - 48, 560)
        left = (image.width - width) // 2
        x = left + 14
        for y in range(image.height):
            if close_to(image.at(x, y), SELECTED_BOX):
                return left, width, y
        self.fail("no selected menu box in the picture")

    def menu_picture(self, program, name):
        """A screenshot once the main menu is painted: its selected box with
        a box below it, and a line of white text in the lines box."""
        width = min(program.geometry()[0] - 48, 560)
        x = (program.geometry()[0] - width) // 2 + 14
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            image = program.screenshot(name)
            column = [image.at(x, y) for y in range(image.height)]
            selected = [y for y, c in enumerate(column) if close_to(c, SELECTED_BOX)]
            if selected and any(close_to(c, ITEM_BOX) for c in column[selected[-1]:]):
                try:
                    top = self.lines_box_top(image)
                except AssertionError:
                    top = None
                if top is not None and (255, 255, 255) in (
                        image.at(xx, yy) for xx in range(24, image.width // 2)
                        for yy in range(top + 12, image.height - 24)):
                    return image
            self.assertLess(time.monotonic(), deadline, "the main menu was never painted")
            time.sleep(0.1)

    def lines_box_top(self, image):
        x = 20  # inside the box, left of its text, right of its rounded corner
        y = image.height - 13
        self.assertTrue(close_to(image.at(x, y), LINES_BOX), image.at(x, y))
        while y > 0 and close_to(image.at(x, y - 1), LINES_BOX):
            y -= 1
        return y

    def test_no_opengl_renderer_is_loaded(self):
        # GTK's probe for OpenGL visuals would bring in the software renderer
        # (and LLVM) though nothing draws with OpenGL.
        program = self.start_on_main_menu()
        with open("/proc/%d/maps" % program.proc.pid) as f:
            loaded = {line.split()[-1] for line in f if "/" in line}
        self.assertEqual([m for m in loaded if "_dri.so" in m or "libLLVM" in m], [])

    def test_main_menu_picture(self):
        program = self.start_on_main_menu()
        image = self.menu_picture(program, "menu")
        if os.environ.get("QBK_E2E_KEEP"):
            subprocess.run(["cp", program.path("menu.ppm"), os.environ["QBK_E2E_KEEP"]])
        self.assertEqual((image.width, image.height), program.geometry())
        self.assertTrue(close_to(image.at(3, 3), BACKGROUND), image.at(3, 3))
        left, width, top = self.menu_geometry(image)
        self.assertTrue(close_to(image.at(left - 4, top + 10), BACKGROUND))
        self.assertTrue(close_to(image.at(left + width - 14, top + 12), SELECTED_BOX))
        # The next, unselected box sits 6 px below the selected one.
        y = top
        while close_to(image.at(left + 14, y), SELECTED_BOX):
            y += 1
        self.assertTrue(close_to(image.at(left + 14, y + 2), BACKGROUND), image.at(left + 14, y + 2))
        self.assertTrue(close_to(image.at(left + 14, y + 8), ITEM_BOX), image.at(left + 14, y + 8))
        # A click on a drawn item chooses it: the second box, "Play online",
        # opens the online screen, which starts connecting.
        mark = program.line_count()
        program.desktop.xdotool("mousemove", "--window", program.window, left + width // 2, y + 12,
                                "click", "1")
        program.wait_log(said(text("platform.online_connecting")), after=mark)
        # The lines box: 12 px from the edges, dark, under everything.
        box_top = self.lines_box_top(image)
        self.assertTrue(close_to(image.at(8, box_top + 12), BACKGROUND))
        self.assertTrue(close_to(image.at(image.width - 8, box_top + 12), BACKGROUND))
        self.assertTrue(close_to(image.at(image.width / 2, image.height - 6), BACKGROUND))
        self.assertTrue(close_to(image.at(image.width - 30, image.height - 14), LINES_BOX))
        # Its newest line is white text.
        whites = [image.at(x, y) for x in range(24, image.width // 2)
                  for y in range(box_top + 12, image.height - 24)]
        self.assertIn((255, 255, 255), whites)

    def test_archery_target_while_aiming(self):
        program = self.start_on_main_menu(games={"archery": {"tutorialDone": True}})
        _, _, content_top = self.menu_geometry(self.menu_picture(program, "menu"))
        mark = program.line_count()
        program.keys("Return")  # games
        program.wait_log(r"screens: push, depth 2", after=mark)
        program.keys("Return")  # archery
        program.wait_log(r"screens: push, depth 3", after=mark)
        program.keys("Return")  # new game
        program.wait_log(r"archery: start, mode 0", after=mark)
        self.wait_title(program, "Quellbeck - " + text("archery.name"))
        mark = program.line_count()
        program.keys("space")  # skip the welcome: the first round begins
        program.wait_log(r"speech: say .*", after=mark)
        program.key_down("space")
        try:
            image = None
            deadline = time.monotonic() + STEP_TIMEOUT
            while time.monotonic() < deadline:
                image = program.screenshot("aim")
                if image.find_all(AIM, tolerance=1):
                    break
                time.sleep(0.3)
        finally:
            program.key_up("space")
        if os.environ.get("QBK_E2E_KEEP"):
            subprocess.run(["cp", program.path("aim.ppm"), os.environ["QBK_E2E_KEEP"]])
        greens = image.find_all(AIM, tolerance=1)
        self.assertTrue(greens, "no aim marker")

        w, h = image.width, image.height
        box_top = self.lines_box_top(image)
        s = min(max(box_top - 60 - content_top, 120), 420)
        scale = min(s / (2 * 150 + 4 * 16), (w - 48) / (2 * 350))
        cx, cy = w / 2, content_top + s / 2
        bottom = content_top + s

        # The aim line: 4 px wide, from 2 to 16 px below the target's bottom.
        line = [p for p in greens if p[1] > bottom]
        self.assertTrue(line, "no aim line")
        xs = sorted({p[0] for p in line})
        ys = sorted({p[1] for p in line})
        self.assertLessEqual(abs(ys[0] - (bottom + 2)), 2)
        self.assertLessEqual(abs(ys[-1] - (bottom + 15)), 2)
        self.assertLessEqual(abs(len(xs) - 4), 1)
        aim_x = sum(xs) / len(xs)
        # The marker: a green disc of radius 9 above the line's x, within the
        # aim's reach (350 by 150 units around the centre).
        disc = [p for p in greens if p[1] <= bottom]
        self.assertGreater(len(disc), 150)
        dx = sum(p[0] for p in disc) / len(disc)
        dy = sum(p[1] for p in disc) / len(disc)
        self.assertLessEqual(abs(dx - aim_x), 2.5)
        self.assertLessEqual(abs(dx - cx), 350 * scale + 2)
        self.assertLessEqual(abs(dy - cy), 150 * scale + 2)

        # The rings, sampled on the side away from the marker.
        direction = -1 if dx > cx else 1
        for ring, colour in RINGS.items():
            x = cx + direction * (ring - 0.5) * 16 * scale
            if abs(x - dx) < 14 and abs(cy - dy) < 14:
                continue
            self.assertTrue(close_to(image.at(x, cy), colour, 4),
                            "ring %d at %d,%d is %s" % (ring, x, cy, image.at(x, cy)))
        self.assertTrue(close_to(image.at(cx, cy - 11 * 16 * scale - 3), BACKGROUND))
        # The status line: white text below the target.
        whites = [image.at(x, y) for x in range(int(cx - 150), int(cx + 150))
                  for y in range(int(bottom + 24), int(bottom + 44))]
        self.assertIn((255, 255, 255), whites)


class NoSpeechServerTest(DesktopTestCase):
    """No speech-dispatcher answers: the program says so in its log and speaks
    with its own voice, so that nobody is left in silence."""
    speech_server = False

    def test_own_voice_speaks_without_a_server(self):
        socket = os.path.join(self.desktop.tmp, "nobody.sock")
        program = self.start(settings={"firstRunDone": True, "maximize": False},
                             extra_env={"SPEECHD_ADDRESS": "unix_socket:" + socket})
        program.wait_log(r"speech-dispatcher: not reachable")
        program.wait_log(r"screen reader: none$")
        program.wait_log(r"speech: fallback voice ")
        # The fallback voice reports the end of each line, so the greeting
        # runs its course and the main menu follows.
        program.wait_log(said(text("platform.games")))
        mark = program.line_count()
        program.keys("Down")
        program.wait_log(said(text("platform.online")), after=mark)


class OrcaTest(DesktopTestCase):
    """Debian's Orca on a desktop with a window manager, its speech written
    down by the speech server: what a blind user hears, in order."""
    speech_server = "record"
    window_manager = True
    screen_reader = True

    def start_orca(self, **kw):
        orca = Orca(self.desktop, **kw)
        self.addCleanup(orca.stop)
        return orca

    def assert_heard_once(self, lines, after):
        spoken = self.desktop.spoken_texts(after)
        for line in lines:
            self.assertEqual(heard(spoken, line), 1, "%r in %r" % (line, spoken))

    def walk_menu(self, program, keys=("Down", "Down", "Up"),
                  lines=("platform.online", "platform.settings", "platform.online")):
        """Keys on the main menu: each line they bring heard once, in order.
        Where Orca names the focus of its own (as it starts, after a dialog),
        the caller waits for that first (wait_focus_spoken): said late, it
        would be taken for a key's line."""
        mark = len(self.desktop.spoken())
        lines = [text(line) for line in lines]
        at = mark
        for key, line in zip(keys, lines):
            program.keys(key)
            at = self.desktop.wait_spoken(line, after=at)
        # Nothing more comes of those keys (a late echo of the name).
        time.sleep(1.0)
        spoken = self.desktop.spoken_texts(mark)
        heard_lines = [line for m in spoken for line in dict.fromkeys(lines) if heard([m], line)]
        self.assertEqual(heard_lines, lines, spoken)

    def start_greeted(self, busy=False):
        """Orca, then the program: the greeting heard whole and once, then
        the main menu. The user's home holds Orca's settings: a fast voice.
        With `busy`, Orca is still presenting the view as the greeting comes."""
        home = os.path.join(self.desktop.tmp, "home")
        release = os.path.join(self.desktop.tmp, "greeting-shown") if busy else None
        self.start_orca(home=home, rate=80, focus_hold=release)
        program = self.start(settings={"firstRunDone": True, "maximize": False}, home=home)
        if busy:
            program.wait_log(said(text("platform.welcome")))
            open(release, "w").close()
        at = self.desktop.wait_spoken(text("platform.welcome"))
        at = self.desktop.wait_spoken(text("platform.headphones"), after=at)
        self.assert_heard_once([text("platform.welcome"), text("platform.headphones")], 0)
        self.desktop.wait_spoken(text("platform.games"), after=at)
        return program

    def test_orca_still_presenting_the_window_hears_the_greeting(self):
        program = self.start_greeted(busy=True)
        self.walk_menu(program)

    def test_orca_before_the_program_speaks_every_line_once(self):
        program = self.start_greeted()
        self.walk_menu(program)
        # What the program says itself (the view's name on Control+1, a line
        # whose name did not change) comes in Orca's voice: Orca's rate 80 is
        # speech-dispatcher's 62, as Orca's own lines are.
        mark = len(self.desktop.spoken())
        program.keys("ctrl+1")
        self.desktop.wait_spoken(text("platform.view_game"), after=mark)
        rates = {text: rate for rate, _, text in self.desktop.spoken()}
        self.assertEqual(rates[text("platform.view_game")], 62)
        self.assertEqual(rates[text("platform.settings")], 62)

    def start_heard(self, settings=SEASONED):
        """The program on the main menu, heard: keys pressed while Orca still
        catches up would be heard late."""
        program = self.start(settings=dict(settings))
        at = self.desktop.wait_spoken(text("platform.welcome"))
        self.desktop.wait_spoken(text("platform.games"), after=at)
        return program

    def test_orca_after_the_program_speaks_every_line_once(self):
        program = self.start_on_main_menu()
        mark = len(self.desktop.spoken())
        self.start_orca()
        # Orca starts by saying where the focus is: the line on show.
        self.desktop.wait_focus_spoken(text("platform.games"), after=mark)
        self.walk_menu(program)

    def test_orca_without_key_echo_after_the_dialogs(self):
        # Nothing a key echo would say can wake Orca up here: the game view
        # has to be its focus by itself, also after each dialog.
        self.start_orca(key_echo=False)
        program = self.start_heard(settings=dict(SEASONED, confirmQuit=True))
        self.walk_menu(program)

        program.keys("Down", "Return")  # Settings
        program.wait_accessible(settings_dialog, "the settings dialog")
        mark = len(self.desktop.spoken())
        program.desktop.xdotool("key", "Escape")
        program.wait_accessible(lambda t: settings_dialog(t) is None, "the dialog to close")
        # Back in the game view, Orca names it after the line on show.
        self.desktop.wait_focus_spoken(text("platform.settings"), after=mark)
        self.walk_menu(program, ("Up", "Up", "Down"),
                       ("platform.online", "platform.games", "platform.online"))

        program.keys("alt+F4")
        program.wait_accessible(
            lambda t: find(t, "push button", text("platform.no")), "the close question")
        # The question says its title, its text and the default button; Tab
        # goes from button to button.
        at = self.desktop.wait_spoken(text("platform.close_confirm"))
        at = self.desktop.wait_spoken(text("platform.no"), after=at)
        program.desktop.xdotool("key", "Tab")
        at = self.desktop.wait_spoken(text("platform.yes"), after=at)
        program.desktop.xdotool("key", "Tab")
        at = self.desktop.wait_spoken(text("platform.no"), after=at)
        program.desktop.xdotool("key", "Return")
        program.wait_accessible(
            lambda t: find(t, "push button", text("platform.no")) is None, "the box to go")
        self.desktop.wait_focus_spoken(text("platform.online"), after=at)
        self.walk_menu(program, ("Up", "Down", "Down"),
                       ("platform.games", "platform.online", "platform.settings"))


class OwnVoiceDialogTest(DesktopTestCase):
    """No screen reader: the program's own voice says the dialogs, as a
    screen reader would, its speech written down by the speech server."""
    speech_server = "record"
    window_manager = True

    def said_in_order(self, lines, after):
        at = after
        for line in lines:
            at = self.desktop.wait_spoken(line, after=at)
        return at

    def test_a_file_size_limit_fails_saves_not_the_program(self):
        # No file of the program may pass 256 bytes: the log stops there and
        # the first start's settings cannot be saved. The user hears that
        # once, and the program goes on.
        program = self.start(limits={resource.RLIMIT_FSIZE: 256})
        at = self.desktop.wait_spoken(text("platform.welcome"))
        self.desktop.wait_spoken(text("platform.games"), after=at)
        self.desktop.wait_spoken(text("platform.settings_not_saved"))
        self.assertLessEqual(os.path.getsize(program.path("debug.txt")), 256)
        mark = len(self.desktop.spoken())
        program.keys("Down")
        self.desktop.wait_spoken(text("platform.online"), after=mark)
        self.assertIsNone(program.proc.poll())
        self.assertEqual(heard(self.desktop.spoken_texts(), text("platform.settings_not_saved")), 1)

    def test_dialogs_speak_with_our_own_voice(self):
        program = self.start(settings=dict(SEASONED, confirmQuit=False))
        mark = self.desktop.wait_spoken(text("platform.games"))
        program.keys("ctrl+o")
        title = "%s, %s" % (text("platform.settings"), text("platform.role_dialog"))
        language = "%s, %s, English" % (text("platform.language"), text("platform.role_combo_box"))
        at = self.said_in_order([title, language], mark)
        self.assertEqual(self.desktop.spoken_texts(mark)[0], title, "the title comes first")
        # At either end of the choice its end is said, as in menus.
        for key, line in (("Up", "%s, English" % text("platform.first")), ("Down", "Fran\u00e7ais"),
                          ("Down", "%s, Fran\u00e7ais" % text("platform.last")),
                          ("Up", "English")):
            program.desktop.xdotool("key", key)
            at = self.said_in_order([line], at)
        program.desktop.xdotool("key", "Tab")
        at = self.said_in_order(["%s, %s, %s" % (text("platform.confirm_quit"),
                                                 text("platform.role_check_box"),
                                                 text("platform.not_checked"))], at)
        program.desktop.xdotool("key", "space")
        at = self.said_in_order([text("platform.checked")], at)
        # GTK gives no focus event for a combo box: back onto it, it is said.
        program.desktop.xdotool("key", "shift+Tab")
        at = self.said_in_order([language], at)
        # Control+Page Down and Control+Tab turn the page from inside it, the
        # new tab said before the control the focus lands on; on a slider,
        # Control+Page Up turns back rather than lowering the volume.
        audio = "%s, %s" % (text("platform.settings_audio"), text("platform.role_tab"))
        effects = "%s, %s, 100" % (text("platform.effects_volume"), text("platform.role_slider"))
        general = "%s, %s" % (text("platform.settings_general"), text("platform.role_tab"))
        program.desktop.xdotool("key", "ctrl+Next")
        at = self.said_in_order([audio, effects], at)
        program.desktop.xdotool("key", "ctrl+Prior")
        at = self.said_in_order([general, language], at)
        program.desktop.xdotool("key", "ctrl+Tab")
        at = self.said_in_order([audio, effects], at)
        program.desktop.xdotool("key", "ctrl+shift+Tab")
        at = self.said_in_order([general, language], at)
        # Enter on a combo box the focus came to by Tab confirms the dialog,
        # as on any other control; closing says where the user is again.
        program.desktop.xdotool("key", "Tab")
        at = self.said_in_order(["%s, %s, %s" % (text("platform.confirm_quit"),
                                                 text("platform.role_check_box"),
                                                 text("platform.checked"))], at)
        program.desktop.xdotool("key", "shift+Tab")
        at = self.said_in_order([language], at)
        program.desktop.xdotool("key", "Return")
        at = self.said_in_order([text("platform.games")], at)
        deadline = time.monotonic() + STEP_TIMEOUT
        while not program.read_json("settings.json").get("confirmQuit"):
            self.assertLess(time.monotonic(), deadline, "settings.json")
            time.sleep(0.1)
        self.assertEqual(program.read_json("settings.json")["effectsPercent"], 100)

        # The close question: its title and text, then the button with the
        # focus; Tab goes from button to button; No brings the menu back.
        program.keys("alt+F4")
        at = self.said_in_order([
            "%s, %s, %s" % (text("platform.close_title"), text("platform.role_dialog"),
                            text("platform.close_confirm")),
            "%s, %s" % (text("platform.no"), text("platform.role_button"))], at)
        program.desktop.xdotool("key", "Tab")
        at = self.said_in_order(["%s, %s" % (text("platform.yes"), text("platform.role_button"))],
                                at)
        program.desktop.xdotool("key", "Escape")
        at = self.said_in_order([text("platform.games")], at)
        self.assertIsNone(program.proc.poll())
        # Each line once: nothing was said twice in a row.
        spoken = self.desktop.spoken_texts(mark)
        self.assertFalse([a for a, b in zip(spoken, spoken[1:]) if a == b], spoken)


class CasinoSteps:
    """The account and the steps into the casino of the repository's game
    server, for test cases that go there."""

    NAME = "Robin Hood"
    PASSWORD = "sherwood42"

    def open_casino(self, program):
        mark = program.line_count()
        program.keys("Down", "Return")
        return mark

    def register(self, program, lang="en"):
        """From the main menu to the recovery key of a new account."""
        mark = self.open_casino(program)
        program.wait_log(said(text("platform.login", lang)), after=mark)
        # The form dialog starts on the name.
        program.keys("Down", "Return")
        program.wait_log(said(text("platform.register", lang)))
        program.focus_dialog(text("platform.register", lang))
        program.wait_dialog_focus(text("platform.register", lang), "text")
        program.type_text(self.NAME)
        program.dialog_keys("Tab")
        program.type_text(self.PASSWORD)
        program.dialog_keys("Tab")
        program.type_text(self.PASSWORD)
        mark = program.line_count()
        program.dialog_keys("Return")
        # The key is spoken but never written to the log.
        program.wait_log(r"speech: say \([a-z ]+\) \[secret, \d+ bytes\]$", after=mark)
        created = text("platform.account_created", lang).split("{key}")[0]
        self.assertNotIn(created, program.log_text())

    def into_casino(self, program, lang="en", present=1):
        """Registers from the main menu and goes on into the casino menu;
        returns the log mark from before the casino opened."""
        self.register(program, lang)
        mark = program.line_count()
        program.keys("Down", "Return")
        program.wait_log(said(fmt("platform.casino_title", lang, name=self.NAME, n=present)),
                         after=mark)
        return mark

    def casino_with(self, name="Marian"):
        """A fresh game server, the program in its casino, and a scripted
        player `name` who came in after it: (server, program, player)."""
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        mark = self.into_casino(program)
        player = ScriptedPlayer(server, name)
        self.addCleanup(player.close)
        program.wait_log(said(fmt("platform.casino_joined", name=name)), after=mark)
        return server, program, player


class CasinoTest(CasinoSteps, DesktopTestCase):
    """The program against the repository's game server, driven by keys and
    the form dialog, checked by what it says."""

    def test_register_remember_resume_table_and_bot(self):
        import re
        import stat
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        self.register(program)
        # The recovery document: in Documents, readable by the owner only.
        name = fmt("platform.recovery_file", name=self.NAME)
        found = [os.path.join(d, name) for d, _, files in os.walk(program.home) if name in files]
        self.assertEqual(len(found), 1, "recovery document %r among %r" % (
            name, [f for _, _, files in os.walk(program.home) for f in files]))
        self.assertEqual(stat.S_IMODE(os.stat(found[0]).st_mode), 0o600)
        with open(found[0], encoding="utf-8") as f:
            self.assertIn(fmt("platform.recovery_file_account", name=self.NAME), f.read())

        mark = program.line_count()
        program.keys("Down", "Return")
        casino = fmt("platform.casino_title", name=self.NAME, n=1)
        program.wait_log(said(casino), after=mark)

        # Log out from the account menu, then log in again, remembered.
        program.keys("End", "Up")
        program.wait_log(said(text("platform.casino_account")))
        mark = program.line_count()
        program.keys("Return", "Down", "Down", "Down", "Return")
        program.wait_log(said(text("platform.logged_out")), after=mark)
        self.assertFalse(os.path.exists(program.path("account.json")))
        program.wait_log(said(text("platform.login")), after=mark)
        program.keys("Return")
        program.focus_dialog(text("platform.login"))
        # The name is filled in already: the form starts on the password.
        program.wait_dialog_focus(text("platform.login"), "password text")
        program.type_text(self.PASSWORD)
        mark = program.line_count()
        program.dialog_keys("Return")
        program.wait_log(said(casino), after=mark)
        self.assertTrue(os.path.exists(program.path("account.json")))
        program.stop()

        # A new start resumes the remembered session without a form.
        again = self.start_on_main_menu(data_dir=program.data, extra_env=server.env())
        mark = self.open_casino(again)
        again.wait_log(said(casino), after=mark)

        # A table of archery, a bot at it, then leaving it.
        mark = again.line_count()
        again.keys("Down", "Return")
        again.wait_log(said(text("archery.name")), after=mark)
        mark = again.line_count()
        again.keys("Return")
        again.wait_log(said(text("platform.table_start")), after=mark)
        mark = again.line_count()
        again.keys("b")
        joined = re.escape(fmt("platform.table_joined", name="@")).replace("@", "Bot .+")
        again.wait_log(r"speech: .*" + joined + "$", after=mark)
        mark = again.line_count()
        again.keys("Escape")
        # Back in the casino menu, on the line that made the table.
        again.wait_log(said(text("platform.table_create")), after=mark)

    def test_a_second_player_tells_befriends_and_invites(self):
        server, program, other = self.casino_with("Marian")
        mark = program.line_count()
        other.send("tell", name=self.NAME, text="Meet me at the table")
        program.wait_log(said(fmt("platform.chat_private", name="Marian",
                                  text="Meet me at the table")), after=mark)
        other.send("friend_request", name=self.NAME)
        program.wait_log(said(fmt("platform.friend_requested", name="Marian")), after=mark)
        other.send("create_table", game="archery", max=8, private=False)
        other.send("invite", name=self.NAME)
        program.wait_log(said(fmt("platform.invited", name="Marian",
                                  game=text("archery.name"))), after=mark)
        # Control+J accepts: the program joins Marian's table.
        mark = program.line_count()
        program.keys("ctrl+j")
        program.wait_log(said(fmt("platform.invite_joining", name="Marian")), after=mark)
        program.wait_log(said(fmt("platform.table_players", n=2)), after=mark)

    def test_the_connection_comes_back_within_a_minute(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        self.register(program)
        mark = program.line_count()
        program.keys("Down", "Return")
        casino = fmt("platform.casino_title", name=self.NAME, n=1)
        program.wait_log(said(casino), after=mark)
        mark = program.line_count()
        server.stop()
        program.wait_log(said(text("platform.online_reconnecting")), after=mark)
        server.start()
        # Resumed by token into the casino, with no form.
        program.wait_log(said(casino), after=mark)


    # ---- online archery against bots

    def table_with_two_bots(self, program):
        """From the casino menu: a new archery table with two bots, started."""
        mark = program.line_count()
        program.keys("Down", "Return")
        program.wait_log(said(text("archery.name")), after=mark)
        mark = program.line_count()
        program.keys("Return")
        program.wait_log(said(text("platform.table_start")), after=mark)
        joined = re.escape(fmt("platform.table_joined", name="@")).replace("@", "Bot .+")
        for _ in range(2):
            mark = program.line_count()
            program.keys("b")
            program.wait_log(r"speech: .*" + joined + "$", after=mark)
        mark = program.line_count()
        program.keys("Home", "Return")
        return mark

    def shoot_when_my_turn(self, program, until, after, timeout):
        """Holds Space on each of the user's turns until the bow is drawn,
        then lets go, until a log line matches `until`."""
        deadline = time.time() + timeout
        turns = 0
        while time.time() < deadline:
            lines = program.log_lines()[after:]
            if any(re.search(until, line) for line in lines):
                return
            mine = [line for line in lines if "archery online: my turn" in line]
            if len(mine) > turns:
                turns = len(mine)
                mark = program.line_count()
                program.key_down("space")
                program.wait_log(r"archery online: aiming$", after=mark)
                time.sleep(0.4)
                program.key_up("space")
                program.wait_log(r"archery online: shot$", after=mark)
            time.sleep(0.2)
        raise HarnessError("no %r within %d s\n%s" % (until, timeout, program.log_text()[-3000:]))

    def test_a_whole_match_against_two_bots(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        mark = self.into_casino(program)
        mark = self.table_with_two_bots(program)
        start = re.escape(fmt("archery.online_start", names="@")).replace("@", ".+")
        program.wait_log(r"speech: .*" + start + "$", after=mark)
        program.wait_log(said(fmt("archery.round", n=1)), after=mark)
        self.shoot_when_my_turn(program, r"archery online: over$", mark, timeout=400)
        # The ranking names all three, the user among them, then the place.
        # Every shot is heard in turn, so the words lag behind the fast bots.
        _, ranking = program.wait_log(r"speech: .*" + re.escape(text("archery.online_ranking")) +
                                      r" .+\.$", after=mark, timeout=400)
        self.assertIn(self.NAME + ",", ranking)
        self.assertEqual(ranking.count(";"), 2)
        place = re.escape(fmt("platform.leaderboard_place", score="@", best="@", week="@",
                              all="@")).replace("@", r"\d+")
        program.wait_log(r"speech: .*" + place + "$", after=mark)
        # Back on the table menu once the words are said.
        program.wait_log(said(text("platform.table_start")), after=mark)

    def test_a_saved_match_resumes_from_the_saved_tables(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        mark = self.into_casino(program)
        mark = self.table_with_two_bots(program)
        program.wait_log(r"archery online: my turn, arrow 1$", after=mark)
        mark = program.line_count()
        program.keys("ctrl+s")
        program.wait_log(said(fmt("archery.online_saved", name=self.NAME)), after=mark)
        program.wait_log(said(text("platform.table_start")), after=mark)

        # Leave the table; the saved tables menu lists the match.
        mark = program.line_count()
        program.keys("Escape")
        program.wait_log(said(text("platform.table_create")), after=mark)
        mark = program.line_count()
        program.keys("Down", "Return")
        program.wait_log(r"speech: .*" + re.escape(text("platform.saved_today")) + "$", after=mark)
        mark = program.line_count()
        program.keys("Return")
        program.wait_log(said(text("platform.table_resume")), after=mark)
        mark = program.line_count()
        program.keys("Return")
        resumed = re.escape(fmt("archery.online_resumed", names="@")).replace("@", ".+")
        program.wait_log(r"speech: .*" + resumed + "$", after=mark)

        # Giving up from the pause menu ends the match for the bots too.
        program.wait_log(r"archery online: my turn, arrow 1$", after=mark)
        mark = program.line_count()
        program.keys("Escape")
        program.wait_log(said(text("platform.resume")), after=mark)
        program.keys("Down")
        program.wait_log(said(text("archery.online_give_up")), after=mark)
        program.keys("Return")
        program.wait_log(r"speech: .*" + re.escape(text("archery.online_ranking")) + r" .+\.$",
                         after=mark)
        program.wait_log(r"archery online: over$", after=mark)


class TypingEchoTest(CasinoSteps, DesktopTestCase):
    """No screen reader: fields say what is typed and where the caret is,
    except a password, which is never said."""
    speech_server = "record"
    window_manager = True
    keyboard = "fr"  # a key of its own for "é"

    def said_for(self, key, line, after):
        """Presses `key`, waits until `line` is said, and gives everything
        said from `after` up to it, and the mark past it: a line too many
        shows up there, this key's or the one before's."""
        self.desktop.xdotool("key", key)
        at = self.desktop.wait_spoken(line, after=after)
        return self.desktop.spoken_texts(after)[:at - after], at

    def test_typing_is_echoed_but_never_a_password(self):
        server = GameServer(self.desktop)
        program = self.start_on_main_menu(extra_env=server.env())
        mark = len(self.desktop.spoken_texts())
        program.keys("ctrl+p")
        at = self.desktop.wait_spoken("%s, %s, %s" % (text("platform.stream_address"),
                                                      text("platform.role_edit"),
                                                      text("platform.blank")), after=mark)
        space, blank = text("platform.char_space"), text("platform.blank")
        for key, line in (("h", "h"), ("t", "t"), ("space", space), ("BackSpace", space),
                          ("Left", "t"), ("Home", "h"), ("Right", "t"), ("End", blank),
                          ("eacute", "\u00e9")):
            said_now, at = self.said_for(key, line, at)
            self.assertEqual(said_now, [line], key)
        program.desktop.xdotool("key", "Escape")
        at = self.desktop.wait_spoken(text("platform.games"), after=at)

        # The account form: the name is echoed, the password not at all.
        self.open_casino(program)
        at = self.desktop.wait_spoken(text("platform.login"), after=at)
        program.keys("Down", "Return")
        at = self.desktop.wait_spoken("%s, %s, %s" % (text("platform.field_name"),
                                                      text("platform.role_edit"),
                                                      text("platform.blank")), after=at)
        for key in ("R", "o"):
            said_now, at = self.said_for(key, key, at)
            self.assertEqual(said_now, [key])
        password = "%s, %s, %s" % (text("platform.field_password"),
                                   text("platform.role_password"), blank)
        said_now, at = self.said_for("Tab", password, at)
        self.assertEqual(said_now, [password])
        program.type_text("sherwood42")
        program.desktop.xdotool("key", "Left", "BackSpace", "Home")
        confirm = "%s, %s, %s" % (text("platform.field_confirm"), text("platform.role_password"),
                                  blank)
        said_now, at = self.said_for("Tab", confirm, at)
        self.assertEqual(said_now, [confirm])


class ScriptedPlayer:
    """A second player on the game server: a WebSocket client on its own
    thread that registers (or logs in) and then sends what the test asks."""

    def __init__(self, server, name, password="greenwood7", existing=False):
        import asyncio
        import ssl
        import threading
        import websockets
        self.received = []  # every message from the server, in order
        self.arrived = []  # time.time() at which each of them arrived
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        tls = ssl.create_default_context(cafile=server.env()["QBK_CA_FILE"])

        async def start():
            ws = await websockets.connect("wss://localhost:%d/" % server.port, ssl=tls,
                                          max_size=None)
            await ws.send(json.dumps({"t": "hello", "protocol": 1, "client": "1.43",
                                      "platform": "linux", "language": "en"}))
            # `existing`: logs in to an account that is already there.
            kind, answer = ("login", "logged_in") if existing else ("register", "registered")
            await ws.send(json.dumps({"t": kind, "name": name, "password": password}))
            while json.loads(await ws.recv())["t"] != answer:
                pass
            self.loop.create_task(self.drain(ws))
            return ws
        self.ws = asyncio.run_coroutine_threadsafe(start(), self.loop).result(STEP_TIMEOUT)

    async def drain(self, ws):
        try:
            async for raw in ws:
                at = time.time()
                message = json.loads(raw)
                self.arrived.append(at)
                self.received.append(message)
                if message.get("t") == "ping":
                    await ws.send(json.dumps({"t": "pong", "id": message.get("id", 0)}))
        except Exception:
            pass

    def send(self, kind, **fields):
        import asyncio
        fields["t"] = kind
        asyncio.run_coroutine_threadsafe(self.ws.send(json.dumps(fields)),
                                         self.loop).result(STEP_TIMEOUT)

    def wait_for(self, kind, **fields):
        """The first message received of this type (and these fields)."""
        found = []

        def seen():
            found[:] = [m for m in list(self.received) if m.get("t") == kind
                        and all(m.get(k) == v for k, v in fields.items())]
            return bool(found)
        _wait_for(seen, STEP_TIMEOUT, "a %r message" % kind)
        return found[0]

    def close(self):
        import asyncio
        if not self.thread.is_alive():
            return  # closed already (a test that makes the player leave)
        asyncio.run_coroutine_threadsafe(self.ws.close(), self.loop).result(STEP_TIMEOUT)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)


if __name__ == "__main__":
    unittest.main()
