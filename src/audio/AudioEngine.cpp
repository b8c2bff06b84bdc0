/*
 * Plays sounds through one mix graph per bus and lets output cards pull those graphs, a card being
 * either an open device or a timed thread with no device. Files are decoded into a cache or
 * streamed by a feeder, then become voices inside the graph of their kind's bus. Each card has a
 * bit mask of the buses it mixes, and `route` moves a bus by changing these masks while audio
 * threads run. `start` has to come before routing or making sounds, since it fixes the sample rate
 * and builds the buses. After that `reap` needs regular calls: it follows device changes and drops
 * finished one-shot sounds.
 */
#include "audio/AudioEngine.h"

#include "audio/EngineImpl.h"
#include "audio/SdlDevices.h"
#include "res/Paths.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <pthread.h>
#include <system_error>

namespace qbk {
namespace {

// No resolved card id takes this value, so the first route of a bus always
// routes.
const char* const kUnrouted = "\x01";

// Looks at the entry itself without following a link, so a dangling link counts as present; a
// failed lookup counts as absent.
bool pathExists(const std::filesystem::path& p) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(p, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

// Takes the place of a device callback for the "off" card: it mixes into a scratch buffer that
// nobody hears, so the graphs still advance in real time.
void pacerLoop(OutputCard* card, unsigned rate) {
    using clock = std::chrono::steady_clock;
    constexpr auto kTick = std::chrono::milliseconds(5);
    // Room for the largest tick in stereo. At 44100 Hz a tick is 220.5 frames, so ticks alternate
    // between 220 and 221, and 44100 / 200 + 1 = 221.
    std::vector<float> buffer((rate / 200 + 1) * 2);
    auto deadline = clock::now();
    std::uint64_t tick = 0;
    while (!card->stopPacer.load(std::memory_order_acquire)) {
        // Whole frames per 5 ms tick, spread so that the clock keeps the rate.
        auto frames = static_cast<int>(rate * (tick + 1) / 200 - rate * tick / 200);
        card->mix(buffer.data(), frames);
        ++tick;
        // The deadline moves by a fixed step instead of being taken from the current time, so late
        // wake-ups don't add up to drift. After a short delay the next sleeps return at once until
        // the loop has caught up.
        deadline += kTick;
        auto now = clock::now();
        // After a long stall (suspend, debugger) go on from now, not in a burst.
        if (now - deadline > std::chrono::milliseconds(100)) deadline = now;
        std::this_thread::sleep_until(deadline);
    }
}

} // namespace

// Ambience has no bus of its own: it falls to the default and shares the effects bus, though its
// gain is separate.
Bus busFor(SoundKind kind) {
    switch (kind) {
    case SoundKind::Music:
        return Bus::Music;
    case SoundKind::VoiceChat:
        return Bus::VoiceChat;
    case SoundKind::Notification:
        return Bus::Notifications;
    case SoundKind::Stream:
        return Bus::Stream;
    default:
        return Bus::Effects;
    }
}

float volumeGain(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == 0) return 0.0f;
    return static_cast<float>(std::pow(10.0, ((percent - 100) * 0.3) / 20.0));
}

// Ambience sits 20 points below the effects but not under 5 while effects are audible: 100 gives
// 80, 20 gives 5, and 0 mutes both.
int ambiencePercent(int effectsPercent) {
    return effectsPercent == 0 ? 0 : std::max(effectsPercent - 20, 5);
}

std::filesystem::path soundsFolder() {
    return programFolder() / "Sounds";
}

// Prefers FLAC over WAV. A refused name gives an empty path; a name with neither file gives the
// path without an extension.
std::filesystem::path soundPath(std::string_view name) {
    std::filesystem::path relative{std::string(name)};
    // Names may come from the server: keep them inside the sounds folder. On
    // Windows "/x" is not absolute but still leaves it, for the drive's root.
    if (relative.has_root_path()) return {};
    // Compares whole path components, so a name such as "a..b" is still accepted.
    for (const auto& part : relative)
        if (part == "..") return {};
    std::filesystem::path base = soundsFolder() / relative;
    std::filesystem::path flac = base;
    // Appends instead of replacing an extension, so a dot in the name survives: "door.open"
    // becomes "door.open.flac".
    flac += ".flac";
    if (pathExists(flac)) return flac;
    std::filesystem::path wav = base;
    wav += ".wav";
    if (pathExists(wav)) return wav;
    return base;
}

// --- OutputCard ---------------------------------------------------------------

void OutputCard::mix(float* out, int frames) {
    // The count has to go up before the mask is read. `route` clears a bit and then reads this
    // count, so any mix that still saw the old mask is included in the number it waits for.
    mixesBegun.fetch_add(1, std::memory_order_seq_cst);
    std::uint32_t mask = busMask.load(std::memory_order_seq_cst);
    std::fill_n(out, static_cast<std::size_t>(frames) * 2, 0.0f);
    // Only the voice-chat bus is limited: the sum may pass 1.0 before the
    // back end converts it.
    for (int b = 0; b < kBusCount; ++b)
        if (mask & (1u << b)) engine->buses[static_cast<std::size_t>(b)]->mix(out, frames);
    // Marks the end of this mix, after the last access to a graph; `route` waits for it before
    // giving a bus to another card.
    callbackCount.fetch_add(1, std::memory_order_seq_cst);
}

// `user` is the card that `openDevice` registered, so the card has to stay at one address while
// its device is open.
void OutputCard::mixCallback(void* user, float* out, int frames) {
    static_cast<OutputCard*>(user)->mix(out, frames);
}

// --- AudioEngine::Impl ----------------------------------------------------------

AudioEngine::Impl::Impl() {
    for (auto& g : gains)
        g.store(1.0f, std::memory_order_relaxed);
}

// Null until `start` has built the buses.
BusGraph* AudioEngine::Impl::graphFor(SoundKind kind) const {
    return buses[static_cast<std::size_t>(busFor(kind))].get();
}

// Null when there is no binaural renderer, and for voice chat, which `start` gives no shared node.
MixNode* AudioEngine::Impl::sharedNode(SoundKind kind) const {
    auto& node = kindNode[static_cast<std::size_t>(kind)];
    return node ? node->internals().node : nullptr;
}

// Turns a saved setting into a card id. "off" and the empty string (default device) pass through,
// "name:" matches by device name, and anything else by id. With no match the result is empty, so
// the default device is used.
std::string AudioEngine::Impl::resolveOutput(const std::string& setting) {
    if (setting == "off" || setting.empty()) return setting;
    bool byName = setting.size() > 4 && setting.starts_with("name:");
    for (const OutputDevice& d : devices->outputs()) {
        if (byName ? d.name == setting.substr(5) : d.id == setting) return d.id;
    }
    log("audio: the card " + setting + " is gone, the default one instead");
    return {};
}

// Keeps one card per id, so buses with the same output share a device. A null result means that
// the device would not open.
OutputCard* AudioEngine::Impl::openCard(const std::string& id) {
    for (auto& c : cards) {
        if (c->id != id) continue;
        if (c->live()) return c.get();
        // Unplugged and back, or chosen again: a lost device is opened anew,
        // and every bus on the card sounds again.
        closeCard(*c);
        // The entry keeps its bus mask through the reopening. If that fails it stays in the list
        // without a device, so a later call can try again.
        return openDevice(*c) ? c.get() : nullptr;
    }
    auto card = std::make_unique<OutputCard>();
    card->id = id;
    card->engine = this;
    if (id == "off") {
        // The thread holds a raw pointer to the card. Moving the `unique_ptr` into the list leaves
        // the card itself in place.
        card->pacer = std::thread(pacerLoop, card.get(), rate);
        pthread_setname_np(card->pacer.native_handle(), "qbk-pacer");
        cards.push_back(std::move(card));
        return cards.back().get();
    }
    if (!openDevice(*card)) return nullptr;
    cards.push_back(std::move(card));
    return cards.back().get();
}

// An empty id leaves `chosen` null, which asks for the default device; a named id that is no
// longer listed fails.
bool AudioEngine::Impl::openDevice(OutputCard& card) {
    if (!devices->available()) return false;
    // Declared outside the branch because `chosen` points into this list and is still needed by
    // `openPlayback`.
    std::vector<OutputDevice> outputs;
    const OutputDevice* chosen = nullptr;
    if (!card.id.empty()) {
        outputs = devices->outputs();
        for (const OutputDevice& d : outputs) {
            if (d.id == card.id) {
                chosen = &d;
                break;
            }
        }
        if (!chosen) return false;
    }
    card.device = devices->openPlayback(chosen, rate, &OutputCard::mixCallback, &card);
    if (!card.device) return false;
    log("audio: card open, " + card.device->info().name);
    return true;
}

// Tells whether a working card is pulling this bus right now; `play` relies on it to discard
// sounds that would only pile up.
bool AudioEngine::Impl::mixed(Bus bus) const {
    const auto b = static_cast<std::size_t>(bus);
    if (!started || b >= kBusCount) return false;
    for (const auto& c : cards)
        if (c->id == busCard[b] && (c->busMask.load(std::memory_order_relaxed) & (1u << b)))
            return c->live();
    return false;
}

void AudioEngine::Impl::followDevices(AudioEngine& engine) {
    // `started` is tested first, so a change that arrives before `start` is not consumed here.
    if (!started || !devices->takeDeviceChange()) return;
    log("audio: the devices changed");
    // A bus whose device went away moves to the default one (logged by
    // resolveOutput), and back once its device returns.
    for (int b = 0; b < kBusCount; ++b)
        engine.route(static_cast<Bus>(b), busSetting[static_cast<std::size_t>(b)]);
}

void AudioEngine::Impl::closeCard(OutputCard& card) {
    // After this no audio thread of the card runs any more.
    card.device.reset();
    // Only the "off" card has a pacer. It has to be joined before the card is freed, since the
    // thread reads the card on every tick.
    if (card.pacer.joinable()) {
        card.stopPacer.store(true, std::memory_order_release);
        card.pacer.join();
    }
}

// Run it only after a bus has its bit on the new card: a card just opened has an empty mask and
// would be closed at once.
void AudioEngine::Impl::closeUnusedCards() {
    for (auto it = cards.begin(); it != cards.end();) {
        if ((*it)->busMask.load(std::memory_order_seq_cst) == 0) {
            closeCard(**it);
            it = cards.erase(it);
        } else {
            ++it;
        }
    }
}

// Decodes at most once per path as long as decoding succeeds; a failure is not remembered, so the
// next call reads the file again. Callers share the decoded data with the cache.
std::shared_ptr<const DecodedAudio> AudioEngine::Impl::cached(const std::filesystem::path& path) {
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    auto data = decodeFile(path, rate);
    if (data) cache.emplace(path, data);
    return data;
}

// The graph owns the node, and the returned handle only points to it. Null before `start`.
std::unique_ptr<BinauralNode> AudioEngine::Impl::makeNode(SoundKind kind, int inputChannels) {
    BusGraph* graph = graphFor(kind);
    if (!graph) return nullptr;
    auto node =
        std::make_unique<BinauralGraphNode>(kind, inputChannels, renderer.get(), binauralOn);
    auto impl = std::make_unique<BinauralNode::Impl>();
    impl->graph = graph;
    impl->node = static_cast<BinauralGraphNode*>(graph->addNode(std::move(node)));
    return std::make_unique<BinauralNode>(std::move(impl));
}

// The graph takes over the voice and the `Sound` keeps a pointer for control. The graph is not
// checked here, so callers test `started` first.
std::unique_ptr<Sound> AudioEngine::Impl::makeVoiceSound(std::unique_ptr<Voice> voice,
                                                         SoundKind kind) {
    auto impl = std::make_unique<Sound::Impl>();
    impl->engine = this;
    impl->graph = graphFor(kind);
    impl->bus = busFor(kind);
    impl->voice = impl->graph->add(std::move(voice));
    return std::make_unique<Sound>(std::move(impl));
}

// --- AudioEngine ------------------------------------------------------------------

AudioEngine::AudioEngine() : AudioEngine(std::make_unique<SdlDevices>()) {}

AudioEngine::AudioEngine(std::unique_ptr<DeviceLayer> devices)
    : AudioEngine(std::move(devices), [](unsigned rate) { return makeBinauralRenderer(rate); }) {}

// Opens no device. The renderer factory is only stored, because the sample rate it needs is
// settled in `start`.
AudioEngine::AudioEngine(std::unique_ptr<DeviceLayer> devices, BinauralFactory binaural)
    : impl(std::make_unique<Impl>()) {
    impl->devices = std::move(devices);
    impl->makeRenderer = std::move(binaural);
}

// The order matters: closing the cards stops all mixing before nodes and buses are freed. The
// feeder goes before the buses because it holds raw pointers to sources owned by the voices in
// them.
AudioEngine::~AudioEngine() {
    impl->oneShots.clear();
    impl->cache.clear();
    for (auto& card : impl->cards)
        impl->closeCard(*card);
    impl->cards.clear();
    for (auto& node : impl->kindNode)
        node.reset();
    impl->feeder.reset();
    for (auto& bus : impl->buses)
        bus.reset();
    // Effects belong to the nodes freed above; the renderer goes after them.
    impl->renderer.reset();
}

// `outputs` is indexed by bus, and missing entries mean the default device. The result is true
// even if no card opened; `busMixed` tells whether a bus is really being heard.
bool AudioEngine::start(const std::vector<std::string>& outputs) {
    if (impl->started) return true;
    if (impl->devices->available()) {
        unsigned rate = impl->devices->defaultOutputRate();
        // A lower or unknown (0) device rate is ignored and the preset rate stays.
        if (rate >= 44100) impl->rate = rate;
    }
    // Set before the routing below, because `route` refuses to work until then.
    impl->started = true;
    // Voices are summed at up to 200 %: their bus alone is limited.
    for (int b = 0; b < kBusCount; ++b)
        impl->buses[static_cast<std::size_t>(b)] = std::make_unique<BusGraph>(
            impl->gains, b == static_cast<int>(Bus::VoiceChat) ? impl->rate : 0u);
    for (int b = 0; b < kBusCount; ++b) {
        // The default card's id is the empty string, the same as an unset `busCard`. Without this
        // marker, routing to the default would look already done and the bus bit would never be
        // set.
        impl->busCard[static_cast<std::size_t>(b)] = kUnrouted;
        route(static_cast<Bus>(b), b < static_cast<int>(outputs.size())
                                       ? outputs[static_cast<std::size_t>(b)]
                                       : std::string());
    }
    // Comes after the buses and before the shared nodes, which need both a graph and the renderer.
    if (impl->makeRenderer) impl->renderer = impl->makeRenderer(impl->rate);
    if (impl->renderer) {
        for (SoundKind kind : {SoundKind::Effect, SoundKind::Ambience, SoundKind::Music,
                               SoundKind::Notification, SoundKind::Stream})
            impl->kindNode[static_cast<std::size_t>(kind)] = impl->makeNode(kind, 2);
    }
    return true;
}

bool AudioEngine::started() const {
    return impl->started;
}

std::string AudioEngine::describe() const {
    if (!impl->started) return "audio not started";
    if (impl->cards.empty()) return "no card";
    std::string text;
    for (const auto& card : impl->cards) {
        if (!text.empty()) text += "; ";
        // A card without a device is either the "off" card or one whose device could not be
        // reopened.
        if (!card->device) {
            text += card->id == "off" ? "off" : "lost";
            continue;
        }
        const PlaybackInfo& info = card->device->info();
        // Avoids dividing by zero when the back end reports no rate. For example, 480 frames at
        // 48000 Hz are 10.0 ms, and three such periods make a 30.0 ms buffer.
        double rate = info.rate ? info.rate : 48000.0;
        double periodMs = info.periodFrames * 1000.0 / rate;
        char entry[320];
        // An entry longer than the array is cut short, not written past its end.
        std::snprintf(entry, sizeof entry,
                      "%s: backend %s, %u Hz, period %u frames (%.1f ms) x %u, buffer %.1f ms "
                      "(Windows: %.1f ms)",
                      info.name.c_str(), info.backend.c_str(), info.rate, info.periodFrames,
                      periodMs, info.periods, periodMs * info.periods, info.windowsBufferMs);
        text += entry;
    }
    return text;
}

// Returns true if the resolved card opened, which may be the default one when the wanted device is
// gone. False can still leave the bus playing on the default card, or on its former one if nothing
// opened.
bool AudioEngine::route(Bus bus, const std::string& setting) {
    if (!impl->started) return false;
    auto b = static_cast<std::size_t>(bus);
    if (b >= kBusCount) return false;
    // Saved before anything can fail, so that `followDevices` can try the same choice again after
    // a device change.
    impl->busSetting[b] = setting;
    std::string id = impl->resolveOutput(setting);
    OutputCard* card = impl->openCard(id);
    bool result = card != nullptr;
    if (!card && !id.empty()) {
        log("audio: the card " + id + " would not open, the default one instead");
        id.clear();
        card = impl->openCard(id);
    }
    if (!card) return false;
    // The bus is already on this card, and `openCard` has reopened a lost device by now, so no bit
    // has to move.
    if (id == impl->busCard[b]) return result;

    const std::uint32_t bit = 1u << b;
    // Takes the bus off its old card before the new one gets it, because a graph must not be mixed
    // by two audio threads at once.
    for (auto& old : impl->cards) {
        if (old->id != impl->busCard[b] || !(old->busMask.load(std::memory_order_seq_cst) & bit))
            continue;
        old->busMask.fetch_and(~bit, std::memory_order_seq_cst);
        // Read after the bit is cleared. With 41 mixes begun and 40 finished, one may still be
        // using the graph, so the loop waits for 41; later mixes no longer see the bit.
        std::uint64_t begun = old->mixesBegun.load(std::memory_order_seq_cst);
        // The limit keeps a device that has stopped calling back from blocking this thread for
        // good.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (old->callbackCount.load(std::memory_order_seq_cst) < begun &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    card->busMask.fetch_or(bit, std::memory_order_seq_cst);
    impl->busCard[b] = id;
    // Has to come last: the old card may have lost its final bus, and the new one now has a bit
    // that protects it.
    impl->closeUnusedCards();
    return result;
}

std::vector<OutputDevice> AudioEngine::listOutputs() const {
    if (!impl->devices->available()) return {};
    return impl->devices->outputs();
}

std::vector<InputDevice> AudioEngine::listInputs() const {
    if (!impl->devices->available()) return {};
    return impl->devices->inputs();
}

// On failure `deviceId` is left alone and `channels` holds the default input's count, or 0 without
// a device layer, so a caller can go on with the default input.
bool AudioEngine::findInput(const std::string& id, std::string& deviceId, int& channels) const {
    bool available = impl->devices->available();
    channels = available ? impl->devices->defaultInputChannels() : 0;
    if (id.empty() || !available) return false;
    for (const InputDevice& d : impl->devices->inputs()) {
        if (d.id == id) {
            deviceId = unhexId(d.id);
            channels = d.channels;
            return true;
        }
    }
    return false;
}

DeviceLayer* AudioEngine::devices() const {
    return impl->devices.get();
}

unsigned AudioEngine::sampleRate() const {
    return impl->rate;
}

void AudioEngine::setVolumePercent(SoundKind kind, int percent) {
    impl->gains[static_cast<std::size_t>(kind)].store(volumeGain(percent),
                                                      std::memory_order_relaxed);
}

void AudioEngine::setVolume(SoundKind kind, float gain) {
    // Written as a negated test so that NaN becomes 0 as well. There is no upper limit, since
    // voice chat may go above 1.0.
    if (!(gain >= 0.0f)) gain = 0.0f;
    impl->gains[static_cast<std::size_t>(kind)].store(gain, std::memory_order_relaxed);
}

float AudioEngine::volume(SoundKind kind) const {
    return impl->gains[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
}

void AudioEngine::setBinaural(bool on) {
    impl->binauralOn.store(on, std::memory_order_relaxed);
}

std::string AudioEngine::binauralName() const {
    return impl->renderer ? impl->renderer->name() : std::string();
}

bool AudioEngine::binauralReady() const {
    return impl->renderer && impl->renderer->ready();
}

// Voice chat is scaled linearly and may exceed 100, so 200 gives a gain of 2.0; the others follow
// the decibel curve and stop at 100. Ambience has no setting of its own and is derived from the
// effects.
void AudioEngine::applyVolumes(int effectsPercent, int notificationsPercent, int musicPercent,
                               int streamPercent, int voiceChatPercent, bool binaural) {
    setVolumePercent(SoundKind::Effect, effectsPercent);
    setVolumePercent(SoundKind::Ambience, ambiencePercent(effectsPercent));
    setVolumePercent(SoundKind::Notification, notificationsPercent);
    setVolumePercent(SoundKind::Music, musicPercent);
    setVolumePercent(SoundKind::Stream, streamPercent);
    setVolume(SoundKind::VoiceChat, static_cast<float>(voiceChatPercent) / 100.0f);
    setBinaural(binaural);
}

std::uint64_t AudioEngine::frameTime(Bus bus) const {
    auto& graph = impl->buses[static_cast<std::size_t>(bus)];
    return graph ? graph->frameTime() : 0;
}

bool AudioEngine::busMixed(Bus bus) const {
    return impl->mixed(bus);
}

void AudioEngine::play(const std::filesystem::path& path, SoundKind kind, float pan, float volume,
                       float pitch) {
    // Nobody would ever mix it: it would wait, and play with every other one
    // at once the moment a device appears.
    if (!impl->mixed(busFor(kind))) return;
    std::unique_ptr<Sound> sound;
    // A panned sound needs a node of its own; a centred one can share its kind's node and adds its
    // data to the cache.
    if (!(pan == 0.0f))
        sound = makePositional(path, kind);
    else if (impl->started)
        sound = makeSound(path, kind, false);
    if (!sound) return;
    sound->setPan(pan);
    sound->setVolume(volume);
    sound->setPitch(pitch);
    sound->start();
    // The list keeps the sound alive until `reap` finds it finished.
    impl->oneShots.push_back(std::move(sound));
}

// Without `stream` the whole file is decoded and cached, which suits short sounds played often.
// With it, the feeder thread decodes ahead while the sound plays.
std::unique_ptr<Sound> AudioEngine::makeSound(const std::filesystem::path& path, SoundKind kind,
                                              bool stream) {
    if (!impl->started) return nullptr;
    MixNode* target = impl->sharedNode(kind);
    if (!stream) {
        auto data = impl->cached(path);
        if (!data) return nullptr;
        return impl->makeVoiceSound(std::make_unique<Voice>(kind, target, data, impl->rate), kind);
    }
    if (!impl->feeder) impl->feeder = std::make_unique<StreamFeeder>();
    auto source = FileStreamSource::open(path, impl->rate, impl->feeder.get());
    if (!source) return nullptr;
    // Taken before ownership moves into the voice, since both the sound and the feeder still need
    // to reach the source.
    FileStreamSource* raw = source.get();
    auto sound = impl->makeVoiceSound(
        std::make_unique<Voice>(kind, target, *raw, std::move(source), impl->rate), kind);
    sound->impl->stream = raw;
    impl->feeder->add(raw);
    return sound;
}

// Each sound gets its own mono node, so moving it does not move others of the same kind. If no
// node can be made it falls back to the shared one.
std::unique_ptr<Sound> AudioEngine::makePositional(const std::filesystem::path& path,
                                                   SoundKind kind) {
    if (!impl->started) return nullptr;
    auto node = impl->makeNode(kind, 1);
    if (!node) return makeSound(path, kind, false);
    // Positional sounds use the cache but do not add to it.
    auto it = impl->cache.find(path);
    auto data = it != impl->cache.end() ? it->second : decodeFile(path, impl->rate);
    if (!data) return nullptr;
    auto sound = impl->makeVoiceSound(
        std::make_unique<Voice>(kind, node->internals().node, data, impl->rate), kind);
    // The sound keeps the node handle because its voice plays into that node.
    sound->impl->node = std::move(node);
    return sound;
}

// Takes mono samples and converts them into a copy, so the caller's buffer is not needed
// afterwards. Missing or empty samples and a rate of 0 give null.
std::unique_ptr<Sound>
AudioEngine::makeBufferSound(std::shared_ptr<const std::vector<std::int16_t>> samples,
                             unsigned sampleRate, SoundKind kind) {
    if (!impl->started || !samples || samples->empty() || sampleRate == 0) return nullptr;
    auto data = std::make_shared<DecodedAudio>();
    data->channels = 1;
    data->rate = sampleRate;
    data->samples.resize(samples->size());
    // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
    std::transform(samples->begin(), samples->end(), data->samples.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    return impl->makeVoiceSound(
        std::make_unique<Voice>(kind, impl->sharedNode(kind), std::move(data), impl->rate), kind);
}

// The null owner means the voice does not free `source`; the caller has to keep it alive for as
// long as the voice may read it.
std::unique_ptr<Sound> AudioEngine::makeStreamSound(AudioDataSource& source, SoundKind kind) {
    if (!impl->started) return nullptr;
    auto sound = impl->makeVoiceSound(
        std::make_unique<Voice>(kind, impl->sharedNode(kind), source, nullptr, impl->rate), kind);
    sound->impl->outsideSource = true;
    return sound;
}

// The kind, and with it the bus and volume, comes from the node, so the voice lands in the graph
// that holds its target.
std::unique_ptr<Sound> AudioEngine::makeStreamSound(AudioDataSource& source, BinauralNode& node) {
    if (!impl->started) return nullptr;
    MixNode* target = node.internals().node;
    auto sound = impl->makeVoiceSound(
        std::make_unique<Voice>(target->kind, target, source, nullptr, impl->rate), target->kind);
    sound->impl->outsideSource = true;
    return sound;
}

std::unique_ptr<BinauralNode> AudioEngine::makeBinauralNode(SoundKind kind) {
    if (!impl->started) return nullptr;
    return impl->makeNode(kind, 1);
}

// Decodes the whole file and leaves it in the cache, so the first call can be slow. 88200 frames
// at 44100 Hz give 2.0 s; an unreadable file gives 0.
double AudioEngine::soundLength(const std::filesystem::path& path) {
    if (!impl->started) return 0.0;
    auto data = impl->cached(path);
    if (!data || data->rate == 0) return 0.0;
    return static_cast<double>(data->frames()) / data->rate;
}

// Fills the cache from one folder without entering subfolders. A folder that cannot be opened sets
// `ec` and the loop ends at once. `maxBytes` limits each file's size on disk, not the decoded size
// or the total.
void AudioEngine::preload(const std::filesystem::path& folder, std::uintmax_t maxBytes) {
    if (!impl->started) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        // Kept apart from `ec` so that one unreadable entry is skipped instead of ending the scan.
        std::error_code entryError;
        if (!entry.is_regular_file(entryError) || entryError) continue;
        std::uintmax_t size = entry.file_size(entryError);
        if (entryError || size > maxBytes) continue;
        auto ext = entry.path().extension();
        // The comparison is case-sensitive, so ".WAV" is passed over.
        if (ext != ".flac" && ext != ".wav") continue;
        if (impl->cache.count(entry.path())) continue;
        impl->cached(entry.path());
    }
}

// One-shots that were stopped early are dropped along with those that reached their end. The
// graphs are collected afterwards, so voices released here can go in the same pass.
void AudioEngine::reap() {
    impl->followDevices(*this);
    std::erase_if(impl->oneShots,
                  [](const std::unique_ptr<Sound>& s) { return s->atEnd() || !s->playing(); });
    for (auto& bus : impl->buses)
        if (bus) bus->collect();
}

std::size_t AudioEngine::oneShotCount() const {
    return impl->oneShots.size();
}

// Counts the cache only; streamed files and positional sounds decoded outside it are not included.
std::size_t AudioEngine::cacheBytes() const {
    std::size_t total = 0;
    for (const auto& [path, data] : impl->cache)
        total += data->bytes();
    return total;
}

void AudioEngine::settleStreams() {
    if (impl->feeder) impl->feeder->settle();
}

} // namespace qbk
