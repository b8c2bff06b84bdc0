"""The messages page's web engine: a module of the program's loaded with the
first page, its processes ended a while after the view is left and the page
made anew from the conversation on the way back; a program without the module
says so and keeps its view."""

import os
import shutil
import time

from harness import STEP_TIMEOUT, child_processes, heard
from test_program import CasinoSteps, DesktopTestCase, fmt, said, text
from test_views import shown_view, texts_of

# What the page's engine brings into the program: none of it at rest.
ENGINE_LIBRARIES = ("libwebkit2gtk-", "libjavascriptcoregtk-", "libgstreamer-", "libflite",
                    "quellbeck-webkit.so")
# The view gives its engine back this long after it was left, at the latest.
GIVEN_BACK_SECONDS = 30.0


def mapped(pid):
    """The file names the process maps."""
    with open("/proc/%d/maps" % pid) as f:
        return {os.path.basename(line.split()[-1]) for line in f if "/" in line}


def engine_libraries(pid):
    return sorted(m for m in mapped(pid) if m.startswith(ENGINE_LIBRARIES))


def engine_processes(pid):
    """The web engine's processes the program started."""
    return child_processes(pid, "WebKit")


class WebPageTest(CasinoSteps, DesktopTestCase):
    # Without a screen reader: the program's own voice reads the page.
    speech_server = "record"
    window_manager = True

    def page_lines(self, program, expected, what):
        """The shown page's headings once `expected` is among them."""
        def find(tree):
            view = shown_view(tree, text("platform.view_messages"))
            headings = texts_of(view, "heading") if view else []
            return headings if expected in headings else None
        return program.wait_accessible(find, what)

    def test_the_web_engine_comes_with_the_page_and_goes_after_it(self):
        server, program, other = self.casino_with("Marian")
        pid = program.proc.pid
        self.assertEqual(engine_libraries(pid), [])
        self.assertEqual(engine_processes(pid), [])
        # Nor the radio's decoder before a station plays.
        self.assertEqual([m for m in mapped(pid) if m.startswith("libavcodec")], [])

        words = ["First line", "Second line", "Third line"]
        lines = [fmt("platform.chat_line", name="Marian", text=t) for t in words]
        for t in words[:2]:
            other.send("say", text=t)
        self.desktop.wait_spoken(lines[1])
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded")
        self.page_lines(program, lines[1], "the chat lines on the page")
        self.assertIn("libwebkit2gtk-4.0.so.37", " ".join(engine_libraries(pid)))
        self.assertIn("WebKitWebProces", [name for _, name in engine_processes(pid)])
        # Our own voice reads the page; its reading place goes to the second line.
        at = len(self.desktop.spoken())
        program.keys("Tab")
        at = self.desktop.wait_spoken(lines[0], after=at)
        program.keys("Down")
        at = self.desktop.wait_spoken(lines[1], after=at)

        # Left for the game view: the engine's processes end on their own.
        mark = program.line_count()
        left = time.monotonic()
        program.keys("Escape")
        program.wait_log("messages: page released", after=mark, timeout=GIVEN_BACK_SECONDS)
        while engine_processes(pid) and time.monotonic() - left < GIVEN_BACK_SECONDS:
            time.sleep(0.05)
        self.assertEqual(engine_processes(pid), [], "%.1f s after leaving the view" %
                         (time.monotonic() - left))

        # Back again: the page is made anew from the conversation, with the
        # line said meanwhile, and reads on from the place it was left at.
        other.send("say", text=words[2])
        at = back = self.desktop.wait_spoken(lines[2], after=at)
        mark = program.line_count()
        program.keys("ctrl+2")
        program.wait_log("messages: page loaded", after=mark)
        self.assertEqual(self.page_lines(program, lines[2], "the page made anew"), lines)
        at = self.desktop.wait_spoken(lines[1], after=at)
        program.keys("Down")
        at = self.desktop.wait_spoken(lines[2], after=at)
        # Its keys reach the program as before.
        program.keys("Tab")
        program.wait_log("messages: focus on message line", after=mark)
        self.assertEqual(heard(self.desktop.spoken_texts(back), lines[0]), 0)

    def test_without_its_module_the_page_is_said_missing_and_the_view_works(self):
        folder = os.path.join(self.desktop.tmp, "program")
        os.makedirs(folder)
        built = os.path.dirname(os.path.realpath(os.environ["QBK_PROGRAM"]))
        shutil.copy2(os.path.join(built, "quellbeck"), folder)
        for data in ("Lang", "Sounds"):
            os.symlink(os.path.join(built, data), os.path.join(folder, data))
        program = self.start_on_main_menu(program=os.path.join(folder, "quellbeck"))
        # The main menu maps no ICU either: the web engine and the radio's
        # decoder would bring it.
        self.assertEqual([m for m in mapped(program.proc.pid)
                          if m.startswith(("libicu", "libavcodec"))], [])
        mark = program.line_count()
        program.keys("ctrl+2")
        program.wait_log(r"messages: no web engine \(.*quellbeck-webkit\.so.*\)", after=mark)
        program.wait_log(said(text("platform.messages_no_page")), after=mark)
        self.assertEqual(engine_processes(program.proc.pid), [])
        # Tab passes over the missing page to the message line.
        program.wait_log("messages: focus on contacts", after=mark)
        program.keys("Tab")
        program.wait_log("messages: focus on message line", after=mark)
        # Each opening tries again and says it again.
        program.keys("Escape")
        mark = program.line_count()
        program.keys("ctrl+2")
        program.wait_log(said(text("platform.messages_no_page")), after=mark,
                         timeout=STEP_TIMEOUT)
        self.assertIsNone(program.proc.poll())
