// The Windows screen-reader output under Wine, against stand-ins of our own
// that record every call: a nvdaControllerClient.dll (with and without its
// SSML entry point) and a COM object registered under JAWS's ProgID, found
// through a hidden window of JAWS's class. The speech queue is the real one.

#include "speech/WinScreenReader.h"

#include "audio/AudioEngine.h"
#include "res/TestSystem.h"
#include "speech/Speech.h"
#include "support/TestFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace qbk::win {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Kind = WinScreenReader::Kind;
using Clock = std::chrono::steady_clock;

// The length matters as well as the text: the queue's estimate for this line is 2.2 s, and the
// tests below step just short of that mark, onto it, or far past it.
const std::string k36 = "Thirty-six bytes of text, all ASCII."; // 36 bytes

// Found beside the test executable, so the working directory a test is started from makes no
// difference.
std::filesystem::path standIns() {
    return test::runningExecutable().parent_path() / "standins";
}

// The three program folders: NVDA's library as it is today, an older one
// without SSML, and none at all.
enum class Folder { Nvda, NvdaWithoutSsml, Empty };

// The default branch serves Empty and also gives every path a return value.
std::filesystem::path folder(Folder f) {
    switch (f) {
    case Folder::Nvda:
        return standIns() / "nvda";
    case Folder::NvdaWithoutSsml:
        return standIns() / "nvda-nossml";
    default:
        return standIns() / "empty";
    }
}

// Wine without a display has no window driver at all unless told to fall
// back on its null one, and it reads that choice only when it starts a
// desktop: so each test's windows live on a desktop of its own, made after
// the choice is in the run's prefix. Called before the thread has a window
// (COM's apartment makes one).
void windowsWithoutDisplay() {
    HKEY key;
    // This opens the key if it is there and creates it if not. On failure the driver choice is
    // left alone and the desktop below is still made.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        // With no buffers passed, the query only asks whether the value exists, so a choice
        // already made in the prefix is kept.
        if (RegQueryValueExW(key, L"Graphics", nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            const wchar_t drivers[] = L"x11,null";
            // A REG_SZ is sized in bytes with its terminator: eight characters and the null are 9
            // * 2 = 18 bytes, which is what sizeof gives for the array.
            RegSetValueExW(key, L"Graphics", 0, REG_SZ, reinterpret_cast<const BYTE*>(drivers),
                           sizeof drivers);
        }
        RegCloseKey(key);
    }
    // One desktop per test process: ctest runs tests side by side, and a
    // window search sees every window of the desktop.
    const std::wstring name = L"qbk-reader-test-" + std::to_wstring(GetCurrentProcessId());
    // The handle stays open because the thread goes on using the desktop. SetThreadDesktop fails
    // once the thread owns a window, hence the early call.
    if (HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr))
        SetThreadDesktop(desktop);
}

// JAWS's main window, as the detection looks for it: hidden, of class JFWUI2.
class JawsWindow {
public:
    // A second instance in the same process finds the class registered already. That failure is
    // ignored, since only CreateWindowExW decides whether the window exists; tests assert exists()
    // before they rely on it.
    JawsWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"JFWUI2";
        RegisterClassW(&wc);
        // Without WS_VISIBLE the window stays hidden, and without a parent it is top-level, which
        // FindWindowW needs in order to see it.
        window = CreateWindowExW(0, L"JFWUI2", L"JAWS", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 wc.hInstance, nullptr);
    }
    // A window can only be destroyed by the thread that made it, so the object must live and die
    // on the test's own thread.
    ~JawsWindow() {
        if (window) DestroyWindow(window);
    }
    bool exists() const { return window != nullptr; }

private:
    HWND window = nullptr;
};

