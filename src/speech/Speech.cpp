/*
 * Plays a queue of lines, pauses, sounds and callbacks one after another. update() drives it:
 * process() moves the front item into `current`, begin() starts it, and later updates wait there
 * until it has finished. A spoken line ends when the output sets its shared flag or, without such
 * a report, when its estimated time is up. Sounds that an urgent line overtakes move to
 * `lingering` and play on beside the queue. Calls that interrupt change `current` and the queue
 * directly, so process() reads both afresh at each step.
 */
#include "speech/Speech.h"

#include "audio/AudioEngine.h"
#include "audio/Sound.h"
#include "res/Paths.h"
#include "speech/SpeechOutput.h"
#include "speech/SpeechText.h"

#include <utility>

namespace qbk {

// Defaulted here, where Sound.h is included, because destroying the sound an item owns needs the
// complete type.
Speech::Item::Item() = default;
Speech::Item::~Item() = default;
Speech::Item::Item(Item&&) noexcept = default;
Speech::Item& Speech::Item::operator=(Item&&) noexcept = default;

Speech::Speech(AudioEngine& audio, SpeechOutput& output) : audio(audio), output(output) {}

// An output may act on stop() only at its next poll(), as EspeakFallback does, hence the poll
// right after it.
Speech::~Speech() {
    output.stop();
    output.poll();
    // The items die with the members; their callbacks are never called.
}

// The `queued` hook is optional and runs after the push, so it already sees the item in the queue.
// Methods that push to the front call it themselves.
void Speech::append(Item item) {
    queue.push_back(std::move(item));
    if (queued) queued();
}

namespace {

// The debug log is read by others (attached to bug reports): a secret line
// shows only its length there.
std::string loggable(const Speech::Item& item) {
    if (!item.secret) return item.text;
    return "[secret, " + std::to_string(item.text.size()) + " bytes]";
}

} // namespace

// Room for a server line is made before it is appended, so those waiting do not exceed
// kMaxServerLines.
void Speech::addLine(const std::string& text, bool menuLine, bool secret, bool fromServer) {
    if (text.empty()) return;
    if (fromServer) dropOldestServerLine();
    Item item;
    item.kind = Item::Line;
    item.text = firstCharacters(text, kMaxLineCharacters);
    item.menuLine = menuLine;
    item.secret = secret;
    item.fromServer = fromServer;
    append(std::move(item));
}

void Speech::dropOldestServerLine() {
    // Server lines sit mostly at the front once a flood has begun: the scan
    // is short, and the queue holds few lines of any other kind.
    std::size_t waiting = 0;
    auto oldest = queue.end();
    // The post-increment makes the test true for the first match only, so `oldest` stays on the
    // frontmost server line while `waiting` counts them all. The line being said has left the
    // queue and is not counted.
    for (auto it = queue.begin(); it != queue.end(); ++it)
        if (it->kind == Item::Line && it->fromServer && waiting++ == 0) oldest = it;
    if (waiting < kMaxServerLines) return;
    // Only the first drop of a flood is logged here; process() logs the total and resets the count
    // once the queue runs dry.
    if (droppedLines++ == 0)
        log("speech: too many lines from the server waiting, the oldest are dropped");
    queue.erase(oldest);
}

void Speech::sayNotice(const std::string& text) {
    addLine(text, false, false, true);
}

void Speech::say(const std::string& text) {
    addLine(text, false);
}

void Speech::saySecret(const std::string& text) {
    addLine(text, false, true);
}

void Speech::sayItem(const std::string& text) {
    addLine(text, true);
}

// Queued callbacks are discarded as well; interject() is the variant that keeps them.
void Speech::sayNow(const std::string& text) {
    stop();
    say(text);
}

// Empty text still cuts what is playing and waiting. Otherwise the line goes ahead of the
// callbacks that cut() kept, so they run after it.
void Speech::interject(const std::string& text) {
    cut(true, "stop");
    if (text.empty()) return;
    Item item;
    item.kind = Item::Line;
    item.text = firstCharacters(text, kMaxLineCharacters);
    queue.push_front(std::move(item));
    if (queued) queued();
}

void Speech::sayNext(const std::string& text) {
    if (text.empty()) return;
    Item item;
    item.kind = Item::Line;
    item.text = text;
    queue.push_front(std::move(item));
    if (queued) queued();
}

void Speech::sayUrgent(const std::string& text) {
    if (text.empty()) return;
    // Taking the item out first leaves `current` empty, so the next process() step starts with the
    // urgent line. What remains of an interrupted pause is dropped.
    Item under = std::move(current);
    current = Item();
    if (under.kind == Item::Line) {
        output.stop();
        log("speech: urgent line cuts the line being said, said again after it");
        // A fresh item starts without the old done flag or elapsed time, so the line is said from
        // its beginning; `secret` is carried over to keep its text out of the log. An identical
        // text is not said twice.
        if (under.text != text) {
            Item again;
            again.kind = Item::Line;
            again.text = std::move(under.text);
            again.menuLine = under.menuLine;
            again.secret = under.secret;
            again.fromServer = under.fromServer;
            queue.push_front(std::move(again));
        }
    } else if (under.kind == Item::SoundCue && under.sound) {
        lingering.push_back(std::move(under.sound));
    }
    // Pushed last so that it ends up first: with A being said and B waiting, urgent U leaves U, A,
    // B.
    sayNext(text);
}

// The cut line is not said again, but everything queued stays and follows the answer.
void Speech::answer(const std::string& text) {
    if (current.kind != Item::Empty)
        log("speech: answer cuts the line being said (" + std::to_string(queue.size()) +
            " queued)");
    output.stop();
    if (current.sound) current.sound->stop();
    current = Item();
    sayNext(text);
}

void Speech::pause(double seconds) {
    Item item;
    item.kind = Item::Pause;
    item.seconds = seconds;
    append(std::move(item));
}

void Speech::playSound(const std::filesystem::path& path, float pan, bool positional,
                       float volume) {
    Item item;
    item.kind = Item::SoundCue;
    item.path = path;
    item.pan = pan;
    item.positional = positional;
    item.volume = volume;
    append(std::move(item));
}

void Speech::then(std::function<void()> fn) {
    Item item;
    item.kind = Item::Callback;
    item.then = std::move(fn);
    append(std::move(item));
}

// Stops the current item and the lingering sounds in either mode. With keepCallbacks the queued
// callbacks survive in their order, so work waiting for the end of speech still runs, only sooner.
void Speech::cut(bool keepCallbacks, const char* what) {
    if (current.kind != Item::Empty || !queue.empty())
        log(std::string("speech: ") + what + " (" + std::to_string(queue.size()) + " queued)");
    output.stop();
    if (current.sound) current.sound->stop();
    current = Item();
    for (auto& sound : lingering)
        sound->stop();
    lingering.clear();
    if (!keepCallbacks) {
        queue.clear();
        return;
    }
    std::deque<Item> kept;
    for (auto& item : queue)
        if (item.kind == Item::Callback) kept.push_back(std::move(item));
    queue = std::move(kept);
}

void Speech::stop() {
    cut(false, "stop");
}

void Speech::silence() {
    cut(true, "silence");
}

// Polling comes after process(), so a line begun in this update reaches the output's poll at once,
// while a completion reported by that poll is acted on at the next update.
void Speech::update(double seconds) {
    std::erase_if(lingering, [](const std::unique_ptr<Sound>& sound) {
        return sound->atEnd() || !sound->playing();
    });
    process(seconds);
    output.poll();
}

void Speech::setScreenText(const std::string& text) {
    output.setScreenText(text);
}

std::vector<std::string> Speech::recentLines() const {
    return {recent.begin(), recent.end()};
}

bool Speech::idle() const {
    return current.kind == Item::Empty && queue.empty() && lingering.empty();
}

void Speech::process(double dt) {
    // The bound keeps callbacks that queue further callbacks from holding the caller forever; what
    // is left waits for the next update.
    for (int step = 0; step < kMaxStepsPerUpdate; ++step) {
        if (current.kind == Item::Empty) {
            if (queue.empty()) {
                if (droppedLines > 0)
                    log("speech: " + std::to_string(droppedLines) +
                        " lines from the server were dropped");
                droppedLines = 0;
                return;
            }
            // Moved into `current` before it is started, because begin() stores the sound, done
            // flag or duration in the item it is given.
            current = std::move(queue.front());
            queue.pop_front();
            begin(current);
        }
        bool finished = false;
        switch (current.kind) {
        case Item::Line:
            current.elapsed += dt;
            // Without a flag the line runs on time alone, using the seconds set by speakLine() or
            // beginLine().
            if (!current.done) {
                finished = current.elapsed >= current.seconds;
            } else if (current.done->load()) {
                finished = true;
            } else if (current.elapsed > estimate(current.text.size()) * 3.0 + 5.0) {
                // Keeps a lost report from blocking the queue for good. A line estimated at 4
                // seconds is given up after 17 (4 * 3 + 5).
                log("speech: TIMEOUT, the screen reader never said it was done: " +
                    loggable(current));
                finished = true;
            }
            break;
        case Item::Pause:
            current.elapsed += dt;
            finished = current.elapsed >= current.seconds;
            break;
        case Item::SoundCue:
            // A sound that could not be made counts as finished, so the queue moves on.
            finished = !current.sound || current.sound->atEnd() || !current.sound->playing();
            break;
        case Item::Callback: {
            log("speech: then");
            // The function is moved out and `current` cleared before the call, since the callback
            // may itself replace `current` and would otherwise destroy the function while it runs.
            auto fn = std::move(current.then);
            current = Item();
            // May queue, stop or silence; the loop carries on with whatever is left.
            if (fn) fn();
            // Skips the reset of dt below: a callback takes no time, so the item after it still
            // gets this update's share.
            continue;
        }
        default:
            finished = true;
            break;
        }
        if (!finished) return;
        // Time left over is not passed on: with two 0.1 second pauses and an update of 0.3, the
        // first ends and the second starts from zero.
        current = Item();
        dt = 0.0; // only the first item of a call consumes the elapsed time
    }
}

// Pauses need no start, as their duration was set when they were queued.
void Speech::begin(Item& item) {
    if (item.kind == Item::SoundCue) {
        auto sound = item.positional ? audio.makePositional(item.path, SoundKind::Effect)
                                     : audio.makeSound(item.path, SoundKind::Effect, false);
        if (sound) {
            if (item.positional) sound->setPan(item.pan);
            sound->setVolume(item.volume);
            sound->start();
        }
        item.sound = std::move(sound);
    } else if (item.kind == Item::Line) {
        beginLine(item);
    }
}

void Speech::beginLine(Item& item) {
    // Lines outside menus are remembered, the last three of them, and go through showLine() only
    // while `outsideMenu` is set; menu lines go through it regardless.
    if (!item.menuLine) {
        recent.push_back(item.text);
        while (recent.size() > 3)
            recent.pop_front();
        if (!outsideMenu) {
            speakLine(item, true);
            return;
        }
    }
    // The answer tells how much the output has taken over: 0 nothing, so speak and braille; 1 the
    // braille, so only speak; 2 the speech too.
    switch (output.showLine(item.text)) {
    case 0:
        speakLine(item, true);
        break;
    case 1:
        speakLine(item, false);
        break;
    case 2:
        // The reader announces the accessible text itself; we only wait.
        item.seconds = output.shownLineSeconds(item.text);
        log("speech: line (said by the reader) " + loggable(item));
        break;
    default:
        // A back end answering outside 0..2 gets the path that cannot go silent.
        speakLine(item, true);
        break;
    }
}

void Speech::speakLine(Item& item, bool withBraille) {
    if (withBraille) output.braille(item.text);
    // The callback holds its own share of the flag, so a report arriving after the line was cut
    // writes to live memory and cannot end a later line.
    auto done = std::make_shared<std::atomic<bool>>(false);
    bool reports = output.speak(item.text, [done] { done->exchange(true); });
    if (reports) {
        item.done = std::move(done);
    } else {
        // `done` stays null here, which is how process() knows to go by the estimate.
        item.seconds = estimate(item.text.size());
    }
    log(std::string("speech: say ") + (reports ? "(waits for the reader) " : "(estimated) ") +
        loggable(item));
}

} // namespace qbk
