// The pieces around the speech-dispatcher output that need no speech server:
// text shaping for SSIP and braille, the Orca process probe, and a desktop
// where speech-dispatcher, brltty and the session bus are all missing.

#include "speech/BrlapiDisplay.h"
#include "speech/ScreenReaderProbe.h"
#include "speech/SpeechDispatcherOutput.h"
#include "speech/SpeechText.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/RecordingSpeechOutput.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace qbk {
namespace {

// Checks text shaping with tables of input and output, and the search for a reader with made-up
// process folders and real child processes. Session marks tie the search together: a process named
// orca counts only when its environment and the caller's marks point to the same session, and the
// probe adds the status announced on the session bus. The last tests use addresses where nothing
// answers, and look at what reaches a recording voice and how often each absence is logged.
TEST(SsipText, KeepsWordsAndMarkupAndBlanksEveryControlCharacter) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The row with a NUL passes its length, 8, because a string made from the bare literal would
    // end at "nul".
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a < b & c > d \"q\" 'x'", "a < b & c > d \"q\" 'x'"},
        {"Zoë, ça, Straße, 東京, 🎯", "Zoë, ça, Straße, 東京, 🎯"},
        {"one\ntwo", "one two"},
        {"\r\n.\r\n", "  .  "},
        {".", "."},
        {"tab\there", "tab here"},
        {std::string("nul\0byte", 8), "nul byte"},
        {"del\x7f", "del "},
        {"c1\xc2\x85next", "c1 next"},              // U+0085 next line
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls ps "}, // U+2028, U+2029
        {"bad\xff", "bad\xEF\xBF\xBD"},
        {"cut\xc3", "cut\xEF\xBF\xBD"},                                 // sequence cut short
        {"over\xc0\xaf", "over\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong "/"
        {"sur\xed\xa0\x80", "sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
    };
    // Each control character becomes one space and is not dropped, so "\r\n.\r\n" keeps two spaces
    // on both sides of the dot. Bytes that are not valid UTF-8 become U+FFFD one by one: the
    // overlong pair gives two marks, the three-byte surrogate three.
    for (const auto& c : cases)
        EXPECT_EQ(ssipText(c.in), c.out) << "input: " << c.in;
}

TEST(SsipText, BlankTextIsOnlySpaces) {
    EXPECT_TRUE(blankText(""));
    EXPECT_TRUE(blankText("   "));
    // Shaping turns the three control characters into three spaces, so text can be blank after
    // shaping without being empty.
    EXPECT_TRUE(blankText(ssipText("\r\n\t")));
    EXPECT_FALSE(blankText(" . "));
}

TEST(BrailleWindow, KeepsWhatTheDisplayHolds) {
    struct Case {
        std::string in;
        unsigned cells;
        std::string out;
        int count;
    };
    const Case cases[] = {
        {"", 40, "", 0},
        {"abc", 0, "", 0},
        {"abc", 1, "a", 1},
        {"abc", 2, "ab", 2},
        {"abc", 3, "abc", 3},
        {"abc", 4, "abc", 3},
        {"Zoë ça", 4, "Zoë ", 4},
        {"line\nbreak", 40, "line break", 10},
        {"x\xff", 40, "x\xEF\xBF\xBD", 2},
    };
    for (const auto& c : cases) {
        // No row expects -1, so a count that is left unwritten shows, also with zero cells.
        int count = -1;
        // Cells hold characters, not bytes: "Zoë ça" in 4 cells keeps "Zoë ", which is five bytes
        // but counts 4. A bad byte takes one cell.
        EXPECT_EQ(brailleWindow(c.in, c.cells, count), c.out) << c.in << " in " << c.cells;
        EXPECT_EQ(count, c.count) << c.in << " in " << c.cells;
    }
}

// Gives marks with nothing but the bus set, so that the bus alone decides whether a process
// belongs to the session.
SessionMarks onBus(const std::string& bus) {
    SessionMarks marks;
    marks.sessionBus = bus;
    return marks;
}