// Waits for `ready` at most `seconds`: a bound on a hang, not a measure.
template <typename F> bool waitFor(F ready, double seconds = 15.0) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class WinScreenReaderTest : public ::testing::Test {
protected:
    // This runs once, before the first test of the suite builds a reader or a window.
    static void SetUpTestSuite() { windowsWithoutDisplay(); }

    void SetUp() override {
        test::setEnv("QBK_TEST_READER_RECORD", record);
        for (const char* name : kSettings)
            test::unsetEnv(name);
    }
    void TearDown() override {
        reader.reset();
        for (const char* name : kSettings)
            test::unsetEnv(name);
        test::unsetEnv("QBK_TEST_READER_RECORD");
    }

    // Builds a reader on the given program folder, with a clock the test moves and a window search
    // that is real but counted. Settings that decide the detection must be in place before the
    // call. The assignment destroys a previous reader only after the new one is built, so loops
    // reset `reader` at the end of each round.
    WinScreenReader& make(Folder f) {
        WinScreenReader::Options options;
        options.clock = [this] { return now.load(); };
        options.jawsWindow = [this] {
            ++probes;
            return FindWindowW(L"JFWUI2", nullptr) != nullptr;
        };
        reader = std::make_unique<WinScreenReader>(folder(f), options);
        // A test may replace this fallback with its own, as the refused-phrase test does to note
        // when the line arrived.
        reader->setFallback([this](const std::string& text) { fallback.push_back(text); });
        return *reader;
    }

    void set(const char* name, bool on) {
        if (on)
            test::setEnv(name, "1");
        else
            test::unsetEnv(name);
    }

    // Every call the stand-ins took, in order; without the detection's
    // questions unless asked for.
    std::vector<std::string> calls(bool withTests = false) const {
        // The file is read afresh at each call, so two calls can differ while a phrase is still in
        // progress on its thread.
        std::istringstream in(test::readFile(record));
        std::vector<std::string> lines;
        // rfind with position 0 is a "starts with" test. The testIfRunning lines carry an answer
        // after the name and need it, while CreateInstance stands alone and is compared whole. The
        // JAWS object's Release line is not filtered, so tests read the calls before they reset
        // the reader.
        for (std::string line; std::getline(in, line);)
            if (withTests || (line.rfind("testIfRunning", 0) != 0 && line != "CreateInstance"))
                lines.push_back(line);
        return lines;
    }
    // Counts over the detection's questions too. The prefix has to be exact enough: "speakSsml\t"
    // with its tab counts phrases sent, while "speakSsml returns" counts those that came back.
    std::size_t count(const std::string& prefix) const {
        auto all = calls(true);
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Removing a record that does not exist is no error, and a missing record reads as no calls.
    void forgetCalls() { std::filesystem::remove(record); }

    static constexpr const char* kSettings[] = {"QBK_TEST_NVDA_RUNNING", "QBK_TEST_NVDA_FAIL",
                                                "QBK_TEST_NVDA_SPEAK_MS", "QBK_TEST_NVDA_HANG",
                                                "QBK_TEST_JAWS_FAIL"};

    test::TempDataFolder data;
    test::TempDir dir;
    // Initialised from `dir`, which therefore has to be declared before it.
    std::filesystem::path record = dir / "record.txt";
    // Milliseconds, moved only by the tests, so the 3-second mark between detections is reached
    // exactly and without waiting.
    std::atomic<std::uint64_t> now{100000};
    int probes = 0;
    std::vector<std::string> fallback;
    std::unique_ptr<WinScreenReader> reader;
};

// The readers a case runs under, set up as the detection must find them.
enum class Reader { NvdaSsml, NvdaPlain, Jaws };

// What a case must arrange before make(). JAWS also needs a JawsWindow alive, which the case
// creates itself.
struct ReaderSetup {
    Folder folder;
    bool nvdaRunning;
};

// The JAWS row leaves out NVDA altogether. Cases keep the JAWS window open during the NVDA rows as
// well, so those rows also show that NVDA is preferred when both are there.
ReaderSetup setupOf(Reader r) {
    switch (r) {
    case Reader::NvdaSsml:
        return {Folder::Nvda, true};
    case Reader::NvdaPlain:
        return {Folder::NvdaWithoutSsml, true};
    default:
        return {Folder::Empty, false};
    }
}

// Here speak() reports the end of a phrase, so the queue waits for that report and not for its
// estimate.
TEST_F(WinScreenReaderTest, SsmlPhraseHoldsTheQueueUntilNvdaReturnsAndEverySentenceArrivesWhole) {
    set("QBK_TEST_NVDA_RUNNING", true);
    test::setEnv("QBK_TEST_NVDA_SPEAK_MS", "300");
    WinScreenReader& out = make(Folder::Nvda);
    ASSERT_EQ(out.kind(), Kind::Nvda);
    AudioEngine audio;
    ASSERT_TRUE(audio.start({"off", "off", "off", "off", "off"}));
    {
        Speech speech(audio, out);
        // The accents and the ampersand show that text survives the conversions, and that braille
        // gets the raw line while only the SSML is escaped.
        const std::vector<std::string> lines = {k36, "Deuxième phrase, en français : ça va ?",
                                                "Third & last."};
        for (const auto& line : lines)
            speech.say(line);
        // Far past the first line's estimate of 2.2 s: only NVDA's return
        // may move the queue on.
        speech.update(5.0);
        ASSERT_TRUE(waitFor([&] {
            speech.update(0.01);
            return speech.idle();
        }));
        // Each line brailled, then spoken, the next one only once NVDA returned.
        EXPECT_THAT(calls(),
                    ElementsAre("brailleMessage\t" + k36,
                                "speakSsml\t<speak>" + k36 + "</speak>\t-1\t0\t0",
                                "speakSsml returns\t<speak>" + k36 + "</speak>\tsaid",
                                "brailleMessage\t" + lines[1],
                                "speakSsml\t<speak>" + lines[1] + "</speak>\t-1\t0\t0",
                                "speakSsml returns\t<speak>" + lines[1] + "</speak>\tsaid",
                                "brailleMessage\tThird & last.",
                                "speakSsml\t<speak>Third &amp; last.</speak>\t-1\t0\t0",
                                "speakSsml returns\t<speak>Third &amp; last.</speak>\tsaid"));
    }
    EXPECT_TRUE(data.logged("speech: say (waits for the reader) " + k36));
    // Phrases are numbered from 1 per reader. The checks stop at "after" because the time that
    // follows varies.
    EXPECT_TRUE(data.logged("nvda: phrase 1 returned 0 after "));
    EXPECT_TRUE(data.logged("nvda: phrase 3 returned 0 after "));
    EXPECT_FALSE(data.logged("speech: TIMEOUT"));
    EXPECT_TRUE(fallback.empty());
}

// Without SSML nothing tells when NVDA has finished, so speak() returns false and the queue counts
// time: 0.1 + 2.0 = 2.1 s is still busy, and another 0.1 s reaches the 2.2 s estimate.
TEST_F(WinScreenReaderTest, WithoutSsmlTheLineIsSpokenAndTheQueueEstimates) {
    set("QBK_TEST_NVDA_RUNNING", true);
    WinScreenReader& out = make(Folder::NvdaWithoutSsml);
    ASSERT_EQ(out.kind(), Kind::Nvda);
    AudioEngine audio;
    ASSERT_TRUE(audio.start({"off", "off", "off", "off", "off"}));
    Speech speech(audio, out);
    speech.say(k36);
    speech.update(0.1);
    EXPECT_THAT(calls(), ElementsAre("brailleMessage\t" + k36, "speakText\t" + k36));
    EXPECT_TRUE(data.logged("speech: say (estimated) " + k36));
    speech.update(2.0);
    EXPECT_FALSE(speech.idle()) << "2.1 s of 2.2 s";
    speech.update(0.1);
    EXPECT_TRUE(speech.idle());
    EXPECT_TRUE(data.logged("nvda: controller client loaded, without SSML"));
}

// Input is plain text, never markup, so an "&amp;" in it is escaped once more and is read as
// written. Quotes need no escape between tags.
TEST_F(WinScreenReaderTest, SsmlEscapesOnlyTheMarkupCharacters) {
    set("QBK_TEST_NVDA_RUNNING", true);
    WinScreenReader& out = make(Folder::Nvda);
    struct Case {
        std::string text, ssml;
    } cases[] = {
        {"a < b & c", "<speak>a &lt; b &amp; c</speak>"},
        {"x > y >= z", "<speak>x &gt; y &gt;= z</speak>"},
        {"\"Quoted\", it's fine", "<speak>\"Quoted\", it's fine</speak>"},
        {"&amp; stays text", "<speak>&amp;amp; stays text</speak>"},
        {"Café — ☕ 𝄞", "<speak>Café — ☕ 𝄞</speak>"},
    };
    // Atomic because nothing polls in this test: the callback arrives from the phrase's own
    // thread.
    std::atomic<int> done{0};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_TRUE(out.speak(c.text, [&] { ++done; })) << c.text;
        // One at a time, as the queue gives them.
        ASSERT_TRUE(
            waitFor([&] { return done.load() == static_cast<int>(expected.size() / 2 + 1); }));
        expected.push_back("speakSsml\t" + c.ssml + "\t-1\t0\t0");
        expected.push_back("speakSsml returns\t" + c.ssml + "\tsaid");
    }
    EXPECT_THAT(calls(), ElementsAreArray(expected));
}

