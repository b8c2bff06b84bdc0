// The speech-dispatcher output against a real speech-dispatcher started for
// each test (espeak-ng into a null audio driver, on a private socket): phrase
// ends, interruption, the queue's time-out, reader detection, a server that
// dies or hangs, and texts that look like markup.

#include "speech/SpeechDispatcherOutput.h"
#include "audio/AudioEngine.h"
#include "speech/OrcaVoice.h"
#include "speech/Speech.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/RecordingSpeechOutput.h"
#include "support/SpeechDispatcherDaemon.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// libspeechd 0.11's spd_close destroys its mutexes and condition variables
// before it joins its event thread, and that thread closes the socket's stream
// while a write may still use the descriptor. Both are inside libspeechd;
// ThreadSanitizer rightly sees them, and only them is it told to let pass.
extern "C" const char* __tsan_default_suppressions() {
    // Each entry matches a race report by a function name in its stacks. The two literals join
    // into one string with one entry a line, so each needs its line break.
    return "race:spd_close\n"
           "race:spd_send_data_wo_mutex\n";
}

namespace qbk {
namespace {

using Kind = SpeechDispatcherOutput::Kind;
using test::RecordingSpeechOutput;
using test::SpeechDispatcherDaemon;

// Counts the calls of a done function; shared, so a late call stays safe.
struct DoneCounter {
    // Copies of a counter share this number. It is atomic, so a done call may come from another
    // thread while the test reads it.
    std::shared_ptr<std::atomic<int>> n = std::make_shared<std::atomic<int>>(0);
    std::function<void()> fn() const {
        // Takes the pointer by value and not the counter itself, which keeps the number alive for
        // a call that comes after the counter is gone.
        return [n = n] { ++*n; };
    }
    int count() const { return n->load(); }
};

// Plays the window thread: poll() every 10 ms until `ready` holds or
// `seconds` have passed. The bound only keeps a broken build from hanging.
template <typename Ready> bool pumpUntil(SpeechOutput& out, Ready ready, double seconds = 60.0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        // The condition is looked at before the clock, so a state reached during the last round
        // still counts.
        if (std::chrono::steady_clock::now() > until) return false;
        out.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Counts the lines that start with the prefix, and so longer messages too: "screen reader:
// speech-dispatcher" also counts the line that goes on with ", Orca".
int countLines(const test::TempDataFolder& data, const std::string& prefix) {
    auto lines = data.logLines();
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Index of the first log line starting with `prefix` at or after `from`; -1 when none.
int lineIndex(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return i;
    return -1;
}

// Builds forty numbered sentences, enough to be still in progress when a test cuts in. The tag
// comes first, so the server's log can be searched for the line's beginning.
std::string longText(const std::string& tag) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += tag + " goes on and on, sentence " + std::to_string(i) + " of a very long line. ";
    return text;
}

// Keeps the braille lines for comparison. The output may write from its own thread while the test
// looks, so both sides take the lock and the reader gets a copy.
class RecordingBraille : public BrailleDisplay {
public:
    bool write(const std::string& text) override {
        std::lock_guard guard(lock);
        lines.push_back(text);
        return true;
    }
    void idle() override {}
    std::vector<std::string> written() const {
        std::lock_guard guard(lock);
        return lines;
    }

private:
    // Mutable, because written() is const and still has to lock it.
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

class SpeechDispatcherOutputTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(daemon.start()) << daemon.error(); }

    // An output on the test's daemon, never starting a server of its own, on
    // a session bus that is not there unless one is given.
    std::unique_ptr<SpeechDispatcherOutput> makeOutput(std::string bus = {},
                                                       double answerSeconds = 5.0) {
        SpeechDispatcherOutput::Options options;
        // Copied at this moment, so a test with settings of its own has to change the member
        // before it makes the output.
        options.orcaSettings = orcaSettings;
        options.address = daemon.address();
        options.autospawn = false;
        options.answerSeconds = answerSeconds;
        // An address that leads nowhere takes the place of an empty one, since with an empty one
        // the probe would look at the environment and could find the desktop's bus.
        options.probe.sessionBus = bus.empty() ? "unix:path=" + (tmp / "no-bus").string() : bus;
        options.probe.proc = tmp / "no-proc"; // no Orca process unless a test wants one
        auto voice = std::make_unique<RecordingSpeechOutput>();
        // The output owns both recorders. These pointers follow the output made last and dangle
        // once it is destroyed.
        fallback = voice.get();
        auto display = std::make_unique<RecordingBraille>();
        braille = display.get();
        return std::make_unique<SpeechDispatcherOutput>(options, std::move(voice),
                                                        std::move(display));
    }

    // Polls while it waits. The shorter bounds in some tests are part of the check: the change has
    // to be noticed within that time.
    bool waitForKind(SpeechDispatcherOutput& out, Kind kind, double seconds = 30.0) {
        return pumpUntil(
            out, [&] { return out.kind() == kind; }, seconds);
    }

    test::TempDataFolder data;
    test::TempDir tmp;
    // Names a file that does not exist, so the Orca settings of whoever runs the tests cannot
    // change the voice.
    std::filesystem::path orcaSettings = tmp / "no-orca-settings.conf";
    SpeechDispatcherDaemon daemon{"all"};
    RecordingSpeechOutput* fallback = nullptr;
    RecordingBraille* braille = nullptr;
};

TEST_F(SpeechDispatcherOutputTest, SpeaksAndCallsDoneWhenThePhraseEnds) {
    auto out = makeOutput();
    // Before the server is found a line might go to the fallback voice, so the tests wait for the
    // connection before they speak.
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    DoneCounter done;
    ASSERT_TRUE(out->speak("Hello from the speech test.", done.fn()));
    ASSERT_TRUE(pumpUntil(*out, [&] { return done.count() == 1; }));
    EXPECT_TRUE(daemon.log().find("DATA:|Hello from the speech test.") != std::string::npos);
    // One line about a phrase in all: one end, and no cancel or second end beside it.
    EXPECT_EQ(countLines(data, "speech-dispatcher: phrase "), 1);
    EXPECT_TRUE(data.logged("speech-dispatcher: phrase 1 end after "));
    // The line must not be said a second time by the fallback voice.
    EXPECT_TRUE(fallback->texts("speak").empty());
}

// Lines are read in the program's language, also after the server restarts.
TEST_F(SpeechDispatcherOutputTest, LinesAreReadInTheLanguageSetAndItSurvivesARestart) {
    auto out = makeOutput();
    // Set without waiting for the connection, so the language has to be kept and sent once there
    // is one.
    out->setLanguage("fr");
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    DoneCounter done;
    ASSERT_TRUE(out->speak("Bonjour.", done.fn()));
    ASSERT_TRUE(pumpUntil(*out, [&] { return done.count() == 1; }));
    EXPECT_NE(daemon.log().find("SET SELF LANGUAGE fr"), std::string::npos);
    EXPECT_TRUE(data.logged("speech-dispatcher: language fr"));

    auto timesSet = [&] {
        std::string log = daemon.log();
        int n = 0;
        for (auto at = log.find("SET SELF LANGUAGE fr"); at != std::string::npos;
             at = log.find("SET SELF LANGUAGE fr", at + 1))
            ++n;
        return n;
    };
    // Counted before the kill, so earlier entries in the log are not taken for the language being
    // set again.
    const int before = timesSet();
    daemon.kill();
    // The loss has to be noticed before the new server starts. Without this step the next wait for
    // a connection could be met at once by the old state.
    ASSERT_TRUE(waitForKind(*out, Kind::None, 10.0));
    ASSERT_TRUE(daemon.start()) << daemon.error();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher, 10.0));
    ASSERT_TRUE(pumpUntil(
        *out, [&] { return timesSet() > before; }, 10.0))
        << "set again on the new connection";

