// The speech queue's timing: estimated and reported lines, the time-out,
// pauses, callbacks, stop and silence, the menu-line path and recent lines.

#include "audio/AudioEngine.h"
#include "audio/FakeDevices.h"
#include "audio/Sound.h"
#include "speech/Speech.h"
#include "support/RecordingSpeechOutput.h"
#include "support/SpeechLines.h"
#include "support/TestFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qbk {
namespace {

using test::RecordingSpeechOutput;
using ::testing::ElementsAre;
using Call = RecordingSpeechOutput::Call;

const std::string k36 = "Thirty-six bytes of text, all ASCII."; // 36 bytes

class SpeechQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(k36.size(), 36u);
        ASSERT_TRUE(audio.start({"off", "off", "off", "off", "off"}));
    }

    // Runs updates of `step` seconds until `seconds` have passed.
    void run(double seconds, double step = 0.1) {
        for (double t = 0; t < seconds - 1e-9; t += step)
            speech.update(step);
    }

    test::TempDataFolder data;
    AudioEngine audio;
    RecordingSpeechOutput out;
    Speech speech{audio, out};
};

TEST_F(SpeechQueue, EstimatedLineTakesEighteenBytesPerSecondPlusAFifth) {
    speech.say(k36);
    speech.update(0.1);
    EXPECT_THAT(out.calls(), ElementsAre(Call{"braille", k36}, Call{"speak", k36}));
    EXPECT_TRUE(data.logged("speech: say (estimated) " + k36));
    run(2.0);
    EXPECT_FALSE(speech.idle()) << "2.1 s of 2.2 s";
    run(0.2);
    EXPECT_TRUE(speech.idle());
}

TEST_F(SpeechQueue, ReportedLineEndsWhenTheBackEndSaysSo) {
    out.setReportsDone(true);
    speech.say(k36);
    speech.say("second");
    speech.update(0.1);
    EXPECT_TRUE(data.logged("speech: say (waits for the reader) " + k36));
    run(3.0);
    EXPECT_THAT(out.texts("speak"), ElementsAre(k36)) << "the second waits for the first";
    // Completion arrives on the back end's own thread.
    std::thread([&] { out.finishOldest(); }).join();
    speech.update(0.1);
    EXPECT_THAT(out.texts("speak"), ElementsAre(k36, "second"));
}

TEST_F(SpeechQueue, BackEndThatNeverReportsTimesOutAfterElevenPointSixSeconds) {
    out.setReportsDone(true);
    speech.say(k36);
    run(11.5);
    EXPECT_FALSE(speech.idle());
    EXPECT_FALSE(data.logged("speech: TIMEOUT"));
    run(0.2);
    EXPECT_TRUE(speech.idle());
    EXPECT_TRUE(data.logged("speech: TIMEOUT, the screen reader never said it was done: " + k36));
    // The late report of a dropped line touches nothing.
    out.finishAll();
    speech.update(0.1);
}

TEST_F(SpeechQueue, ASecretLineIsSpokenInFullButNeverLoggedOnAnyPath) {
    const std::string secret = "Your recovery key is: QX7P-4MRT-ZK2W";
    speech.saySecret(secret);
    speech.update(0.1);
    EXPECT_THAT(out.texts("speak"), ElementsAre(secret));
    out.setReportsDone(true); // the time-out path logs the line too
    speech.saySecret(secret);
    run(20.0);
    speech.outsideMenu = true; // the path where the reader says it
    out.setShowLineResult(2);
    speech.saySecret(secret);
    run(5.0);
    EXPECT_TRUE(data.logged("speech: say (estimated) [secret, 36 bytes]"));
    EXPECT_TRUE(data.logged("speech: TIMEOUT, the screen reader never said it was done: [secret"));
    EXPECT_TRUE(data.logged("speech: line (said by the reader) [secret"));
    EXPECT_EQ(test::readFile(data.path() / "debug.txt").find("QX7P"), std::string::npos);
}