// stop() and then speak() before any poll: the stop is folded into the new
// phrase, never sent on its own; stop() and poll() send the reader's cancel.
TEST_F(WinScreenReaderTest, StopIsFoldedIntoTheNextPhraseOrCarriedOutAtPoll) {
    // The numbers after an SSML phrase are symbol level, priority and asynchronous. A folded stop
    // becomes priority 2 there and the flush flag for JAWS. The plain NVDA call has no such
    // argument, so its cancel is sent just ahead of the text.
    struct Case {
        Reader reader;
        std::vector<std::string> folded, normal, polled;
    } cases[] = {
        {Reader::NvdaSsml,
         {"speakSsml\t<speak>After the stop.</speak>\t-1\t2\t0",
          "speakSsml returns\t<speak>After the stop.</speak>\tsaid"},
         {"speakSsml\t<speak>Next.</speak>\t-1\t0\t0",
          "speakSsml returns\t<speak>Next.</speak>\tsaid"},
         {"cancelSpeech"}},
        {Reader::NvdaPlain,
         {"cancelSpeech", "speakText\tAfter the stop."},
         {"speakText\tNext."},
         {"cancelSpeech"}},
        {Reader::Jaws,
         {"SayString\tAfter the stop.\tflush\tok"},
         {"SayString\tNext.\tqueue\tok"},
         {"StopSpeech\tok"}},
    };
    JawsWindow jawsWindow;
    ASSERT_TRUE(jawsWindow.exists());
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reader));
        ReaderSetup s = setupOf(c.reader);
        set("QBK_TEST_NVDA_RUNNING", s.nvdaRunning);
        WinScreenReader& out = make(s.folder);
        ASSERT_EQ(out.kind(), c.reader == Reader::Jaws ? Kind::Jaws : Kind::Nvda);
        std::atomic<int> done{0};
        // `expected` is the running total of callbacks in this round, not one per call, hence 1
        // and then 2. Only the SSML reader promises a callback; waiting for one from the others
        // would run into the time limit.
        auto spoken = [&](const std::string& text, int expected) {
            bool reports = out.speak(text, [&] { ++done; });
            EXPECT_EQ(reports, c.reader == Reader::NvdaSsml);
            if (reports) {
                EXPECT_TRUE(waitFor([&] { return done.load() == expected; }));
            }
        };

        // Dropped after make(), so that only the calls of the step under test are compared.
        forgetCalls();
        out.stop();
        spoken("After the stop.", 1);
        EXPECT_THAT(calls(), ElementsAreArray(c.folded));
        out.poll();
        EXPECT_THAT(calls(), ElementsAreArray(c.folded)) << "the stop was carried out already";

        forgetCalls();
        // A stop is spent on one phrase: this one goes out with priority 0, or queued, again.
        spoken("Next.", 2);
        EXPECT_THAT(calls(), ElementsAreArray(c.normal));

        forgetCalls();
        out.stop();
        EXPECT_TRUE(calls().empty()) << "not before the poll";
        out.poll();
        EXPECT_THAT(calls(), ElementsAreArray(c.polled));
        out.poll();
        EXPECT_THAT(calls(), ElementsAreArray(c.polled)) << "once";
        reader.reset();
    }
    EXPECT_TRUE(fallback.empty());
}

