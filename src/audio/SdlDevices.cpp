#include "audio/SdlDevices.h"

#include <SDL.h>

#include <algorithm>

namespace qbk {
namespace {

std::vector<std::string> deviceNames(int capture) {
    std::vector<std::string> names;
    int count = SDL_GetNumAudioDevices(capture);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, capture);
        names.emplace_back(name ? name : "");
    }
    return names;
}

// The SDL name behind an identifier ("Name#2" -> "Name"); SDL opens the
// first device of a repeated name, it cannot tell duplicates apart.
bool sdlName(const std::string& identifier, int capture, std::string& name) {
    std::vector<std::string> names = deviceNames(capture);
    std::vector<std::string> ids = uniqueNames(names);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == identifier) {
            name = names[i];
            return true;
        }
    }
    return false;
}

class SdlPlayback : public PlaybackDevice {
public:
    SdlPlayback(MixFunction mix_, void* user_) : mix(mix_), user(user_) {}
    ~SdlPlayback() override {
        // Returns once the callback has finished; it is not called again.
        if (id) SDL_CloseAudioDevice(id);
    }
    const PlaybackInfo& info() const override { return details; }
    // SDL stops a device that went away and reports it stopped from then on.
    bool lost() const override { return id && SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED; }

    static void callback(void* self, Uint8* stream, int bytes) {
        auto* d = static_cast<SdlPlayback*>(self);
        d->mix(d->user, reinterpret_cast<float*>(stream),
               bytes / static_cast<int>(2 * sizeof(float)));
    }

    SDL_AudioDeviceID id = 0;
    PlaybackInfo details;

private:
    MixFunction mix;
    void* user;
};

class SdlCapture : public CaptureDevice {
public:
    SdlCapture(CaptureFunction capture_, void* user_) : capture(capture_), user(user_) {}
    ~SdlCapture() override {
        if (id) SDL_CloseAudioDevice(id);
    }
    unsigned rate() const override { return frequency; }
    int channels() const override { return channelCount; }
    unsigned periodFrames() const override { return period; }

    static void callback(void* self, Uint8* stream, int bytes) {
        auto* d = static_cast<SdlCapture*>(self);
        d->capture(d->user, reinterpret_cast<const float*>(stream),
                   bytes / static_cast<int>(d->channelCount * sizeof(float)));
    }

    SDL_AudioDeviceID id = 0;
    unsigned frequency = 0;
    int channelCount = 1;
    unsigned period = 0;

private:
    CaptureFunction capture;
    void* user;
};

} // namespace

SdlDevices::SdlDevices(unsigned periodFrames, unsigned fallbackFrames)
    : period(periodFrames), fallback(fallbackFrames) {
    // The program handles its own signals; SDL must not take SIGINT/SIGTERM.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Quellbeck");
    // The event queue carries the audio device events (added, removed); no
    // window or video of SDL's is ever made.
    events = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
    ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    // SDL announces every device present at start as added: not a change.
    takeDeviceChange();
}

SdlDevices::~SdlDevices() {
    if (ok) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (events) SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

bool SdlDevices::takeDeviceChange() {
    if (!ok || !events) return false;
    bool changed = false;
    SDL_Event batch[16];
    int n;
    while ((n = SDL_PeepEvents(batch, 16, SDL_GETEVENT, SDL_AUDIODEVICEADDED,
                               SDL_AUDIODEVICEREMOVED)) > 0)
        for (int i = 0; i < n; ++i)
            if (!batch[i].adevice.iscapture) changed = true;
    // Nothing else of the queue is ours; it must not fill up.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return changed;
}

std::vector<OutputDevice> SdlDevices::outputs() const {
    if (!ok) return {};
    std::vector<std::string> names = deviceNames(0);
    std::vector<std::string> ids = uniqueNames(names);
    std::vector<OutputDevice> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out.push_back({names[i], hexId(ids[i])});
    return out;
}

std::vector<InputDevice> SdlDevices::inputs() const {
    if (!ok) return {};
    std::vector<std::string> names = deviceNames(1);
    std::vector<std::string> ids = uniqueNames(names);
    std::vector<InputDevice> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SDL_AudioSpec spec{};
        int channels = 0;
        if (SDL_GetAudioDeviceSpec(static_cast<int>(i), 1, &spec) == 0) channels = spec.channels;
        out.push_back({names[i], hexId(ids[i]), channels > 0 ? channels : 1});
    }
    return out;
}

unsigned SdlDevices::defaultOutputRate() const {
    if (!ok) return 0;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) return 0;
    SDL_free(name);
    return spec.freq > 0 ? static_cast<unsigned>(spec.freq) : 0;
}

int SdlDevices::defaultInputChannels() const {
    if (!ok) return 0;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0) return 1;
    SDL_free(name);
    return spec.channels > 0 ? spec.channels : 1;
}

std::unique_ptr<PlaybackDevice> SdlDevices::openPlayback(const OutputDevice* device, unsigned rate,
                                                         MixFunction mix, void* user) {
    if (!ok) return nullptr;
    std::string name;
    if (device && !sdlName(unhexId(device->id), 0, name)) return nullptr;
    auto playback = std::make_unique<SdlPlayback>(mix, user);
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.callback = &SdlPlayback::callback;
    want.userdata = playback.get();
    SDL_AudioSpec have{};
    // Rate, format, channels and buffer size stay ours; SDL converts and
    // re-chunks when the device differs. Allowing a changed buffer size is a
    // trap in SDL 2.26: the dummy driver then grants 256 frames but sizes the
    // callback's buffer for the 240 we asked, and the callback overruns it.
    for (unsigned frames : {period, fallback}) {
        want.samples = static_cast<Uint16>(std::min(frames, 32768u));
        playback->id = SDL_OpenAudioDevice(device ? name.c_str() : nullptr, 0, &want, &have, 0);
        if (playback->id) break;
    }
    if (!playback->id) return nullptr;
    PlaybackInfo& info = playback->details;
    if (device) {
        info.name = name;
    } else {
        char* defaultName = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&defaultName, &spec, 0) == 0 && defaultName) {
            info.name = defaultName;
            SDL_free(defaultName);
        } else {
            info.name = "default device";
        }
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    info.backend = driver ? driver : "";
    info.rate = static_cast<unsigned>(have.freq);
    info.periodFrames = have.samples;
    // SDL keeps one buffer being played while the next is mixed.
    info.periods = 2;
    SDL_PauseAudioDevice(playback->id, 0);
    return playback;
}

std::unique_ptr<CaptureDevice> SdlDevices::openCapture(const std::string& identifier, unsigned rate,
                                                       int channels, CaptureFunction capture,
                                                       void* user) {
    if (!ok) return nullptr;
    std::string name;
    if (!identifier.empty() && !sdlName(identifier, 1, name)) return nullptr;
    auto device = std::make_unique<SdlCapture>(capture, user);
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(std::clamp(channels, 1, 8));
    want.samples = static_cast<Uint16>(std::min(period, 32768u));
    want.callback = &SdlCapture::callback;
    want.userdata = device.get();
    SDL_AudioSpec have{};
    device->channelCount = want.channels;
    device->frequency = rate;
    device->id = SDL_OpenAudioDevice(identifier.empty() ? nullptr : name.c_str(), 1, &want, &have,
                                     SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (!device->id) return nullptr;
    device->period = have.samples;
    SDL_PauseAudioDevice(device->id, 0);
    return device;
}

} // namespace qbk
