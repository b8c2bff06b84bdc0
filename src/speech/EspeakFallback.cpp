/*
 * Has espeak-ng turn lines into samples in memory and passes them to a play function, one line
 * after another. speak() queues a job and starts its synthesis, onSamples() fills that job from
 * espeak-ng's thread, and poll() plays the front job, waits out its length and runs its done
 * function. poll() has to be called regularly, since no line starts or finishes without it. The
 * queue and the live instance share one process-wide lock, which is released before the caller's
 * functions run. stop() empties the queue at once, but espeak-ng and the playback are cancelled by
 * the next speak() or poll().
 */
#include "speech/EspeakFallback.h"

#include "res/Paths.h"
#include "speech/SpeechText.h"

#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace qbk {

using Clock = std::chrono::steady_clock;

struct EspeakFallback::State {
    // A job goes from waiting to synthesised to playing, and leaves the queue when its time is up
    // or on stop().
    struct Job {
        std::uint64_t id = 0;
        std::function<void()> done;
        std::vector<std::int16_t> samples;
        bool synthesised = false;
        bool playing = false;
        Clock::time_point endsAt{};
    };
    std::deque<Job> jobs; // guarded by lock()
    // Ids are not reused, so late samples of a stopped line cannot land in a newer one.
    std::uint64_t nextId = 1;
    std::atomic<bool> stopPending{false};

    // Call with lock() held, and use the pointer only while it is held: another thread may remove
    // the job afterwards.
    Job* find(std::uint64_t id) {
        for (auto& job : jobs)
            if (job.id == id) return &job;
        return nullptr;
    }
};

namespace {

// espeak-ng has one callback for the whole process; it reaches the live
// instance through this pointer, under this lock.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
EspeakFallback::State*& live() {
    static EspeakFallback::State* s = nullptr;
    return s;
}

// espeak-ng's synthesis thread: collects the samples of the line named by the
// events' user data. Returning 1 aborts a line nobody waits for any more.
int onSamples(short* wav, int count, espeak_EVENT* events) {
    std::lock_guard guard(lock());
    auto* state = live();
    if (!state || !events) return 1;
    auto id = reinterpret_cast<std::uintptr_t>(events[0].user_data);
    auto* job = state->find(id);
    if (!job) return 1;
    // A line arrives in several blocks, so each is appended; poll() waits for the end event before
    // it plays them.
    if (wav && count > 0) job->samples.insert(job->samples.end(), wav, wav + count);
    for (auto* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e)
        if (e->type == espeakEVENT_MSG_TERMINATED) job->synthesised = true;
    return 0;
}

} // namespace

// When another instance is live or espeak-ng does not start, `state` stays null, and the other
// methods then do nothing or return false.
EspeakFallback::EspeakFallback(Play play, StopPlaying stopPlaying, const std::string& language)
    : play(std::move(play)), stopPlaying(std::move(stopPlaying)) {
    {
        std::lock_guard guard(lock());
        if (live()) {
            log("speech: a second espeak-ng fallback voice is not started");
            return;
        }
    }
    // Retrieval mode sends the samples to the callback instead of a sound device. The result is
    // the sample rate, or an error when not positive.
    int result = espeak_Initialize(AUDIO_OUTPUT_RETRIEVAL, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (result <= 0) {
        log("speech: no fallback voice (espeak-ng did not start: " + std::to_string(result) + ")");
        return;
    }
    rate = static_cast<unsigned>(result);
    state = std::make_shared<State>();
    {
        std::lock_guard guard(lock());
        live() = state.get();
    }
    espeak_SetSynthCallback(&onSamples);
    setLanguage(language);
    log("speech: fallback voice espeak-ng at " + std::to_string(rate) + " Hz");
}

EspeakFallback::~EspeakFallback() {
    if (!state) return;
    {
        std::lock_guard guard(lock());
        // Cleared first, so a callback from here on finds no instance and aborts. The lock is
        // released before the cancel, because the synthesis thread may need it in onSamples()
        // before it can stop.
        live() = nullptr;
    }
    espeak_Cancel();
    espeak_Terminate();
}

bool EspeakFallback::available() const {
    return state != nullptr;
}

unsigned EspeakFallback::sampleRate() const {
    return rate;
}

void EspeakFallback::setLanguage(const std::string& language) {
    if (!state || language.empty()) return;
    if (espeak_SetVoiceByName(language.c_str()) != EE_OK)
        log("speech: espeak-ng has no voice for \"" + language + "\", its default speaks");
}

bool EspeakFallback::speak(const std::string& text, std::function<void()> done) {
    if (!state) return false;
    // A pending stop must be carried out before the new line is queued, or the next poll() would
    // cancel this line too.
    applyStop();
    std::string clean = ssipText(text);
    if (blankText(clean)) return false;
    std::uint64_t id;
    {
        std::lock_guard guard(lock());
        id = state->nextId++;
        State::Job job;
        job.id = id;
        job.done = std::move(done);
        // Queued before espeak_Synth(), since the callback may run before that call returns and
        // would abort a line it cannot find.
        state->jobs.push_back(std::move(job));
    }
    espeak_ERROR err = espeak_Synth(clean.c_str(), clean.size() + 1, 0, POS_CHARACTER, 0,
                                    espeakCHARS_UTF8 | espeakENDPAUSE, nullptr,
                                    reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    if (err != EE_OK) {
        std::lock_guard guard(lock());
        // The done function is dropped unrun; the caller learns of the refusal from the false
        // result.
        std::erase_if(state->jobs, [&](const State::Job& j) { return j.id == id; });
        log("speech: espeak-ng refused a line (" + std::to_string(err) + ")");
        return false;
    }
    return true;
}

void EspeakFallback::stop() {
    if (!state) return;
    std::lock_guard guard(lock());
    // The done functions go unrun: a stopped line is not a said line.
    state->jobs.clear();
    // Only a flag, so stop() never waits for espeak-ng or the player.
    state->stopPending = true;
}

void EspeakFallback::applyStop() {
    // The exchange takes the request once: several stops in a row lead to a single cancel.
    if (!state->stopPending.exchange(false)) return;
    espeak_Cancel();
    if (stopPlaying) stopPlaying();
}

void EspeakFallback::poll() {
    if (!state) return;
    applyStop();
    // Each pass moves the front job one step. When line A has ended, one pass removes it and runs
    // its done function, the next starts B, and a third finds B playing and returns.
    for (;;) {
        std::function<void()> done;
        Samples toPlay;
        {
            std::lock_guard guard(lock());
            if (state->jobs.empty()) return;
            auto& job = state->jobs.front();
            auto now = Clock::now();
            if (job.playing) {
                if (now < job.endsAt) return;
                done = std::move(job.done);
                state->jobs.pop_front();
            } else if (job.synthesised) {
                job.playing = true;
                // The end is worked out from the length, not reported by the player: 44100 samples
                // at 22050 Hz last 2 s. Count them before they are moved out below. A line without
                // samples ends at once, and the next pass finishes it.
                auto seconds = static_cast<double>(job.samples.size()) / rate;
                job.endsAt = now + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(seconds));
                if (!job.samples.empty())
                    toPlay =
                        std::make_shared<const std::vector<std::int16_t>>(std::move(job.samples));
            } else {
                return;
            }
        }
        if (toPlay && play) play(toPlay, rate);
        // Run without the lock, so that it may call speak() or stop(), which take the same
        // non-recursive mutex.
        if (done) done();
    }
}

} // namespace qbk