TEST_F(WinScreenReaderTest, StoppedPhraseEndsWithoutItsDoneAndThePhraseAfterItCutsIt) {
    set("QBK_TEST_NVDA_RUNNING", true);
    // Longer than waitFor's 15 s, so the test can pass only if the first phrase is really cut
    // short.
    test::setEnv("QBK_TEST_NVDA_SPEAK_MS", "30000");
    WinScreenReader& out = make(Folder::Nvda);
    std::atomic<bool> firstDone{false}, secondDone{false};
    ASSERT_TRUE(out.speak("A long phrase.", [&] { firstDone = true; }));
    // The phrase must have reached NVDA before the stop, or there would be nothing to cut.
    ASSERT_TRUE(waitFor([&] { return count("speakSsml\t") == 1; }));
    out.stop();
    test::setEnv("QBK_TEST_NVDA_SPEAK_MS", "0");
    ASSERT_TRUE(out.speak("Now.", [&] { secondDone = true; }));
    ASSERT_TRUE(waitFor([&] { return secondDone.load() && count("speakSsml returns") == 2; }));
    ASSERT_TRUE(waitFor([&] { return data.logged("nvda: phrase 1 returned"); }));
    EXPECT_FALSE(firstDone.load()) << "a stop forgets the phrase";
    EXPECT_EQ(count("speakSsml returns\t<speak>A long phrase.</speak>\tcancelled"), 1u);
    // The priority of the second phrase did the cutting; a separate cancel would mean the stop had
    // been sent twice.
    EXPECT_EQ(count("cancelSpeech"), 0u);
    EXPECT_TRUE(data.logged("nvda: phrase 2 (now) returned 0 after "));
}