    out->setLanguage("en");
    // This wait does not poll, and no line is spoken, so the new language has to reach the server
    // without either.
    ASSERT_TRUE(daemon.waitForLog("SET SELF LANGUAGE en", 10.0));
}

TEST_F(SpeechDispatcherOutputTest, StopCancelsWhatIsSaidAndWhatWaitsBehindIt) {
    auto out = makeOutput();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    DoneCounter first, second, after;
    ASSERT_TRUE(out->speak(longText("First"), first.fn()));
    ASSERT_TRUE(out->speak(longText("Second"), second.fn()));
    // Both are at the server: the first speaking, the second waiting behind it.
    ASSERT_TRUE(daemon.waitForLog("DATA:|Second goes on", 30.0));
    out->stop();
    // No poll lies between the stop and this line: the stop must take the two lines before it and
    // leave this one alone.
    ASSERT_TRUE(out->speak("After the stop.", after.fn()));
    ASSERT_TRUE(pumpUntil(*out, [&] { return after.count() == 1; }));
    // Read after the third line has ended, so a wrong report for the first two has had its chance
    // to arrive.
    EXPECT_EQ(first.count(), 0) << "a stopped line is not reported as said";
    EXPECT_EQ(second.count(), 0);
    // Phrases are numbered in the order they were spoken: 1 and 2 are the stopped lines, 3 is the
    // one after the stop.
    EXPECT_EQ(countLines(data, "speech-dispatcher: phrase 1 cancel after "), 1);
    EXPECT_EQ(countLines(data, "speech-dispatcher: phrase 2 cancel after "), 1);
    EXPECT_EQ(countLines(data, "speech-dispatcher: phrase 3 end after "), 1);
}

