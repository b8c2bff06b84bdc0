/*
 * Buffers incoming bytes and cuts them into frames by reading ADTS or MP3 headers. push appends to
 * the buffer, and next moves a read position through it, asking parse whether a header stands
 * there. Without a lock, a header must be confirmed by a second one with the same key; with a
 * lock, a matching key is enough, and a mismatch ends the lock. The caller repeats next after each
 * push until it returns false, because one push may complete several frames.
 */
#include "stream/FrameSplitter.h"

#include <cstring>

namespace qbk {

namespace {

bool parseAdts(const unsigned char* p, FrameSplitter::Header& h) {
    // Sync word, MPEG-4 or MPEG-2, layer 0.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;
    static constexpr int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                       16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    const int rateIndex = (p[2] >> 2) & 15;
    const int channelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
    // The 13-bit length is spread over three bytes: two bits, then eight, then three. With p[3] &
    // 3 = 0, p[4] = 0x2E and p[5] >> 5 = 7 it is 46 * 8 + 7 = 375 bytes.
    const std::size_t length = (static_cast<std::size_t>(p[3] & 3) << 11) |
                               (static_cast<std::size_t>(p[4]) << 3) | (p[5] >> 5);
    // A clear lowest bit in p[1] means that two checksum bytes follow the seven header bytes. A
    // length that does not exceed the header is rejected below; a length of 0 would keep next from
    // ever advancing.
    const std::size_t headerLength = (p[1] & 1) ? 7 : 9;
    if (kRates[rateIndex] == 0 || channelConfig == 0 || length <= headerLength) return false;
    h.length = length;
    h.sampleRate = kRates[rateIndex];
    h.channels = channelConfig == 7 ? 8 : channelConfig;
    // The low two bits of p[6] hold the number of data blocks less one, each of 1024 samples, so 0
    // gives 1024 and 3 gives 4096.
    h.samplesPerFrame = 1024 * ((p[6] & 3) + 1);
    // Version, profile, rate and channels.
    h.key = (static_cast<unsigned>(p[1] & 0x08) << 16) | (static_cast<unsigned>(p[2] & 0xFD) << 8) |
            (p[3] & 0xC0);
    return true;
}

bool parseMp3(const unsigned char* p, FrameSplitter::Header& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = (p[1] >> 3) & 3; // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const int layer = (p[1] >> 1) & 3;   // 1 is layer III
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    // Bitrate index 0 is the free format, which gives no bitrate to compute a length from. Index
    // 15 and rate index 3 would also read past the ends of the tables below.
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    static constexpr int kBitratesV1[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                            112, 128, 160, 192, 224, 256, 320};
    static constexpr int kBitratesV2[15] = {0,  8,  16, 24,  32,  40,  48, 56,
                                            64, 80, 96, 112, 128, 144, 160};
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const bool v1 = version == 3;
    const int bitrate = (v1 ? kBitratesV1 : kBitratesV2)[bitrateIndex] * 1000;
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: index 0 gives 44100, 22050 or 11025.
    const int rate = kRates[rateIndex] >> (v1 ? 0 : version == 2 ? 1 : 2);
    const int padding = (p[2] >> 1) & 1;
    h.samplesPerFrame = v1 ? 1152 : 576;
    // Multiplying before dividing by the rate keeps the precision: 1152 / 8 * 128000 / 44100 is
    // 417, or 418 with the padding byte.
    h.length = static_cast<std::size_t>(h.samplesPerFrame / 8 * bitrate / rate + padding);
    h.sampleRate = rate;
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    // Version, layer, rate and whether it is mono; the bitrate may vary.
    h.key = (static_cast<unsigned>(p[1] & 0x1E) << 8) | (static_cast<unsigned>(rateIndex) << 2) |
            (h.channels == 1 ? 1u : 0u);
    return true;
}

} // namespace

bool FrameSplitter::parse(StreamCodec codec, const unsigned char* data, Header& header) {
    return codec == StreamCodec::Aac ? parseAdts(data, header) : parseMp3(data, header);
}

void FrameSplitter::push(const unsigned char* data, std::size_t size) {
    // Used bytes are erased only once they fill half the buffer, so an erase never moves more
    // bytes than it drops.
    if (at > 0 && at >= bytes.size() / 2) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        at = 0;
    }
    bytes.insert(bytes.end(), data, data + size);
}

bool FrameSplitter::next(const unsigned char*& frame, std::size_t& size, Header& header) {
    for (;;) {
        const std::size_t left = bytes.size() - at;
        if (left < kHeaderBytes) return false;
        const unsigned char* p = bytes.data() + at;
        Header h;
        if (parse(codec, p, h) && (!locked || h.key == lockedKey)) {
            if (locked) {
                // The position and the lock stay as they are, so the next call resumes at this
                // same header once more bytes are pushed.
                if (left < h.length) return false;
            } else {
                // Not yet believed: the next frame must follow.
                if (left < h.length + kHeaderBytes) return false;
                Header following;
                if (parse(codec, p + h.length, following) && following.key == h.key) {
                    locked = true;
                    lockedKey = h.key;
                }
            }
            if (locked) {
                frame = p;
                size = h.length;
                header = h;
                at += h.length;
                return true;
            }
        } else {
            // After a mismatch the next candidate has to be confirmed by a following header again.
            locked = false;
        }
        // Not a frame here: on to the next byte that could start one.
        const void* sync = std::memchr(p + 1, 0xFF, left - 1);
        // The search began at p + 1, so the step is at least one byte and the loop always
        // advances. With no 0xFF left, the whole remainder is dropped.
        const std::size_t step =
            sync ? static_cast<std::size_t>(static_cast<const unsigned char*>(sync) - p) : left;
        at += step;
        skippedBytes += step;
    }
}

} // namespace qbk