// The clock starts at 100000 with one detection that finds nobody. At 102999 the old answer still
// holds, at 103000 NVDA is found, and at 106000 it is found gone: three questions in all.
TEST_F(WinScreenReaderTest, NvdaStartedAndQuitWhileRunningIsNoticedAtTheThreeSecondMark) {
    WinScreenReader& out = make(Folder::Nvda);
    EXPECT_FALSE(out.speak("One.", [] {}));
    set("QBK_TEST_NVDA_RUNNING", true);
    now += 2999;
    EXPECT_FALSE(out.speak("Two.", [] {}));
    EXPECT_EQ(count("testIfRunning"), 1u) << "at most one detection per 3 s";
    EXPECT_FALSE(data.logged("screen reader: NVDA"));
    now += 1;
    std::atomic<bool> done{false};
    EXPECT_TRUE(out.speak("Three.", [&] { done = true; }));
    EXPECT_TRUE(data.logged("screen reader: NVDA"));
    // The phrase has to end before NVDA is switched off, so that its two lines are complete in the
    // record.
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    set("QBK_TEST_NVDA_RUNNING", false);
    now += 3000;
    EXPECT_FALSE(out.speak("Four.", [] {}));
    EXPECT_TRUE(data.logged("screen reader: none (UIA)"));
    EXPECT_THAT(fallback, ElementsAre("One.", "Two.", "Four."));
    EXPECT_THAT(calls(), ElementsAre("speakSsml\t<speak>Three.</speak>\t-1\t0\t0",
                                     "speakSsml returns\t<speak>Three.</speak>\tsaid"));
    EXPECT_EQ(count("testIfRunning"), 3u);
}

