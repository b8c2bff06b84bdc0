/*
 * Turns ADTS bytes into interleaved float samples with the AAC transform of Media Foundation.
 * decode() queues the bytes in the splitter and takes whole frames out; the first one starts COM,
 * Media Foundation and the transform through configure(), and each frame then goes to feed(),
 * which hands it in and lets drain() append the output that is ready. The output rate and channels
 * come from selectOutputType(), which runs at the start and again when the transform reports a
 * changed stream. The first failure is kept in `failed` and ends decoding for good.
 */
#include "stream/WinAacDecoder.h"

#include "res/Paths.h"

#include <initguid.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>
#include <wmcodecdsp.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace qbk::win {

namespace {

// Owns one COM reference and releases it when the scope ends, which the many early returns below
// rely on. Not copyable, since two owners would release the same reference twice.
template <typename T> struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p) p->Release();
    }
    // For calls that create an object: they write over the pointer without releasing what it held,
    // so a Com is filled only once.
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// The smallest output buffer drain() offers: 16384 floats, or 8192 samples per channel in stereo.
constexpr std::size_t kOutputBytes = 65536;

} // namespace

WinAacDecoder::WinAacDecoder() = default;

// The transform has to go while Media Foundation and COM are still up. The flags are set only by a
// start that succeeded, so each shutdown matches one start even after a configure() that failed
// halfway.
WinAacDecoder::~WinAacDecoder() {
    if (transform) transform->Release();
    if (mediaFoundationStarted) MFShutdown();
    if (comStarted) CoUninitialize();
}

// Packs 5 bits of object type, 4 of rate index and 4 of channel configuration; the rate index
// straddles the two bytes. With h[2] = 0x50 and h[3] = 0x80 the type is 2, the rate index 4 and
// the channels 2, which gives 0x12 0x10.
void WinAacDecoder::audioSpecificConfig(const unsigned char* h, unsigned char out[2]) {
    const int objectType = (h[2] >> 6) + 1;
    const int rateIndex = (h[2] >> 2) & 15;
    const int channelConfig = ((h[2] & 1) << 2) | (h[3] >> 6);
    out[0] = static_cast<unsigned char>((objectType << 3) | (rateIndex >> 1));
    out[1] = static_cast<unsigned char>(((rateIndex & 1) << 7) | (channelConfig << 3));
}

bool WinAacDecoder::configure(const unsigned char* h) {
    FrameSplitter::Header header;
    if (!FrameSplitter::parse(StreamCodec::Aac, h, header)) return false;
    const int objectType = (h[2] >> 6) + 1;
    const int channelConfig = ((h[2] & 1) << 2) | (h[3] >> 6);
    // S_FALSE, COM being up on this thread already, counts as success and needs its CoUninitialize
    // as well. A failure here is not fatal by itself: a thread already in another COM mode can
    // still create the transform.
    comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    mediaFoundationStarted = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
    if (!mediaFoundationStarted) return false;
    if (FAILED(CoCreateInstance(CLSID_CMSAACDecMFT, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&transform))))
        return false;

    Com<IMFMediaType> in;
    if (FAILED(MFCreateMediaType(in.out()))) return false;
    // The user data is HEAACWAVEINFO's tail: payload type, profile level,
    // structure type and two reserved fields, then the AudioSpecificConfig.
    unsigned char userData[14] = {1, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    audioSpecificConfig(h, userData + 12);
    // The input type comes first because the transform offers its output types according to it.
    // Payload type 1 means that the frames keep their ADTS headers, as feed() passes them.
    if (FAILED(in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) ||
        FAILED(in->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC)) ||
        FAILED(in->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND,
                             static_cast<UINT32>(header.sampleRate))) ||
        FAILED(in->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(header.channels))) ||
        FAILED(in->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 1)) ||
        FAILED(in->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0xFE)) ||
        FAILED(in->SetBlob(MF_MT_USER_DATA, userData, sizeof userData)) ||
        FAILED(transform->SetInputType(0, in.p, 0)) || !selectOutputType() ||
        FAILED(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0)) ||
        FAILED(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0)))
        return false;
    // Kept apart from sampleRate, the rate that comes out: with spectral band replication a header
    // may say 24000 while the output runs at 48000.
    inputRate = header.sampleRate;
    log("stream: AAC through Media Foundation, " + std::to_string(header.sampleRate) + " Hz, " +
        std::to_string(channelConfig) + " channels, object type " + std::to_string(objectType));
    return true;
}

// Takes the first offered type with float samples. The loop ends at the latest when the index runs
// past the last type and the query fails, so a transform without float output gives false. A
// missing rate or channel count reads as 0 and fails too.
bool WinAacDecoder::selectOutputType() {
    for (DWORD i = 0;; ++i) {
        Com<IMFMediaType> type;
        if (FAILED(transform->GetOutputAvailableType(0, i, type.out()))) return false;
        GUID subtype{};
        if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFAudioFormat_Float)
            continue;
        if (FAILED(transform->SetOutputType(0, type.p, 0))) return false;
        sampleRate =
            static_cast<int>(MFGetAttributeUINT32(type.p, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0));
        channels = static_cast<int>(MFGetAttributeUINT32(type.p, MF_MT_AUDIO_NUM_CHANNELS, 0));
        return sampleRate > 0 && channels > 0;
    }
}