TEST_F(SpeechDispatcherOutputTest, StopAloneIsCarriedOutByPoll) {
    auto out = makeOutput();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    DoneCounter first;
    ASSERT_TRUE(out->speak(longText("Alone"), first.fn()));
    ASSERT_TRUE(daemon.waitForLog("DATA:|Alone goes on", 30.0));
    std::thread([&] { out->stop(); }).join(); // from another thread
    // No further line is spoken, so the polls in this wait are what is left to drive the stop.
    ASSERT_TRUE(pumpUntil(*out, [&] { return data.logged("speech-dispatcher: phrase 1 cancel"); }));
    EXPECT_EQ(first.count(), 0);
}

TEST_F(SpeechDispatcherOutputTest, QueueSaysTwoLinesOneAfterTheOther) {
    AudioEngine audio;
    ASSERT_TRUE(audio.start({"off", "off", "off", "off", "off"}));
    auto out = makeOutput();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    Speech speech(audio, *out);
    speech.outsideMenu = true;
    speech.say("First of two lines.");
    speech.say("Second of two lines.");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!speech.idle() && std::chrono::steady_clock::now() < until) {
        // Each step passes 10 ms and then sleeps at least as long, so the queue's time does not
        // run ahead of the real voice and cause an early time-out.
        speech.update(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(speech.idle());
    auto lines = data.logLines();
    int firstSaid = lineIndex(lines, "speech: say (waits for the reader) First of two lines.");
    int firstEnd = lineIndex(lines, "speech-dispatcher: phrase 1 end");
    int secondSaid = lineIndex(lines, "speech: say (waits for the reader) Second of two lines.");
    int secondEnd = lineIndex(lines, "speech-dispatcher: phrase 2 end");
    // Checking the first index against -1 is enough: each comparison below needs the next index to
    // be larger, so a missing line fails one of them.
    ASSERT_GE(firstSaid, 0);
    EXPECT_LT(firstSaid, firstEnd);
    EXPECT_LT(firstEnd, secondSaid) << "the second line begins only after the first one's END";
    EXPECT_LT(secondSaid, secondEnd);
    EXPECT_FALSE(data.logged("speech: TIMEOUT"));
}

TEST_F(SpeechDispatcherOutputTest, PhraseThatNeverEndsIsEndedByTheQueueTimeout) {
    AudioEngine audio;
    ASSERT_TRUE(audio.start({"off", "off", "off", "off", "off"}));
    auto out = makeOutput();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    Speech speech(audio, *out);
    speech.outsideMenu = true;
    // Stops the synthesiser's module but not the server, which goes on taking lines and then has
    // no end to report.
    ASSERT_TRUE(daemon.freezeModule()) << "the espeak-ng module runs";
    speech.say("This line never ends.");
    // One step lets the queue hand the line over, so there is something to wait for in the
    // server's log.
    speech.update(0.01);
    ASSERT_TRUE(daemon.waitForLog("DATA:|This line never ends.", 30.0));
    // (21 / 18 + 0.2) x 3 + 5 = 9.1 s of queue time.
    for (int i = 0; i < 100 && !speech.idle(); ++i)
        speech.update(0.1);
    // The loop passes up to 10 s without sleeping, just over the 9.1 s needed: the time-out counts
    // the seconds given to update(), not those on the clock.
    EXPECT_TRUE(speech.idle());
    EXPECT_TRUE(data.logged(
        "speech: TIMEOUT, the screen reader never said it was done: This line never ends."));
    // Lets the module run again, so the server is not shut down with a stopped process under it.
    daemon.thawModule();
}

TEST_F(SpeechDispatcherOutputTest, MarkupQuotesAndAccentsAreSpokenAsText) {
    auto out = makeOutput();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    const std::string text = "a < b & c > d, \"quoted\" and 'single', Zoë, ça, Straße, 東京";
    DoneCounter done;
    ASSERT_TRUE(out->speak(text, done.fn()));
    ASSERT_TRUE(pumpUntil(*out, [&] { return done.count() == 1; }));
    // A refused line might also be reported as done, so the log has to show a real end.
    EXPECT_TRUE(data.logged("speech-dispatcher: phrase 1 end")) << "said, not refused";
    std::string log = daemon.log();
    EXPECT_NE(log.find("DATA:|" + text), std::string::npos) << "the server got it unchanged";
    // Read as text: with every punctuation mark read out, the synthesiser
    // gets words for the marks, around the letters unchanged.
    std::string incoming;
    {
        // Searches for the start of our own text as the module received it; if several lines
        // match, the last one is kept.
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.find("Incoming text: |<speak>a ") != std::string::npos) incoming = line;
    }
    for (const char* word : {"less", "and", "greater", "quote", "Zoë", "ça", "Straße", "東京"})
        EXPECT_NE(incoming.find(word), std::string::npos) << word << " in " << incoming;
    // Shows that the text was not treated as SSML, where "<" and "&" would have been markup.
    EXPECT_NE(log.find("ssml_mode=0"), std::string::npos);

    out->braille(text);
    // The text need not be on the display when braille() returns, so the test waits for it.
    ASSERT_TRUE(pumpUntil(*out, [&] { return !braille->written().empty(); }));
    EXPECT_EQ(braille->written(), std::vector<std::string>{text});
}