// A reader that refuses a line: the line goes to the fallback, and the next
// call finds out again who runs, without waiting for the 3-second mark.
TEST_F(WinScreenReaderTest, RefusedLineGoesToTheFallbackAndTheReaderIsLookedForAgain) {
    JawsWindow jawsWindow;
    ASSERT_TRUE(jawsWindow.exists());
    for (Reader r : {Reader::NvdaSsml, Reader::NvdaPlain, Reader::Jaws}) {
        SCOPED_TRACE(static_cast<int>(r));
        ReaderSetup s = setupOf(r);
        set("QBK_TEST_NVDA_RUNNING", s.nvdaRunning);
        WinScreenReader& out = make(s.folder);
        // Asked before the failures are switched on, so the detection has already settled on a
        // reader and the refusal comes as a surprise to it.
        ASSERT_NE(out.kind(), Kind::None);
        fallback.clear();
        set("QBK_TEST_NVDA_FAIL", true);
        set("QBK_TEST_JAWS_FAIL", true);
        const std::size_t tests = count("testIfRunning");
        const int windowProbes = probes;
        std::atomic<bool> done{false};
        if (out.speak("Refused line.", [&] { done = true; })) {
            // Refused on the phrase's thread: handed over at the next poll.
            ASSERT_TRUE(waitFor([&] { return done.load(); }));
            // The refusal happens on another thread, but the fallback runs inside poll() on the
            // caller's thread, which is why the `fallback` vector needs no lock.
            out.poll();
        }
        EXPECT_THAT(fallback, ElementsAre("Refused line."));
        set("QBK_TEST_NVDA_FAIL", false);
        set("QBK_TEST_JAWS_FAIL", false);
        out.kind(); // the clock has not moved
        // Each reader leaves a different trace of a new detection. The JAWS folder holds no NVDA
        // library to question, so there the window searches are counted.
        if (r == Reader::Jaws) {
            EXPECT_EQ(probes, windowProbes + 1);
        } else {
            EXPECT_EQ(count("testIfRunning"), tests + 1);
        }
        reader.reset();
    }
}

// NVDA refuses a phrase on its thread (it quit after the detection): the
// queue moves on, and the line reaches the fallback before the next line
// reaches anyone.
TEST_F(WinScreenReaderTest, PhraseNvdaRefusedIsSaidByTheFallbackBeforeTheNextLine) {
    set("QBK_TEST_NVDA_RUNNING", true);
    set("QBK_TEST_NVDA_FAIL", true);
    WinScreenReader& out = make(Folder::Nvda);
    // The count is the proof of order: 1 beside "First." means that "Second." had not been sent
    // when the fallback spoke.
    std::vector<std::pair<std::string, std::size_t>> said; // line, phrases sent by then
    out.setFallback(
        [&](const std::string& text) { said.emplace_back(text, count("speakSsml\t")); });
    AudioEngine audio;
    ASSERT_TRUE(audio.start({"off", "off", "off", "off", "off"}));
    Speech speech(audio, out);
    speech.say("First.");
    speech.update(0.01);
    ASSERT_TRUE(waitFor([&] { return data.logged("nvda: phrase 1 returned 1717 after "); }));
    // The next line only once NVDA takes lines again: a refusal returned at
    // once may let the queue move on within the same update.
    set("QBK_TEST_NVDA_FAIL", false);
    speech.say("Second.");
    ASSERT_TRUE(waitFor([&] {
        speech.update(0.01);
        return speech.idle();
    }));
    using Said = std::pair<std::string, std::size_t>;
    EXPECT_THAT(said, ElementsAre(Said{"First.", 1}));
    EXPECT_EQ(count("speakSsml\t<speak>Second.</speak>\t-1\t0\t0"), 1u);
    EXPECT_TRUE(data.logged("nvda: 1 phrase(s) refused, to the fallback"));
}