TEST(OrcaProcess, FoundStartedDirectlyOrThroughItsInterpreter) {
    test::TempDir tmp;
    // A copy of sleep gives a process that lives long enough and whose own name is orca, without
    // Orca being installed.
    std::filesystem::copy_file("/bin/sleep", tmp / "orca");
    std::filesystem::create_directories(tmp / "bin");
    std::ofstream(tmp / "bin" / "orca") << "sleep 600\n";
    const std::string bus = "unix:path=" + (tmp / "bus").string();
    const std::vector<std::string> cases[] = {
        {(tmp / "orca").string(), "600"},        // argv[0] is orca
        {"sh", (tmp / "bin" / "orca").string()}, // its interpreter runs it
    };
    for (const auto& argv : cases) {
        test::ChildProcess orca;
        // The bus address goes into the child's environment, where the search finds the mark that
        // it compares.
        ASSERT_TRUE(orca.start(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus}}));
        // A process shows its arguments a moment after it starts.
        bool found = false;
        for (int i = 0; i < 500 && !found; ++i) {
            found = orcaProcessRunning("/proc", ::getuid(), onBus(bus));
            if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(found) << argv[0];
        // Once the process has been found, a false answer here comes from the other user or bus,
        // not from arguments that show late.
        EXPECT_FALSE(orcaProcessRunning("/proc", ::getuid() + 1, onBus(bus))) << "someone else's";
        EXPECT_FALSE(orcaProcessRunning("/proc", ::getuid(), onBus(bus + "-other")))
            << "another session's";
    }
    // Nothing of the kind in an empty process list.
    EXPECT_FALSE(orcaProcessRunning(tmp.path(), ::getuid(), onBus(bus)));
}

// A process that ends while its files are read makes read() fail; the search
// goes on and nothing is thrown (a folder in the file's place fails the same way).
TEST(OrcaProcess, AFileThatCannotBeReadIsSkipped) {
    test::TempDir proc;
    std::filesystem::create_directories(proc / "4242" / "environ");
    std::filesystem::create_directories(proc / "4242" / "cmdline");
    // This one names a reader but its environment cannot be read, so its session is unknown and it
    // must not count.
    std::filesystem::create_directories(proc / "4343" / "environ");
    std::ofstream(proc / "4343" / "cmdline", std::ios::binary) << std::string("orca\0", 5);
    // Starts as true, so the false below has to come from a search that ran to its end.
    bool found = true;
    EXPECT_NO_THROW(found = orcaProcessRunning(proc.path(), ::getuid(), onBus("unix:path=/x")));
    EXPECT_FALSE(found);
}

