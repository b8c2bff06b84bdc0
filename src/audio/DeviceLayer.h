#pragma once
// The engine's view of the sound system: enumerating playback and capture
// devices and opening them. SdlDevices is the product's implementation; tests
// bring virtual cards. Nothing outside an implementation sees the back end.
//
// Identifiers: a device's identifier is its display name, with "#2", "#3", ...
// appended to repeated names in enumeration order; its id (what the settings
// store) is hexId(identifier).

#include "audio/AudioEngine.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qbk {

// Runs on the device's audio thread: fill `frames` interleaved stereo float
// frames into `out`. No allocation, no lock, no log line, no I/O.
using MixFunction = void (*)(void* user, float* out, int frames);
// Runs on the capture thread: `frames` interleaved frames of the device's
// channel count, valid only during the call.
using CaptureFunction = void (*)(void* user, const float* in, int frames);

// What the back end granted, for describe().
struct PlaybackInfo {
    std::string name;    // the device's name as the back end reports it
    std::string backend; // e.g. "pulseaudio", "alsa", "disk"
    unsigned rate = 0;   // the device's internal rate; 0 when unknown
    unsigned periodFrames = 0;
    unsigned periods = 0;
    double windowsBufferMs = 0.0; // only a Windows back end fills this
};

// An open, running playback device. Destroying it stops the device; once the
// destructor returns the mix function is never called again.
class PlaybackDevice {
public:
    virtual ~PlaybackDevice() = default;
    virtual const PlaybackInfo& info() const = 0;
    // The device went away (unplugged, its server gone): it mixes no more
    // and has to be opened anew. Window thread.
    virtual bool lost() const { return false; }
};

// An open, running capture device; same destruction rule.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    virtual unsigned rate() const = 0;
    virtual int channels() const = 0;
    // Frames per callback as granted; 0 when unknown.
    virtual unsigned periodFrames() const { return 0; }
};

class DeviceLayer {
public:
    virtual ~DeviceLayer() = default;
    // False when the back end could not start; nothing can be opened then.
    virtual bool available() const = 0;
    // Enumeration, in back-end order; empty on failure. Window thread.
    virtual std::vector<OutputDevice> outputs() const = 0;
    virtual std::vector<InputDevice> inputs() const = 0;
    // Window thread: true, once, after playback devices came or went since
    // the last call (the back end's device events).
    virtual bool takeDeviceChange() { return false; }
    // The default playback device's rate, 0 when unknown.
    virtual unsigned defaultOutputRate() const = 0;
    // The default capture device's channel count, 0 without a back end.
    virtual int defaultInputChannels() const = 0;
    // Opens and starts a float32 stereo device at `rate`; `device` null means
    // the system's default. Nothing on failure.
    virtual std::unique_ptr<PlaybackDevice> openPlayback(const OutputDevice* device, unsigned rate,
                                                         MixFunction mix, void* user) = 0;
    // Opens and starts a float32 capture device by identifier ("" = default).
    virtual std::unique_ptr<CaptureDevice> openCapture(const std::string& identifier, unsigned rate,
                                                       int channels, CaptureFunction capture,
                                                       void* user) = 0;
};

// Two lower-case hex digits per byte; "" for "".
std::string hexId(std::string_view identifier);
// The inverse of hexId; "" for text that is not such hex.
std::string unhexId(std::string_view id);
// Appends "#2", "#3", ... to the second, third, ... occurrence of a name.
std::vector<std::string> uniqueNames(const std::vector<std::string>& names);

} // namespace qbk