// Without a reader, speech falls to the fallback and speak() returns false since no end will be
// reported. Braille, typing echo and stop are dropped silently, and an empty line is not passed
// on.
TEST_F(WinScreenReaderTest, WithNoReaderEverythingGoesToTheFallbackAndTheAccessibleText) {
    WinScreenReader& out = make(Folder::Empty);
    std::vector<std::pair<std::wstring, bool>> shown;
    out.setAccessibleText(
        [&](const std::wstring& t, bool notify) { shown.emplace_back(t, notify); });
    EXPECT_EQ(out.kind(), Kind::None);
    EXPECT_FALSE(out.speak("Spoken.", [] {}));
    out.sayFirst("Chat view");
    out.braille("Brailled.");
    out.setTypingEcho(false);
    out.stop();
    out.poll();
    EXPECT_FALSE(out.speak("", [] {}));
    EXPECT_EQ(out.showLine("Play"), 1) << "nobody announces it";
    EXPECT_THAT(fallback, ElementsAre("Spoken.", "Chat view"));
    EXPECT_THAT(shown, ElementsAre(std::pair<std::wstring, bool>{L"Play", true}));
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(data.logged("screen reader:")) << "none from the start is no change";
}

// JAWS takes braille as a script call with the text inside double quotes, so a quote in the text
// would end the string early. NVDA takes the text as it is.
TEST_F(WinScreenReaderTest, BrailleReachesTheReaderWithJawsQuotesAsApostrophes) {
    const std::string text = "He said \"hi\" & left";
    struct Case {
        Reader reader;
        std::string call;
    } cases[] = {
        {Reader::NvdaSsml, "brailleMessage\t" + text},
        {Reader::Jaws, "RunFunction\tBrailleString(\"He said 'hi' & left\")\tok"},
    };
    JawsWindow jawsWindow;
    ASSERT_TRUE(jawsWindow.exists());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ReaderSetup s = setupOf(c.reader);
        set("QBK_TEST_NVDA_RUNNING", s.nvdaRunning);
        WinScreenReader& out = make(s.folder);
        forgetCalls();
        out.braille(text);
        out.braille("");
        EXPECT_THAT(calls(), ElementsAre(c.call));
        reader.reset();
    }
}

// showLine() gives 0 when there is nowhere to show the text, 2 when a reader will announce it, and
// 1 when it is shown but nobody will, as for a text that has not changed.
TEST_F(WinScreenReaderTest, ShowLineNotifiesOnlyANewTextAndSaysWhetherAReaderAnnouncesIt) {
    set("QBK_TEST_NVDA_RUNNING", true);
    WinScreenReader& out = make(Folder::Nvda);
    EXPECT_EQ(out.showLine("Play"), 0) << "no accessible text yet";
    std::vector<std::pair<std::wstring, bool>> shown;
    out.setAccessibleText(
        [&](const std::wstring& t, bool notify) { shown.emplace_back(t, notify); });
    EXPECT_EQ(out.showLine("Jouer à l'arc"), 2);
    EXPECT_EQ(out.showLine("Jouer à l'arc"), 1);
    // The stop has to go out before the new text is notified, or a later poll would cut off the
    // announcement it brings.
    out.stop();
    EXPECT_EQ(out.showLine("Quit"), 2);
    // Sets the text without a notification. The same line shown afterwards counts as unchanged, so
    // it adds no further entry to `shown`.
    out.setScreenText("Score: 12");
    EXPECT_EQ(out.showLine("Score: 12"), 1);
    using Shown = std::pair<std::wstring, bool>;
    EXPECT_THAT(shown, ElementsAre(Shown{L"Jouer \u00e0 l'arc", true}, Shown{L"Quit", true},
                                   Shown{L"Score: 12", false}));
    EXPECT_THAT(calls(), ElementsAre("cancelSpeech")) << "the pending stop, carried out";
}