TEST_F(SpeechDispatcherOutputTest, LineBreaksAndLoneDotsCannotEndTheDataBlock) {
    auto out = makeOutput();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    DoneCounter done;
    // In SSIP a line with nothing but a dot ends the data, so these line breaks, if sent as they
    // are, would end the text early.
    ASSERT_TRUE(out->speak(".\r\n.\nline\r\n.\r\nafter the dot", done.fn()));
    ASSERT_TRUE(pumpUntil(*out, [&] { return done.count() == 1; }));
    // Each "\r\n" becomes two spaces and the lone "\n" one, which leaves a single line whose inner
    // dots stand between spaces.
    EXPECT_NE(daemon.log().find("DATA:|..  . line  .  after the dot"), std::string::npos)
        << "one line, its leading dot doubled by libspeechd";
    // Shaping leaves nothing but spaces, so the line is refused before it gets to the server.
    EXPECT_FALSE(out->speak(" \n\t\r ", done.fn())) << "nothing to say";
}

TEST_F(SpeechDispatcherOutputTest, DetectionLogsTheReaderOncePerChange) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << bus.error();
    ASSERT_TRUE(bus.startAccessibilityBus()) << bus.error();
    auto out = makeOutput(bus.address());
    std::vector<std::pair<std::string, bool>> names;
    out->accessibleText = [&](const std::string& text, bool notify) {
        names.emplace_back(text, notify);
    };
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    // The result tells what became of the text: 0 without a sink, 1 when it was not announced, 2
    // when a running reader announces it.
    EXPECT_EQ(out->showLine("Play"), 1) << "no reader: nobody announces it";

    ASSERT_TRUE(bus.setScreenReaderEnabled(true));
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcherOrca, 10.0)) << "within a detection";
    // Further detections with nothing changed, which must not log the reader again.
    for (int i = 0; i < 3; ++i) {
        out->detectNow();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(out->kind(), Kind::SpeechDispatcherOrca);
    EXPECT_EQ(out->showLine("Options"), 2);
    EXPECT_EQ(out->showLine("Options"), 1) << "the same text is not announced again";
    out->setScreenText("Quellbeck");
    // Four calls but three entries: the repeated "Options" did not reach the sink at all, and the
    // screen's text came without a request to announce it.
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{
                  {"Play", true}, {"Options", true}, {"Quellbeck", false}}),
              names);

    ASSERT_TRUE(bus.setScreenReaderEnabled(false));
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher, 10.0));
    // Three changes: the server alone, the server with Orca, and the server alone again.
    EXPECT_EQ(countLines(data, "screen reader: "), 3);
    EXPECT_EQ(countLines(data, "screen reader: speech-dispatcher, Orca"), 1);
    auto lines = data.logLines();
    int first = lineIndex(lines, "screen reader: speech-dispatcher");
    int orca = lineIndex(lines, "screen reader: speech-dispatcher, Orca");
    // Starts after the Orca line, because the shorter prefix would match that line too.
    int back = lineIndex(lines, "screen reader: speech-dispatcher", orca + 1);
    EXPECT_TRUE(first >= 0 && first < orca && orca < back);
    // Compared in full, since the prefix alone would also accept a line that names Orca.
    EXPECT_EQ(lines[back], "screen reader: speech-dispatcher");
}