TEST_F(SpeechQueue, CallbackRunsInTheFirstUpdateAfterThePause) {
    int runs = 0;
    speech.pause(0.5);
    speech.then([&] { ++runs; });
    speech.update(0.25);
    EXPECT_EQ(runs, 0);
    speech.update(0.25);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(data.logged("speech: then"));
    EXPECT_TRUE(speech.idle());
}

TEST_F(SpeechQueue, CallbackThatSaysBeginsItsLineInTheSameUpdate) {
    speech.then([&] { speech.say("after the callback"); });
    speech.update(0.01);
    EXPECT_THAT(out.texts("speak"), ElementsAre("after the callback"));
}

TEST_F(SpeechQueue, SilenceKeepsOnlyTheCallbacks) {
    int runs = 0;
    speech.say("first");
    speech.update(0.1);
    speech.say("second");
    speech.pause(1.0);
    speech.then([&] { ++runs; });
    speech.say("third");
    out.clearCalls();

    speech.silence();
    EXPECT_TRUE(data.logged("speech: silence (4 queued)"));
    EXPECT_THAT(out.calls(), ElementsAre(Call{"stop", ""}));
    ASSERT_EQ(speech.queue.size(), 1u);
    EXPECT_EQ(speech.queue.front().kind, Speech::Item::Callback);
    EXPECT_EQ(speech.current.kind, Speech::Item::Empty);

    speech.update(0.01);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(out.texts("speak").empty());
}

TEST_F(SpeechQueue, StopDropsCallbacksUnrun) {
    int runs = 0;
    speech.say("first");
    speech.then([&] { ++runs; });
    speech.update(0.1);
    speech.stop();
    EXPECT_TRUE(data.logged("speech: stop (1 queued)"));
    EXPECT_TRUE(speech.idle());
    run(5.0);
    EXPECT_EQ(runs, 0);
}

TEST_F(SpeechQueue, InterjectSaysItsLineFirstAndKeepsTheWaitingSteps) {
    std::vector<std::string> order;
    speech.say("greeting");
    speech.update(0.1);
    speech.say("hint");
    speech.then([&] { order.push_back("step"); });
    speech.interject("answer");
    EXPECT_TRUE(data.logged("speech: stop (2 queued)"));
    speech.update(0.1);
    EXPECT_THAT(out.texts("speak"), ElementsAre("greeting", "answer"));
    EXPECT_TRUE(order.empty()) << "the step waits for the answer";
    run(2.0);
    EXPECT_THAT(order, ElementsAre("step"));
    EXPECT_THAT(out.texts("speak"), ElementsAre("greeting", "answer")) << "the hint is dropped";
}

// No device could be opened: a cue nobody would mix must not hold the queue
// (a game waiting for its round-end sound would never go on).
TEST(SpeechQueueWithoutDevices, SoundCueEndsAtOnce) {
    test::TempDataFolder data;
    auto devices = std::make_shared<test::FakeState>();
    devices->available = false;
    AudioEngine audio(std::make_unique<test::FakeDevices>(devices));
    ASSERT_TRUE(audio.start({}));
    RecordingSpeechOutput out;
    Speech speech{audio, out};
    ASSERT_TRUE(std::filesystem::exists(soundPath("Menus/edge")));
    speech.playSound(soundPath("Menus/edge"));
    speech.say("after the cue");
    speech.update(0.01);
    EXPECT_THAT(out.texts("speak"), ElementsAre("after the cue"));
}

TEST_F(SpeechQueue, StopWhenIdleLogsNothingButStillStopsTheBackEnd) {
    speech.stop();
    EXPECT_FALSE(data.logged("speech: stop"));
    EXPECT_EQ(out.count("stop"), 1u);
}

TEST_F(SpeechQueue, SayNowInterruptsAndEmptyTextsAreNotQueued) {
    speech.say("old");
    speech.say("");
    speech.sayItem("");
    EXPECT_EQ(speech.queue.size(), 1u);
    speech.sayNow("new");
    ASSERT_EQ(speech.queue.size(), 1u);
    EXPECT_EQ(speech.queue.front().text, "new");
    speech.sayNow("");
    EXPECT_TRUE(speech.idle());
}

