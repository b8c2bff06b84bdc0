#pragma once
// The device layer on SDL2 audio: float32 stereo playback at the engine's
// rate, float32 capture. The only code that includes SDL.

#include "audio/DeviceLayer.h"

namespace qbk {

class SdlDevices : public DeviceLayer {
public:
    // Playback devices are asked for `periodFrames` per buffer and take what
    // the device grants; a device that refuses is asked for `fallbackFrames`.
    explicit SdlDevices(unsigned periodFrames = 240, unsigned fallbackFrames = 1024);
    ~SdlDevices() override;
    SdlDevices(const SdlDevices&) = delete;
    SdlDevices& operator=(const SdlDevices&) = delete;

    bool available() const override { return ok; }
    std::vector<OutputDevice> outputs() const override;
    std::vector<InputDevice> inputs() const override;
    // Reads the audio device events off SDL's queue; nothing else is on it.
    bool takeDeviceChange() override;
    unsigned defaultOutputRate() const override;
    int defaultInputChannels() const override;
    std::unique_ptr<PlaybackDevice> openPlayback(const OutputDevice* device, unsigned rate,
                                                 MixFunction mix, void* user) override;
    std::unique_ptr<CaptureDevice> openCapture(const std::string& identifier, unsigned rate,
                                               int channels, CaptureFunction capture,
                                               void* user) override;

private:
    unsigned period;
    unsigned fallback;
    bool ok = false;
    bool events = false;
};

} // namespace qbk
