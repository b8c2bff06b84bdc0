#pragma once
// The single queue through which every spoken line leaves the program. Lines,
// pauses, sound cues and callbacks run one after the other, so that a game can
// say a line, wait for its end, play a sound and only then go on. A line waits
// for the back end's end-of-phrase report (with a time-out) or, when the back
// end cannot report, an estimate of 18 bytes per second plus 0.2 s; a line
// left to the screen reader waits as long as the back end says its voice takes.
// Every line is cut to kMaxLineCharacters before it is queued, so that no
// line holds the queue longer than a person listens; lines the server sent
// (sayNotice) wait at most kMaxServerLines at a time, the oldest giving way.
// Window thread only; the back end may set a line's `done` token from its own.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qbk {

class AudioEngine;
class Sound;
class SpeechOutput;

class Speech {
public:
    struct Item {
        enum Kind : int { Empty = 0, Line = 1, Pause = 2, SoundCue = 3, Callback = 4 };

        Item();
        ~Item();
        Item(Item&&) noexcept;
        Item& operator=(Item&&) noexcept;

        int kind = Empty;
        std::string text;             // Line
        std::filesystem::path path;   // SoundCue: full path of the file
        float pan = 0.0f;             // SoundCue: -1 .. 1
        bool positional = false;      // SoundCue: through the binaural path
        float volume = 1.0f;          // SoundCue
        double seconds = 0.0;         // Pause length; a Line's estimated duration
        std::function<void()> then;   // Callback
        std::unique_ptr<Sound> sound; // the SoundCue while it plays
        double elapsed = 0.0;         // seconds since the item began
        // Set by the back end, from any thread, once the line has been said.
        // Shared so that it outlives a dropped item.
        std::shared_ptr<std::atomic<bool>> done;
        bool menuLine = false;
        bool secret = false;     // Line: logged as its length only
        bool fromServer = false; // Line: a server's, dropped first when too many wait
    };

    // Both must outlive the queue.
    Speech(AudioEngine& audio, SpeechOutput& output);
    // Stops the back end; queued callbacks are dropped unrun.
    ~Speech();
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    // Empty texts are ignored.
    void say(const std::string& text);
    // A line holding a secret (a recovery key): said like any other, but
    // the debug log never holds its words.
    void saySecret(const std::string& text);
    // A line the server caused (chat, someone came or went): said like any
    // other, but when kMaxServerLines such lines wait, the oldest of them is
    // dropped. The user's own lines are never dropped this way.
    void sayNotice(const std::string& text);
    // A menu line: shown as the window's accessible text when a reader runs.
    void sayItem(const std::string& text);
    // stop(), then say(); with an empty text it only stops.
    void sayNow(const std::string& text);
    // Interrupts and says the text at once, but the queued callbacks stay and
    // run after it: a key that answers at once (the mixer, the table keys)
    // must not break a chain of steps waiting behind the speech, such as the
    // welcome moving on to the main menu. An empty text only interrupts.
    void interject(const std::string& text);
    // Said as soon as the line being said ends, before everything queued: news
    // that must not wait behind a long queue (the user's turn).
    void sayNext(const std::string& text);
    // News the server times (the user's turn): heard at once, whatever is
    // under way. A line being said is cut and said again right after it, a
    // sound cue goes on playing beneath it, a pause gives way; everything
    // queued follows as it was.
    void sayUrgent(const std::string& text);
    // An answer the user asked for: cuts the line being said, then says the
    // text; the lines waiting are said after it, never lost.
    void answer(const std::string& text);
    void pause(double seconds);
    void playSound(const std::filesystem::path& path, float pan = 0.0f, bool positional = false,
                   float volume = 1.0f);
    void then(std::function<void()> fn);
    // Interrupts and forgets everything; callbacks are not called.
    void stop();
    // Like stop(), but queued callbacks stay and run as usual afterwards, so
    // silencing never breaks a chain of game steps waiting behind the speech.
    void silence();
    // One tick: at most 64 queue steps, then the back end's poll.
    void update(double seconds);
    // To the back end at once, without speaking.
    void setScreenText(const std::string& text);
    // The last three non-menu lines begun, oldest first.
    std::vector<std::string> recentLines() const;
    // Nothing playing and nothing queued.
    bool idle() const;

    // Called whenever a step is queued: its owner's ticks, which may have
    // slowed down while all was quiet, must come at their full rate again.
    std::function<void()> queued;

    AudioEngine& audio;
    SpeechOutput& output;
    // The top screen is not a menu; set by the Context.
    bool outsideMenu = false;
    std::deque<Item> queue;
    Item current;
    std::deque<std::string> recent;

    static constexpr int kMaxStepsPerUpdate = 64;
    // About a minute of speech: longer than any text of ours or any chat line.
    static constexpr std::size_t kMaxLineCharacters = 1000;
    static constexpr std::size_t kMaxServerLines = 20;
    // The time a back end that cannot report takes for `bytes` of UTF-8.
    static double estimate(std::size_t bytes) { return static_cast<double>(bytes) / 18.0 + 0.2; }

private:
    void append(Item item);
    void addLine(const std::string& text, bool menuLine, bool secret = false,
                 bool fromServer = false);
    // Makes room for one more server line.
    void dropOldestServerLine();
    void process(double dt);
    void begin(Item& item);
    void beginLine(Item& item);
    void speakLine(Item& item, bool withBraille);
    void cut(bool keepCallbacks, const char* what);

    std::size_t droppedLines = 0; // server lines dropped since the queue was last idle
    // Sound cues an urgent line stepped over, playing out under it.
    std::vector<std::unique_ptr<Sound>> lingering;
};

} // namespace qbk