TEST_F(WinScreenReaderTest, SayFirstCutsInAheadOfEverything) {
    // The last SSML number is 1 here: the call is asynchronous and leaves no "returns" line, so
    // there is nothing to wait for.
    struct Case {
        Reader reader;
        std::vector<std::string> calls;
    } cases[] = {
        {Reader::NvdaSsml, {"speakSsml\t<speak>Chat &amp; friends</speak>\t-1\t2\t1"}},
        {Reader::NvdaPlain, {"cancelSpeech", "speakText\tChat & friends"}},
        {Reader::Jaws, {"SayString\tChat & friends\tflush\tok"}},
    };
    JawsWindow jawsWindow;
    ASSERT_TRUE(jawsWindow.exists());
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reader));
        ReaderSetup s = setupOf(c.reader);
        set("QBK_TEST_NVDA_RUNNING", s.nvdaRunning);
        WinScreenReader& out = make(s.folder);
        forgetCalls();
        out.stop();
        out.sayFirst("Chat & friends");
        out.sayFirst("");
        out.poll();
        EXPECT_THAT(calls(), ElementsAreArray(c.calls)) << "and the stop is spent";
        reader.reset();
    }
    EXPECT_TRUE(data.logged("nvda: view name, first"));
    EXPECT_TRUE(fallback.empty());
}

TEST_F(WinScreenReaderTest, TypingEchoIsForJawsAlone) {
    set("QBK_TEST_NVDA_RUNNING", true);
    make(Folder::Nvda).setTypingEcho(false);
    EXPECT_TRUE(calls().empty());
    set("QBK_TEST_NVDA_RUNNING", false);
    JawsWindow jawsWindow;
    ASSERT_TRUE(jawsWindow.exists());
    WinScreenReader& out = make(Folder::Empty);
    out.setTypingEcho(false);
    out.setTypingEcho(true);
    EXPECT_FALSE(data.logged("screen reader: JAWS refused the typing echo change"));
    set("QBK_TEST_JAWS_FAIL", true);
    // A refusal is only logged. The call is not repeated and nothing goes to the fallback.
    out.setTypingEcho(false);
    EXPECT_TRUE(data.logged("screen reader: JAWS refused the typing echo change"));
    EXPECT_THAT(calls(), ElementsAre("RunFunction\tSetJCFOption(5, 0)\tok",
                                     "RunFunction\tSetJCFOption(5, 1)\tok",
                                     "RunFunction\tSetJCFOption(5, 0)\tfailed"));
    EXPECT_TRUE(data.logged("screen reader: JAWS"));
}

// A phrase NVDA never returns from: the window closes within about a
// second, and the phrase's thread ends safely later, the library still there.
TEST_F(WinScreenReaderTest, DestructionWhileAPhraseHangsReturnsWithinAboutASecond) {
    set("QBK_TEST_NVDA_RUNNING", true);
    // With the hang set a cancel has no effect, so the phrase lasts its full 3 s and outlives the
    // roughly 1 s that the destructor waits.
    test::setEnv("QBK_TEST_NVDA_SPEAK_MS", "3000");
    set("QBK_TEST_NVDA_HANG", true);
    WinScreenReader& out = make(Folder::Nvda);
    // Shared with the callback, which runs after the reader is gone and must not depend on this
    // function's locals.
    auto token = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(out.speak("Hanging.", [token] { token->store(true); }));
    ASSERT_TRUE(waitFor([&] { return count("speakSsml\t") == 1; }));
    auto start = Clock::now();
    reader.reset();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 2.0) << "a bound on the wait, which is about 1 s";
    EXPECT_EQ(count("cancelSpeech"), 1u);
    EXPECT_TRUE(data.logged("nvda: 1 phrase(s) still in NVDA at exit"));
    ASSERT_TRUE(waitFor([&] { return data.logged("nvda: phrase 1 returned 0 after "); }));
    ASSERT_TRUE(waitFor([&] { return token->load(); }));
    EXPECT_EQ(count("speakSsml returns\t<speak>Hanging.</speak>\tsaid"), 1u);
    // The library was unloaded by the last phrase: it loads afresh.
    WinScreenReader& again = make(Folder::Nvda);
    EXPECT_EQ(again.kind(), Kind::Nvda);
}

} // namespace
} // namespace qbk::win
