/*
 * Turns MP3 bytes into interleaved float samples with the decoder of Windows. decode() queues the
 * bytes in the splitter and gathers the frames in `batch` until they make whole blocks of 1152
 * samples; feed() then hands the batch in as one buffer, and drain() converts the 16-bit output
 * and appends it. configure() runs at the first frame, whose header fixes the rate and channels
 * reported from then on. A failure to start or decode is kept in `failed`, after which decode()
 * refuses all further input.
 */
#include "stream/WinMp3Decoder.h"

#include "res/Paths.h"

#include <dmo.h>
#include <initguid.h>
#include <mfapi.h>
#include <mmreg.h>
#include <uuids.h>
#include <windows.h>
#include <wmcodecdsp.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

namespace qbk::win {

namespace {

// The media object takes its input and output in buffers of the caller's.
class Buffer : public IMediaBuffer {
public:
    // Starts empty, with one reference that belongs to whoever created it. The capacity stays as
    // given here.
    explicit Buffer(std::size_t capacity) : bytes(capacity) {}
    virtual ~Buffer() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IMediaBuffer) {
            *out = static_cast<IMediaBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // The last release deletes the object, so it has to come from new. The count is returned from
    // a local because the member may be gone by then.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    // The decoder reports through this how many bytes it wrote; a length above the capacity is
    // turned down, so readers can rely on `length` staying within `bytes`.
    HRESULT STDMETHODCALLTYPE SetLength(DWORD newLength) override {
        if (newLength > bytes.size()) return E_INVALIDARG;
        length = newLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* out) override {
        *out = static_cast<DWORD>(bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** data, DWORD* out) override {
        if (data) *data = bytes.data();
        if (out) *out = length;
        return S_OK;
    }

    std::vector<BYTE> bytes;
    DWORD length = 0;

private:
    std::atomic<ULONG> references{1};
};

// Room for 32768 values of 16 bits, in stereo 14 whole blocks of 1152 samples per channel. More
// output than that is fetched in further rounds of drain().
constexpr std::size_t kOutputBytes = 65536;

} // namespace

WinMp3Decoder::WinMp3Decoder() = default;

// The decoder is released while COM is still up.
WinMp3Decoder::~WinMp3Decoder() {
    if (decoder) decoder->Release();
    if (comStarted) CoUninitialize();
}

// Describes the stream by its first frame, the input type before the output type, since the
// decoder judges the output against the input. What a failure leaves behind is undone by the
// destructor.
bool WinMp3Decoder::configure(const FrameSplitter::Header& header, std::size_t frameLength) {
    comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (FAILED(CoCreateInstance(CLSID_CMP3DecMediaObject, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&decoder))))
        return false;

    MPEGLAYER3WAVEFORMAT in{};
    in.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    in.wfx.nChannels = static_cast<WORD>(header.channels);
    in.wfx.nSamplesPerSec = static_cast<DWORD>(header.sampleRate);
    // Multiplied before dividing, to lose less than one byte: a frame of 417 bytes with 1152
    // samples at 44100 Hz gives 15963 bytes a second, about 128 kbit/s.
    in.wfx.nAvgBytesPerSec =
        static_cast<DWORD>(frameLength * static_cast<std::size_t>(header.sampleRate) /
                           static_cast<std::size_t>(header.samplesPerFrame));
    in.wfx.nBlockAlign = 1;
    in.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    in.wID = MPEGLAYER3_ID_MPEG;
    // Frames may carry a padding byte, so later ones need not have exactly the block size of the
    // first.
    in.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    in.nBlockSize = static_cast<WORD>(frameLength);
    in.nFramesPerBlock = 1;
    DMO_MEDIA_TYPE inType{};
    // The Media Foundation GUIDs for audio, MP3 and PCM have the same values as those of
    // DirectShow, which a media object expects.
    inType.majortype = MFMediaType_Audio;
    inType.subtype = MFAudioFormat_MP3;
    inType.formattype = FORMAT_WaveFormatEx;
    inType.cbFormat = sizeof in;
    inType.pbFormat = reinterpret_cast<BYTE*>(&in);
    if (FAILED(decoder->SetInputType(0, &inType, 0))) return false;

