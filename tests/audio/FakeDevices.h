#pragma once
// A device layer of virtual cards. Nothing runs by itself: a test pulls
// samples from an open card with mix(), on its own thread, as the card's
// audio thread would.

#include "audio/DeviceLayer.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qbk::test {

struct FakeCard {
    std::string name;
    MixFunction mixFunction = nullptr;
    void* user = nullptr;
    PlaybackInfo details;
    bool lost = false; // unplugged: the back end mixes it no more

    // Mixes `frames` stereo frames as the card's audio thread would.
    std::vector<float> mix(int frames) {
        std::vector<float> out(static_cast<std::size_t>(frames) * 2, 99.0f);
        mixFunction(user, out.data(), frames);
        return out;
    }
};

struct FakeState {
    bool available = true;
    unsigned defaultRate = 48000;
    std::vector<std::string> outputNames = {"Speakers", "Headphones", "USB Headset"};
    std::vector<std::pair<std::string, int>> inputNames = {{"Microphone", 2}, {"USB Headset", 1}};
    int defaultInputChannels = 2;
    std::set<std::string> refusing; // names that fail to open ("" = the default)
    std::vector<FakeCard*> open;
    int opened = 0;
    bool changed = false; // a device event waits to be taken
    // The open capture device, fed by the test with capture().
    CaptureFunction captureFunction = nullptr;
    void* captureUser = nullptr;
    int captureChannels = 0;
    int captureOpens = 0;
    std::string captureIdentifier;
    bool refuseCapture = false;

    // Hands `frames` interleaved frames to the capture callback, as the
    // device's capture thread would; false when no capture device is open.
    bool capture(const float* in, int frames) {
        if (!captureFunction) return false;
        captureFunction(captureUser, in, frames);
        return true;
    }

    // Pulls the device out: gone from the list, its open card lost.
    void unplug(const std::string& name) {
        std::erase(outputNames, name);
        if (FakeCard* c = card(name)) c->lost = true;
        changed = true;
    }
    void plugIn(const std::string& name) {
        outputNames.push_back(name);
        changed = true;
    }

    // The open card of a device name ("" = the default one); null when closed.
    FakeCard* card(const std::string& name) {
        for (FakeCard* c : open)
            if (c->name == name) return c;
        return nullptr;
    }
};

class FakeDevices : public DeviceLayer {
public:
    explicit FakeDevices(std::shared_ptr<FakeState> state_) : state(std::move(state_)) {}

    bool available() const override { return state->available; }
    std::vector<OutputDevice> outputs() const override {
        std::vector<OutputDevice> out;
        std::vector<std::string> ids = uniqueNames(state->outputNames);
        for (std::size_t i = 0; i < ids.size(); ++i)
            out.push_back({state->outputNames[i], hexId(ids[i])});
        return out;
    }
    std::vector<InputDevice> inputs() const override {
        std::vector<std::string> names;
        for (auto& [name, channels] : state->inputNames)
            names.push_back(name);
        std::vector<std::string> ids = uniqueNames(names);
        std::vector<InputDevice> out;
        for (std::size_t i = 0; i < ids.size(); ++i)
            out.push_back({names[i], hexId(ids[i]), state->inputNames[i].second});
        return out;
    }
    bool takeDeviceChange() override { return std::exchange(state->changed, false); }
    unsigned defaultOutputRate() const override { return state->defaultRate; }
    int defaultInputChannels() const override { return state->defaultInputChannels; }

    class Playback : public PlaybackDevice {
    public:
        Playback(std::shared_ptr<FakeState> s, FakeCard c)
            : state(std::move(s)), card(std::move(c)) {
            state->open.push_back(&card);
        }
        ~Playback() override { std::erase(state->open, &card); }
        const PlaybackInfo& info() const override { return card.details; }
        bool lost() const override { return card.lost; }

    private:
        std::shared_ptr<FakeState> state;
        FakeCard card;
    };

    std::unique_ptr<PlaybackDevice> openPlayback(const OutputDevice* device, unsigned rate,
                                                 MixFunction mix, void* user) override {
        std::string name = device ? device->name : "";
        if (state->refusing.count(name)) return nullptr;
        FakeCard card;
        card.name = name;
        card.mixFunction = mix;
        card.user = user;
        card.details = {name.empty() ? "Default Speakers" : name, "fake", rate, 240, 2, 0.0};
        ++state->opened;
        return std::make_unique<Playback>(state, std::move(card));
    }
    class Capture : public CaptureDevice {
    public:
        Capture(std::shared_ptr<FakeState> s, unsigned r) : state(std::move(s)), frequency(r) {}
        ~Capture() override {
            state->captureFunction = nullptr;
            state->captureUser = nullptr;
        }
        unsigned rate() const override { return frequency; }
        int channels() const override { return state->captureChannels; }
        unsigned periodFrames() const override { return 480; }

    private:
        std::shared_ptr<FakeState> state;
        unsigned frequency;
    };

    std::unique_ptr<CaptureDevice> openCapture(const std::string& identifier, unsigned rate,
                                               int channels, CaptureFunction capture,
                                               void* user) override {
        if (state->refuseCapture) return nullptr;
        state->captureFunction = capture;
        state->captureUser = user;
        state->captureChannels = channels;
        state->captureIdentifier = identifier;
        ++state->captureOpens;
        return std::make_unique<Capture>(state, rate);
    }

private:
    std::shared_ptr<FakeState> state;
};

} // namespace qbk::test