// Which calls a line makes, by line type, screen and showLine's answer.
TEST_F(SpeechQueue, LinePathsByMenuStateAndShowLineResult) {
    struct Case {
        bool menuLine;
        bool outsideMenu;
        int showLine;
        std::vector<Call> calls;
        bool estimated; // the queue waits length / 18 + 0.2 s
    };
    const std::string t = "Play archery";
    const std::vector<Case> cases = {
        // An ordinary line on a menu goes straight to braille and speech.
        {false, false, 2, {{"braille", t}, {"speak", t}}, true},
        // An ordinary line on a screen that is not a menu goes through showLine.
        {false, true, 2, {{"showLine", t}}, true},
        {false, true, 1, {{"showLine", t}, {"speak", t}}, true},
        // Menu lines always go through showLine.
        {true, false, 0, {{"showLine", t}, {"braille", t}, {"speak", t}}, true},
        {true, false, 1, {{"showLine", t}, {"speak", t}}, true},
        {true, false, 2, {{"showLine", t}}, true},
        {true, true, 2, {{"showLine", t}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "menuLine " << c.menuLine << " outsideMenu "
                                          << c.outsideMenu << " showLine " << c.showLine);
        speech.stop();
        out.clearCalls();
        data.clearLog();
        out.setShowLineResult(c.showLine);
        speech.outsideMenu = c.outsideMenu;
        if (c.menuLine)
            speech.sayItem(t);
        else
            speech.say(t);
        speech.update(0.0);
        EXPECT_EQ(out.calls(), c.calls);
        EXPECT_DOUBLE_EQ(speech.current.seconds, Speech::estimate(t.size()));
        EXPECT_EQ(data.logged("speech: line (said by the reader) " + t), c.calls.size() == 1);
    }
}

// A line left to the screen reader lasts as long as the back end says the
// reader takes (its voice's rate), not the fixed estimate.
TEST_F(SpeechQueue, LineSaidByTheReaderWaitsAsLongAsTheReaderTakes) {
    struct SlowReader : RecordingSpeechOutput {
        double shownLineSeconds(const std::string&) override { return 7.5; }
    } slow;
    Speech own(audio, slow);
    slow.setShowLineResult(2);
    int runs = 0;
    own.sayItem(k36);
    own.then([&] { ++runs; });
    own.update(0.0);
    EXPECT_DOUBLE_EQ(own.current.seconds, 7.5);
    for (int i = 0; i < 74; ++i)
        own.update(0.1);
    EXPECT_EQ(runs, 0);
    own.update(0.2);
    EXPECT_EQ(runs, 1);
}

TEST_F(SpeechQueue, RecentLinesKeepTheLastThreeThatWereNotMenuLines) {
    out.setReportsDone(true);
    out.setShowLineResult(1); // the menu line is spoken too, and reports its end
    for (const char* text : {"a", "b"})
        speech.say(text);
    speech.sayItem("c");
    for (const char* text : {"d", "e"})
        speech.say(text);
    // Each update ends the line reported done and begins the next one.
    for (int i = 0; i < 6; ++i) {
        speech.update(0.01);
        out.finishAll();
    }
    EXPECT_TRUE(speech.idle());
    EXPECT_THAT(speech.recentLines(), ElementsAre("b", "d", "e"));
}

TEST_F(SpeechQueue, SoundCueWhoseFileCannotBeOpenedFinishesAtOnce) {
    int runs = 0;
    speech.playSound(data.path() / "missing.wav", 0.5f, false, 1.0f);
    speech.then([&] { ++runs; });
    speech.update(0.0);
    EXPECT_EQ(runs, 1);
}

TEST_F(SpeechQueue, SoundCueHoldsTheQueueUntilTheSoundEnds) {
    auto file = data.path() / "cue.wav";
    test::writeWav(file, 0.05);
    int runs = 0;
    speech.playSound(file, -1.0f, true, 0.5f);
    speech.then([&] { ++runs; });
    speech.update(0.0);
    ASSERT_EQ(speech.current.kind, Speech::Item::SoundCue);
    ASSERT_NE(speech.current.sound, nullptr);
    EXPECT_EQ(runs, 0);
    // The "off" card mixes in real time, so the sound ends on the wall clock.
    for (int i = 0; i < 200 && runs == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        speech.update(0.01);
    }
    EXPECT_EQ(runs, 1);
}

// Whatever is under way, the urgent line is the next thing heard; nothing
// queued is lost, the line it cut is said again, a sound plays out beneath it.
TEST_F(SpeechQueue, AnUrgentLineIsHeardAtOnceOverWhatIsUnderWay) {
    auto file = data.path() / "cue.wav";
    test::writeWav(file, 0.5);
    struct Case {
        const char* under;
        std::function<void()> begin;
        std::vector<std::string> spoken; // from the urgent line on
    };
    const std::vector<Case> cases{
        {"nothing", [] {}, {"turn", "waiting"}},
        {"a line", [&] { speech.say("summary"); }, {"turn", "summary", "waiting"}},
        {"a pause", [&] { speech.pause(3.0); }, {"turn", "waiting"}},
        {"a sound", [&] { speech.playSound(file); }, {"turn", "waiting"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.under);
        speech.stop();
        c.begin();
        speech.say("waiting");
        speech.update(0.0);
        Sound* sound = speech.current.sound.get();
        out.clearCalls();
        speech.sayUrgent("turn");
        speech.update(0.0);
        EXPECT_THAT(out.texts("speak"), ElementsAre("turn"));
        if (sound) {
            EXPECT_TRUE(sound->playing()) << "the sound plays on beneath the line";
        }
        EXPECT_FALSE(speech.idle());
        run(5.0);
        EXPECT_EQ(out.texts("speak"), c.spoken);
        // The "off" card mixes in real time, so the sound ends on the wall clock.
        for (int i = 0; i < 200 && !speech.idle(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            speech.update(0.01);
        }
        EXPECT_TRUE(speech.idle()) << "a sound played out is let go";
    }
}

TEST_F(SpeechQueue, AtMostSixtyFourStepsPerUpdate) {
    int runs = 0;
    for (int i = 0; i < 100; ++i)
        speech.then([&] { ++runs; });
    speech.update(0.0);
    EXPECT_EQ(runs, Speech::kMaxStepsPerUpdate);
    speech.update(0.0);
    EXPECT_EQ(runs, 100);
}

TEST_F(SpeechQueue, OnlyTheFirstItemOfAnUpdateConsumesTheElapsedTime) {
    speech.pause(0.1);
    speech.pause(0.1);
    speech.update(0.5);
    EXPECT_EQ(speech.current.kind, Speech::Item::Pause) << "the second pause has just begun";
    EXPECT_DOUBLE_EQ(speech.current.elapsed, 0.0);
}

TEST_F(SpeechQueue, EveryUpdatePollsTheBackEnd) {
    speech.update(0.0);
    speech.update(0.0);
    EXPECT_EQ(out.count("poll"), 2u);
}

TEST(SpeechQueueLifetime, DestructionStopsTheBackEndAndRunsNoCallback) {
    test::TempDataFolder data;
    AudioEngine audio;
    ASSERT_TRUE(audio.start({"off", "off", "off", "off", "off"}));
    RecordingSpeechOutput out;
    int runs = 0;
    {
        Speech speech(audio, out);
        speech.say("line");
        speech.update(0.0);
        speech.then([&] { ++runs; });
        out.clearCalls();
    }
    EXPECT_EQ(runs, 0);
    EXPECT_THAT(out.calls(), ElementsAre(Call{"stop", ""}));
    EXPECT_EQ(out.count("poll"), 1u);
}

// The owner's ticks may be resting: every way of queueing a step tells it,
// while running the queue does not.
TEST_F(SpeechQueue, EveryQueuedStepCallsTheHook) {
    int calls = 0;
    speech.queued = [&] { ++calls; };
    speech.say("One");
    speech.sayItem("Two");
    speech.pause(0.1);
    speech.then([] {});
    speech.interject("Three");
    speech.sayNow("Four");
    EXPECT_EQ(calls, 6);
    speech.say("");
    run(30.0);
    EXPECT_EQ(calls, 6);
    EXPECT_TRUE(speech.idle());
}

// A hostile server's 1 MiB line: what is queued, said and waited for is the
// cut line, on every way a line starts, and nothing past it holds the queue.
TEST_F(SpeechQueue, ALongLineIsCutToAMinuteAndItsWaitToTheCut) {
    std::string huge;
    for (int i = 0; i < 1 << 19; ++i)
        huge += "\xc3\xa9"; // é: two bytes, one character
    const std::string cut = huge.substr(0, 2 * Speech::kMaxLineCharacters);
    const double cutSeconds = Speech::estimate(cut.size());
    struct Case {
        const char* name;
        void (Speech::*add)(const std::string&);
        bool reports;
        double lasts; // seconds until the next line may start
    };
    const Case cases[] = {
        {"estimated", &Speech::say, false, cutSeconds},
        {"never reported", &Speech::sayNotice, true, cutSeconds * 3.0 + 5.0},
        {"interjected", &Speech::interject, false, cutSeconds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        speech.stop();
        out.clearCalls();
        out.setReportsDone(c.reports);
        (speech.*c.add)(huge);
        speech.say("next");
        speech.update(0.0);
        EXPECT_THAT(out.texts("speak"), ElementsAre(cut));
        EXPECT_EQ(speech.recentLines().back(), cut);
        run(c.lasts - 0.3);
        EXPECT_THAT(out.texts("speak"), ElementsAre(cut)) << "still saying the cut line";
        run(0.5);
        EXPECT_THAT(out.texts("speak"), ElementsAre(cut, "next"));
        out.finishAll();
    }
    const std::string ascii(Speech::kMaxLineCharacters + 1, 'a');
    speech.stop();
    out.clearCalls();
    speech.say(ascii);
    speech.say(ascii.substr(1));
    speech.update(0.0);
    EXPECT_THAT(out.texts("speak"), ElementsAre(ascii.substr(1)));
}

// A chat flood: only the newest server lines wait, the user's own lines and
// the steps between them all stay, in their order, and the log says it twice.
TEST_F(SpeechQueue, ServerLinesBeyondTheBoundGiveWayOldestFirstTheUsersNever) {
    int callbacks = 0;
    speech.say("mine first");
    for (int i = 0; i < 100000; ++i) {
        speech.sayNotice("chat " + std::to_string(i));
        if (i % 25000 == 0) {
            speech.say("mine " + std::to_string(i));
            speech.then([&] { ++callbacks; });
        }
    }
    std::vector<std::string> expected{"mine first", "mine 0", "mine 25000", "mine 50000",
                                      "mine 75000"};
    for (int i = 100000 - static_cast<int>(Speech::kMaxServerLines); i < 100000; ++i)
        expected.push_back("chat " + std::to_string(i));
    EXPECT_EQ(test::queuedLines(speech), expected);
    run(120.0);
    EXPECT_TRUE(speech.idle());
    EXPECT_EQ(callbacks, 4);
    std::vector<std::string> said = out.texts("speak");
    EXPECT_EQ(said, expected);
    int dropLines = 0;
    for (const auto& line : data.logLines())
        dropLines += line.find("from the server") != std::string::npos;
    EXPECT_EQ(dropLines, 2);
    EXPECT_TRUE(data.logged("speech: " + std::to_string(100000 - Speech::kMaxServerLines) +
                            " lines from the server were dropped"));
}

} // namespace
} // namespace qbk