// While Orca runs our lines take its voice, and a line it says for us lasts
// as long as its rate takes; once it is gone, the server's voice again.
TEST_F(SpeechDispatcherOutputTest, OrcasVoiceWhileOrcaRuns) {
    // The path and the file have to be in place before makeOutput() copies the path into the
    // options.
    orcaSettings = tmp / "user-settings.conf";
    std::ofstream(orcaSettings) << R"({"general": {"voices": {"default": {"rate": 80}}}})";
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << bus.error();
    ASSERT_TRUE(bus.startAccessibilityBus()) << bus.error();
    auto out = makeOutput(bus.address());
    const std::string line = "Thirty-six bytes of text, all ASCII.";
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    // 36 bytes at 18 a second plus 0.2 s make 2.2 s. The settings file already exists, but with no
    // Orca running it does not count.
    EXPECT_DOUBLE_EQ(out->shownLineSeconds(line), 36 / 18.0 + 0.2);
    EXPECT_FALSE(data.logged("speech-dispatcher: the screen reader's voice"));

    ASSERT_TRUE(bus.setScreenReaderEnabled(true));
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcherOrca, 10.0));
    // The file's rate of 80 gives 2 x 80 - 98 = 62; it names no pitch, so the default of 10 stays.
    EXPECT_TRUE(data.logged("speech-dispatcher: the screen reader's voice, rate 62, pitch 10"));
    EXPECT_DOUBLE_EQ(out->shownLineSeconds(line), 36 / bytesPerSecondAt(62) + 0.2);
    std::atomic<bool> done{false};
    // Spoken to its end by the real server, so the changed voice must not keep a line from
    // finishing.
    ASSERT_TRUE(out->speak(line, [&] { done = true; }));
    ASSERT_TRUE(pumpUntil(
        *out, [&] { return done.load(); }, 30.0))
        << "spoken at that rate";

    ASSERT_TRUE(bus.setScreenReaderEnabled(false));
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher, 10.0));
    EXPECT_TRUE(data.logged("speech-dispatcher: the server's own voice"));
    EXPECT_DOUBLE_EQ(out->shownLineSeconds(line), 36 / 18.0 + 0.2);
}