// Fetches output until the transform asks for more input, which is the normal end. One frame may
// yield nothing at first, or several blocks.
bool WinAacDecoder::drain(std::vector<float>& samples) {
    for (;;) {
        MFT_OUTPUT_STREAM_INFO info{};
        if (FAILED(transform->GetOutputStreamInfo(0, &info))) return false;
        Com<IMFSample> sample;
        Com<IMFMediaBuffer> buffer;
        // The transform may need more than the usual size, and would turn down a buffer smaller
        // than cbSize.
        const DWORD capacity = std::max<DWORD>(static_cast<DWORD>(kOutputBytes), info.cbSize);
        if (FAILED(MFCreateSample(sample.out())) ||
            FAILED(MFCreateMemoryBuffer(capacity, buffer.out())) ||
            FAILED(sample->AddBuffer(buffer.p)))
            return false;
        MFT_OUTPUT_DATA_BUFFER output{};
        output.pSample = sample.p;
        DWORD status = 0;
        const HRESULT hr = transform->ProcessOutput(0, 1, &output, &status);
        // Events handed back belong to the caller, whatever the result of the call.
        if (output.pEvents) output.pEvents->Release();
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return true;
        // No samples come with this result. The transform wants an output type set anew before it
        // goes on, and the rate or channels may be others from here.
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            if (!selectOutputType()) return false;
            continue;
        }
        if (FAILED(hr)) return false;
        Com<IMFMediaBuffer> whole;
        if (FAILED(sample->ConvertToContiguousBuffer(whole.out()))) return false;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(whole->Lock(&data, nullptr, &length))) return false;
        const std::size_t count = length / sizeof(float);
        const std::size_t start = samples.size();
        samples.resize(start + count);
        std::memcpy(samples.data() + start, data, count * sizeof(float));
        whole->Unlock();
    }
}

bool WinAacDecoder::feed(const unsigned char* frame, std::size_t size,
                         std::vector<float>& samples) {
    Com<IMFSample> sample;
    Com<IMFMediaBuffer> buffer;
    if (FAILED(MFCreateSample(sample.out())) ||
        FAILED(MFCreateMemoryBuffer(static_cast<DWORD>(size), buffer.out())))
        return false;
    BYTE* data = nullptr;
    if (FAILED(buffer->Lock(&data, nullptr, nullptr))) return false;
    std::memcpy(data, frame, size);
    buffer->Unlock();
    // Time stamps in 100 ns units, from the samples handed in so far.
    FrameSplitter::Header header;
    FrameSplitter::parse(StreamCodec::Aac, frame, header);
    // Both ends of a frame are computed from the running count, so rounding never adds up. With
    // 1024 samples a frame at 44100 Hz the first frame starts at 0 and lasts 232199 units, the
    // second starts at 232199 and lasts 232200.
    const LONGLONG time = framesIn * 10000000 / inputRate;
    framesIn += header.samplesPerFrame;
    // A new memory buffer has a current length of 0; without this the transform would see an empty
    // sample.
    if (FAILED(buffer->SetCurrentLength(static_cast<DWORD>(size))) ||
        FAILED(sample->AddBuffer(buffer.p)) || FAILED(sample->SetSampleTime(time)) ||
        FAILED(sample->SetSampleDuration(framesIn * 10000000 / inputRate - time)))
        return false;
    HRESULT hr = transform->ProcessInput(0, sample.p, 0);
    // Output is still waiting inside: it is fetched first, then the same sample is offered once
    // more.
    if (hr == MF_E_NOTACCEPTING) {
        if (!drain(samples)) return false;
        hr = transform->ProcessInput(0, sample.p, 0);
    }
    return SUCCEEDED(hr) && drain(samples);
}

bool WinAacDecoder::decode(const unsigned char* data, std::size_t size, std::vector<float>& samples,
                           int& rateOut, int& channelsOut) {
    if (failed) return false;
    frames.push(data, size);
    if (!decodedAny) bytesBeforeAudio += size;
    const unsigned char* frame = nullptr;
    std::size_t length = 0;
    FrameSplitter::Header header;
    while (frames.next(frame, length, header)) {
        if (!transform && !configure(frame)) {
            log("stream: the AAC decoder of Windows would not start");
            failed = true;
            return false;
        }
        if (!feed(frame, length, samples)) {
            failed = true;
            return false;
        }
        decodedAny = true;
    }
    // Looked at after the loop, so that a frame completed by this very call still counts. It keeps
    // a stream that is not AAC from being searched for ever.
    if (!decodedAny && bytesBeforeAudio > FrameSplitter::kSearchLimit) {
        log("stream: no AAC frame in the first " + std::to_string(FrameSplitter::kSearchLimit) +
            " bytes");
        failed = true;
        return false;
    }
    // Until the first frame has set up the transform, the caller's two values stay as they were.
    if (transform) {
        rateOut = sampleRate;
        channelsOut = channels;
    }
    return true;
}

} // namespace qbk::win