    // 16-bit PCM at the stream's rate and channels is what every version of
    // the decoder offers, and all that Wine's does.
    WAVEFORMATEX out{};
    out.wFormatTag = WAVE_FORMAT_PCM;
    out.nChannels = static_cast<WORD>(header.channels);
    out.nSamplesPerSec = static_cast<DWORD>(header.sampleRate);
    out.wBitsPerSample = 16;
    // One sample for every channel: 4 bytes in stereo, which at 44100 Hz makes 176400 bytes a
    // second.
    out.nBlockAlign = static_cast<WORD>(2 * header.channels);
    out.nAvgBytesPerSec = out.nSamplesPerSec * out.nBlockAlign;
    DMO_MEDIA_TYPE outType{};
    outType.majortype = MFMediaType_Audio;
    outType.subtype = MFAudioFormat_PCM;
    outType.bFixedSizeSamples = TRUE;
    outType.lSampleSize = out.nBlockAlign;
    outType.formattype = FORMAT_WaveFormatEx;
    outType.cbFormat = sizeof out;
    outType.pbFormat = reinterpret_cast<BYTE*>(&out);
    if (FAILED(decoder->SetOutputType(0, &outType, 0))) return false;
    sampleRate = header.sampleRate;
    channels = header.channels;
    log("stream: MP3 through the decoder of Windows, " + std::to_string(sampleRate) + " Hz, " +
        std::to_string(channels) + " channels");
    return true;
}

// Each round offers a fresh buffer, whose length of 0 stands when the decoder writes nothing.
// S_FALSE means that there was no output, the INCOMPLETE flag that more is waiting.
bool WinMp3Decoder::drain(std::vector<float>& samples) {
    for (;;) {
        auto* buffer = new Buffer(kOutputBytes);
        DMO_OUTPUT_DATA_BUFFER output{};
        output.pBuffer = buffer;
        DWORD status = 0;
        const HRESULT hr = decoder->ProcessOutput(0, 1, &output, &status);
        // The samples are taken and the buffer is released before hr is looked at, so none of the
        // returns below has to free it.
        const std::size_t count = buffer->length / 2;
        const auto* pcm = reinterpret_cast<const std::int16_t*>(buffer->bytes.data());
        const std::size_t start = samples.size();
        samples.resize(start + count);
        // Maps -32768 to -1.0 and 32767 to just under 1.0.
        for (std::size_t i = 0; i < count; ++i)
            samples[start + i] = pcm[i] / 32768.0f;
        buffer->Release();
        if (FAILED(hr)) return false;
        if (hr == S_FALSE || !(output.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) return true;
    }
}

// Hands the whole batch in as one buffer and empties it at once. Should the call fail, those
// frames are lost, which does no harm because decode() then stops for good.
bool WinMp3Decoder::feed(std::vector<float>& samples) {
    auto* buffer = new Buffer(batch.size());
    std::memcpy(buffer->bytes.data(), batch.data(), batch.size());
    buffer->length = static_cast<DWORD>(batch.size());
    batch.clear();
    batchSamples = 0;
    HRESULT hr = decoder->ProcessInput(0, buffer, 0, 0, 0);
    // The decoder still holds output: that is fetched first, then the same buffer is offered a
    // second time.
    if (hr == static_cast<HRESULT>(DMO_E_NOTACCEPTING)) {
        if (!drain(samples)) {
            buffer->Release();
            return false;
        }
        hr = decoder->ProcessInput(0, buffer, 0, 0, 0);
    }
    // Gives up only the reference of this function; a decoder that keeps the input holds one of
    // its own.
    buffer->Release();
    return SUCCEEDED(hr) && drain(samples);
}

bool WinMp3Decoder::decode(const unsigned char* data, std::size_t size, std::vector<float>& samples,
                           int& rateOut, int& channelsOut) {
    if (failed) return false;
    frames.push(data, size);
    if (!decodedAny) bytesBeforeAudio += size;
    const unsigned char* frame = nullptr;
    std::size_t length = 0;
    FrameSplitter::Header header;
    while (frames.next(frame, length, header)) {
        if (!decoder && !configure(header, length)) {
            log("stream: the MP3 decoder of Windows would not start");
            failed = true;
            return false;
        }
        batch.insert(batch.end(), frame, frame + length);
        // A frame of 1152 samples goes in alone. One of 576 waits, over several calls of decode()
        // if need be, until the next brings the count to 1152.
        batchSamples += header.samplesPerFrame;
        // Wine's decoder hands out blocks of 1152 samples and loses what an
        // input leaves short of one, so the half-size frames of MPEG-2 and
        // 2.5 go in by pairs.
        if (batchSamples % 1152 != 0) continue;
        if (!feed(samples)) {
            failed = true;
            return false;
        }
        decodedAny = true;
    }
    // Only a batch that went through feed() sets decodedAny, so a half-size frame still waiting
    // for its partner does not count as audio yet.
    if (!decodedAny && bytesBeforeAudio > FrameSplitter::kSearchLimit) {
        log("stream: no MP3 frame in the first " + std::to_string(FrameSplitter::kSearchLimit) +
            " bytes");
        failed = true;
        return false;
    }
    // Known from the first frame on, even while no samples have come out; before that the caller's
    // values are left alone.
    if (decoder) {
        rateOut = sampleRate;
        channelsOut = channels;
    }
    return true;
}

} // namespace qbk::win