TEST_F(SpeechDispatcherOutputTest, OrcaProcessOfThisSessionCountsAsAScreenReader) {
    std::filesystem::copy_file("/bin/sleep", tmp / "orca");
    // The options are built by hand because makeOutput() points the process folder at nothing, and
    // this test needs the real process list.
    SpeechDispatcherOutput::Options options;
    options.address = daemon.address();
    options.autospawn = false;
    options.probe.sessionBus = "unix:path=" + (tmp / "no-bus").string();
    // Runs with neither a fallback voice nor a braille display.
    SpeechDispatcherOutput out(options, nullptr, nullptr);
    ASSERT_TRUE(waitForKind(out, Kind::SpeechDispatcher));
    // Another session's Orca (another seat, a remote login) is not ours...
    test::ChildProcess elsewhere;
    // Started before our own Orca, so it is there during both waits below and would keep the last
    // one from ending if it counted.
    ASSERT_TRUE(elsewhere.start({(tmp / "orca").string(), "600"},
                                {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere"}}));
    test::ChildProcess orca;
    ASSERT_TRUE(orca.start({(tmp / "orca").string(), "600"},
                           {{"DBUS_SESSION_BUS_ADDRESS", options.probe.sessionBus}}));
    ASSERT_TRUE(waitForKind(out, Kind::SpeechDispatcherOrca, 10.0));
    orca.stop();
    // ...so with only that one left, no reader runs here.
    ASSERT_TRUE(waitForKind(out, Kind::SpeechDispatcher, 10.0));
}

TEST_F(SpeechDispatcherOutputTest, DeadServerFallsBackWithoutLosingTheLineAndIsFoundAgain) {
    auto out = makeOutput();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    DoneCounter before;
    ASSERT_TRUE(out->speak("Before the crash.", before.fn()));
    // The first line is finished before the kill, so only the second one is affected by the
    // outage.
    ASSERT_TRUE(pumpUntil(*out, [&] { return before.count() == 1; }));

    daemon.kill();
    DoneCounter during;
    // The result is not checked: the loss may or may not have been noticed yet, and the line must
    // reach the fallback voice either way.
    out->speak("During the outage.", during.fn());
    ASSERT_TRUE(pumpUntil(*out, [&] { return !fallback->texts("speak").empty(); }));
    // Exactly one entry: the line was neither lost nor said twice.
    EXPECT_EQ(fallback->texts("speak"), std::vector<std::string>{"During the outage."});
    // The recording voice cannot tell when it is done: the estimate ends it.
    ASSERT_TRUE(pumpUntil(*out, [&] { return during.count() == 1; }));
    ASSERT_TRUE(waitForKind(*out, Kind::None, 10.0));
    EXPECT_EQ(countLines(data, "screen reader: none"), 1);

    ASSERT_TRUE(daemon.start()) << daemon.error();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher, 10.0)) << "found within a detection";
    DoneCounter after;
    ASSERT_TRUE(out->speak("After the restart.", after.fn()));
    ASSERT_TRUE(pumpUntil(*out, [&] { return after.count() == 1; }));
    // Still the one line from the outage, so the line after the restart went to the server.
    EXPECT_EQ(fallback->texts("speak").size(), 1u);
    // Two connections, before and after the outage; the "none" between them has a prefix of its
    // own.
    EXPECT_EQ(countLines(data, "screen reader: speech-dispatcher"), 2);
}

TEST_F(SpeechDispatcherOutputTest, HungServerNeverBlocksTheWindowThread) {
    // An answer time of 1 s in place of the usual 5 keeps the wait for the silent server short.
    auto out = makeOutput({}, 1.0);
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    daemon.freeze();
    DoneCounter frozen;
    // Accepted, because nothing shows yet that the server has stopped answering.
    EXPECT_TRUE(out->speak("Into the frozen server.", frozen.fn()));
    // The screen-reader thread now waits for the server's answer; after the
    // answer time lines go to the fallback voice instead.
    ASSERT_TRUE(pumpUntil(*out, [&] {
        // A new line is offered in each round until the output gives up on the server. Its end is
        // of no interest, so it has no done function.
        out->speak("Said by the fallback voice.", nullptr);
        return !fallback->texts("speak").empty();
    }));
    // The first line the fallback voice got is one offered after the freeze, not the line that
    // went into the frozen server.
    EXPECT_EQ(fallback->texts("speak").front(), "Said by the fallback voice.");
    EXPECT_TRUE(data.logged("speech-dispatcher: no answer for a while"));
    // Done while the server is still frozen, because the destructor too must return without an
    // answer. The fixture's two recorder pointers dangle from here.
    out.reset(); // gives up waiting for its thread after about a second
    // Only after the output is gone, so an answer that arrives late cannot help it to finish.
    daemon.thaw();
}

TEST_F(SpeechDispatcherOutputTest, SayFirstCutsTheCurrentLineAndSpeaksAtOnce) {
    auto out = makeOutput();
    ASSERT_TRUE(waitForKind(*out, Kind::SpeechDispatcher));
    DoneCounter current;
    // Unlike a line ended by stop(), this one has to report its end although the log calls it
    // cancelled.
    ASSERT_TRUE(out->speak(longText("Current"), current.fn()));
    // The text has to be at the server first, or there would be nothing for sayFirst() to cut.
    ASSERT_TRUE(daemon.waitForLog("DATA:|Current goes on", 30.0));
    out->sayFirst("Messages");
    // The cut line reports its end, so the queue goes on at once.
    ASSERT_TRUE(pumpUntil(*out, [&] { return current.count() == 1; }));
    // Phrase 2 is "Messages"; its end shows that cutting phrase 1 did not take the new line with
    // it.
    ASSERT_TRUE(pumpUntil(*out, [&] { return data.logged("speech-dispatcher: phrase 2 end"); }));
    EXPECT_TRUE(data.logged("speech-dispatcher: phrase 1 cancel"));
    EXPECT_NE(daemon.log().find("DATA:|Messages"), std::string::npos);
}

} // namespace
} // namespace qbk