// The probe follows the status through its signals and looks at the process
// list again when it changes: a reader turned on or off, or a reader process
// coming, showing its arguments late, and going, is seen at the next question.
TEST(ScreenReaderProbeTest, FollowsTheStatusAndReaderProcesses) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << bus.error();
    ASSERT_TRUE(bus.startAccessibilityBus()) << bus.error();
    test::TempDir proc;
    ScreenReaderProbe::Options options;
    options.sessionBus = bus.address();
    options.proc = proc.path();
    ScreenReaderProbe probe(options);
    // Asks again for up to about ten seconds, since the answer may lag behind the change of
    // status.
    auto becomes = [&](bool running) {
        for (int i = 0; i < 1000; ++i) {
            if (probe.screenReaderRunning() == running) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    EXPECT_FALSE(probe.screenReaderRunning());
    // Two full rounds, so that a reader coming back after it was turned off is seen as well.
    for (bool on : {true, false, true, false}) {
        ASSERT_TRUE(bus.setScreenReaderEnabled(on));
        EXPECT_TRUE(becomes(on)) << "status " << on;
    }

    // Entries in a process's environment file end with a NUL, which is added by count because a
    // literal would lose it.
    const std::string environ = "DBUS_SESSION_BUS_ADDRESS=" + bus.address() + std::string(1, '\0');
    std::filesystem::create_directories(proc / "77");
    std::ofstream(proc / "77" / "environ", std::ios::binary) << environ;
    std::ofstream(proc / "77" / "cmdline", std::ios::binary) << std::string("sh\0", 3);
    EXPECT_FALSE(probe.screenReaderRunning()) << "not yet a reader";
    // Only the arguments change here while the list of processes stays the same, so an answer
    // remembered from the question before would be wrong.
    std::ofstream(proc / "77" / "cmdline", std::ios::binary) << std::string("orca\0", 5);
    EXPECT_TRUE(probe.screenReaderRunning()) << "its arguments, shown once the list settled";
    EXPECT_TRUE(probe.screenReaderRunning());
    std::filesystem::remove_all(proc / "77");
    EXPECT_FALSE(probe.screenReaderRunning()) << "gone";
    // The new process has another number, and both its files are written before the next question
    // is asked.
    std::filesystem::create_directories(proc / "78");
    std::ofstream(proc / "78" / "environ", std::ios::binary) << environ;
    std::ofstream(proc / "78" / "cmdline", std::ios::binary) << std::string("orca\0", 5);
    EXPECT_TRUE(probe.screenReaderRunning()) << "started again";
}

TEST(OrcaProcess, TheFirstSessionMarkBothHaveDecides) {
    struct Case {
        SessionMarks orca;
        SessionMarks mine;
        bool same;
    };
    // The marks stand in the order bus, login session, display, Wayland display. A mark that is
    // empty on either side is passed over: in the third row the bus is missing on one side, "c2"
    // matches, and the differing displays no longer matter.
    const Case cases[] = {
        {{"unix:a", "", ":0", ""}, {"unix:a", "", ":1", ""}, true},    // the bus decides
        {{"unix:a", "", ":0", ""}, {"unix:b", "", ":0", ""}, false},   // a remote session
        {{"", "c2", ":0", ""}, {"unix:a", "c2", ":1", ""}, true},      // no bus: the login session
        {{"", "c2", "", ""}, {"", "c3", "", ""}, false},               // another seat
        {{"", "", ":1", ""}, {"unix:a", "", ":1", ""}, true},          // the display
        {{"", "", "", "wayland-1"}, {"", "", "", "wayland-0"}, false}, // another compositor
        {{"unix:a", "", "", ""}, {"", "", ":0", ""}, false},           // nothing in common
        {{}, {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sameSession(c.orca, c.mine), c.same)
            << c.orca.sessionBus << "/" << c.orca.sessionId << "/" << c.orca.display;
}

TEST(MissingServices, NothingBlocksAndEachAbsenceIsLoggedOnce) {
    test::TempDataFolder data;
    test::TempDir tmp;
    SpeechDispatcherOutput::Options options;
    options.address = "unix_socket:" + (tmp / "no-server.sock").string();
    options.autospawn = false;
    options.probe.sessionBus = "unix:path=" + (tmp / "no-bus").string();
    options.probe.proc = tmp / "no-proc";
    BrlapiDisplay::Options brl;
    brl.host = ":57"; // no brltty listens there
    // With no wait between tries, each round below may ask for brltty again, which gives the log a
    // chance to repeat itself.
    brl.retrySeconds = 0;
    auto voice = std::make_unique<test::RecordingSpeechOutput>();
    // Taken before the move: the output owns the voice from then on, and this pointer is good only
    // while the output lives.
    auto* fallback = voice.get();
    SpeechDispatcherOutput out(options, std::move(voice), std::make_unique<BrlapiDisplay>(brl));

    // Searching backwards from position 0 can match only at the start of a line, so this counts
    // lines by their prefix.
    auto logged = [&](const std::string& prefix) {
        auto lines = data.logLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
    };
    // Waits until the first detection has come to its result, so the calls below meet a settled
    // state.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (logged("screen reader: none") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The recording voice gets the line but has not been set to report ends, so the caller is told
    // false and must not wait for a done call.
    EXPECT_FALSE(out.speak("Nobody listens.", [] {}));
    out.braille("Nobody reads.");
    out.sayFirst("View name");
    EXPECT_EQ(out.showLine("Menu line"), 0) << "no accessible-text sink";
    // Three more detections with time to finish, in which a message without a guard would be
    // logged again.
    for (int i = 0; i < 3; ++i) {
        out.detectNow();
        out.braille("Still nobody.");
        out.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(out.kind(), SpeechDispatcherOutput::Kind::None);
    // Only spoken text reaches the voice; the braille texts and the menu line do not.
    EXPECT_EQ(fallback->texts("speak"), (std::vector<std::string>{"Nobody listens.", "View name"}));
    EXPECT_EQ(logged("speech-dispatcher: not reachable ("), 1);
    EXPECT_EQ(logged("screen reader: no session bus ("), 1);
    EXPECT_EQ(logged("screen reader: no braille display (brltty: "), 1);
    EXPECT_EQ(logged("screen reader: none"), 1);
    // The bus, the braille display and "none" are the three lines counted above, so nothing else
    // was logged under this prefix.
    EXPECT_EQ(logged("screen reader: "), 3);
}

TEST(MissingServices, SayFirstEndsTheFallbackLineItCuts) {
    test::TempDataFolder data;
    test::TempDir tmp;
    SpeechDispatcherOutput::Options options;
    options.address = "unix_socket:" + (tmp / "no-server.sock").string();
    options.autospawn = false;
    options.probe.sessionBus = "unix:path=" + (tmp / "no-bus").string();
    options.probe.proc = tmp / "no-proc";
    auto voice = std::make_unique<test::RecordingSpeechOutput>();
    // Makes the voice take a done function, so an end is still owed when the line is cut.
    voice->setReportsDone(true);
    auto* fallback = voice.get();
    SpeechDispatcherOutput out(options, std::move(voice), nullptr);
    std::atomic<int> cut{0}, stopped{0};
    ASSERT_TRUE(out.speak("A long line.", [&] { ++cut; }));
    out.sayFirst("Messages");
    // No poll lies between, so the end must have been reported by the time sayFirst() returns.
    EXPECT_EQ(cut, 1) << "ended as the server ends a cancelled line";
    EXPECT_EQ(fallback->texts("speak"), (std::vector<std::string>{"A long line.", "Messages"}));
    EXPECT_EQ(fallback->count("stop"), 1u);
    fallback->finishAll(); // the voice's own late report
    // The voice has now reported the same line as well, and the caller must still have been called
    // only once.
    EXPECT_EQ(cut, 1);

    ASSERT_TRUE(out.speak("Stopped line.", [&] { ++stopped; }));
    // From here the done function is dropped, so neither the next sayFirst() nor the voice's late
    // report may call it.
    out.stop();
    out.sayFirst("Friends");
    fallback->finishAll();
    EXPECT_EQ(stopped, 0) << "a stopped line is forgotten, not reported";
}

TEST(MissingServices, NoSessionBusAddressAtAll) {
    test::TempDataFolder data;
    // The environment belongs to the whole test program, so the value is copied before it is
    // removed and put back for the tests that follow.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = old ? old : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    test::TempDir tmp;
    ScreenReaderProbe::Options options;
    // The bus option stays empty, which makes the probe turn to the environment variable.
    options.proc = tmp / "no-proc";
    ScreenReaderProbe probe(options);
    EXPECT_FALSE(probe.screenReaderRunning());
    // A second question, so that a message logged with each question would be counted twice below.
    EXPECT_FALSE(probe.screenReaderRunning());
    if (!saved.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    auto lines = data.logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "screen reader: no session bus (DBUS_SESSION_BUS_ADDRESS is not set), "
                         "Orca is looked for by its process"),
              1);
}

} // namespace
} // namespace qbk
