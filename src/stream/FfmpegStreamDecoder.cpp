/*
 * Turns AAC or MP3 bytes, cut at any point, into interleaved float samples with libavcodec. make()
 * builds the handles; decode() passes its input through the parser, which joins frames split
 * between calls, sends each frame to the decoder and lets drain() append what comes out. Parser
 * and decoder state carries over, so the bytes of a stream have to come in order and through one
 * object. Once `failed` is set, by a parser error or too long a search for the first frame,
 * decode() refuses all further input.
 */
#include "stream/FfmpegStreamDecoder.h"

#include "res/Paths.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <mutex>
#include <string>

namespace qbk {

struct FfmpegStreamDecoder::Handles {
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    // Also runs when make() gives up halfway, so some handles may still be null.
    ~Handles() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (parser) av_parser_close(parser);
        avcodec_free_context(&context);
    }
};

namespace {

float sampleAt(const AVFrame& frame, int channel, int index) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int plane = planar ? channel : 0;
    // Channel 1, index 5 of a stereo frame: planar data has it at 5 in plane 1, packed data at 5 *
    // 2 + 1 = 11 in plane 0.
    const int at = planar ? index : index * channels + channel;
    const std::uint8_t* data = frame.extended_data[plane];
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(data)[at];
    case AV_SAMPLE_FMT_DBL:
        return static_cast<float>(reinterpret_cast<const double*>(data)[at]);
    case AV_SAMPLE_FMT_S16:
        // Full scale is 32768: -32768 gives -1.0 and 16384 gives 0.5.
        return reinterpret_cast<const std::int16_t*>(data)[at] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
        return static_cast<float>(reinterpret_cast<const std::int32_t*>(data)[at] / 2147483648.0);
    case AV_SAMPLE_FMT_U8:
        // Unsigned, with silence at 128: 192 gives 0.5 and 0 gives -1.0.
        return (data[at] - 128) / 128.0f;
    default:
        return 0.0f;
    }
}

} // namespace

std::unique_ptr<FfmpegStreamDecoder> FfmpegStreamDecoder::make(StreamCodec codec) {
    // A damaged frame is skipped; the program's stderr is no place for it.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    // Any codec other than Aac is treated as MP3.
    const AVCodecID id = codec == StreamCodec::Aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3;
    auto handles = std::make_unique<Handles>();
    handles->codec = avcodec_find_decoder(id);
    if (!handles->codec) return nullptr;
    handles->context = avcodec_alloc_context3(handles->codec);
    handles->parser = av_parser_init(id);
    handles->packet = av_packet_alloc();
    handles->frame = av_frame_alloc();
    if (!handles->context || !handles->parser || !handles->packet || !handles->frame ||
        avcodec_open2(handles->context, handles->codec, nullptr) < 0)
        return nullptr;
    std::unique_ptr<FfmpegStreamDecoder> decoder(new FfmpegStreamDecoder);
    decoder->h = std::move(handles);
    decoder->codec = codec;
    return decoder;
}

FfmpegStreamDecoder::~FfmpegStreamDecoder() = default;

bool FfmpegStreamDecoder::drain(std::vector<float>& samples, int& sampleRate, int& channels) {
    // One packet may give no frame or several, so frames are taken until the decoder asks for more
    // input (EAGAIN).
    for (;;) {
        const int got = avcodec_receive_frame(h->context, h->frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) return true; // a damaged frame is skipped, not the stream
        const AVFrame& frame = *h->frame;
        const int frameChannels = frame.ch_layout.nb_channels;
        if (frameChannels > 0 && frame.sample_rate > 0 && frame.nb_samples > 0) {
            if (!decodedAny)
                log(std::string("stream: ") + (codec == StreamCodec::Aac ? "AAC" : "MP3") +
                    " through libavcodec, " + std::to_string(frame.sample_rate) + " Hz, " +
                    std::to_string(frameChannels) + " channels");
            decodedAny = true;
            sampleRate = frame.sample_rate;
            channels = frameChannels;
            const std::size_t start = samples.size();
            // Grown, never cleared, so the frames of one decode() call follow one another: 1152
            // stereo samples add 2304 floats.
            samples.resize(start + static_cast<std::size_t>(frame.nb_samples) * frameChannels);
            float* out = samples.data() + start;
            for (int i = 0; i < frame.nb_samples; ++i)
                for (int c = 0; c < frameChannels; ++c)
                    *out++ = sampleAt(frame, c, i);
        }
        av_frame_unref(h->frame);
    }
}

bool FfmpegStreamDecoder::decode(const unsigned char* data, std::size_t size,
                                 std::vector<float>& samples, int& sampleRate, int& channels) {
    if (failed) return false;
    while (size > 0) {
        // The parser takes an int, so larger input goes in pieces of at most 1,048,576 bytes.
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
        std::uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(h->parser, h->context, &out, &outSize, data, chunk,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            failed = true;
            return false;
        }
        data += used;
        size -= static_cast<std::size_t>(used);
        if (!decodedAny) bytesBeforeAudio += static_cast<std::size_t>(used);
        if (outSize > 0) {
            // The packet only borrows the parser's output, which the next av_parser_parse2 call
            // may overwrite, so it is sent before the loop goes round.
            h->packet->data = out;
            h->packet->size = outSize;
            // A refused packet (damaged data) is dropped; the next frame decodes.
            if (avcodec_send_packet(h->context, h->packet) >= 0)
                drain(samples, sampleRate, channels);
        }
        if (!decodedAny && bytesBeforeAudio > kSearchLimit) {
            log("stream: no " + std::string(codec == StreamCodec::Aac ? "AAC" : "MP3") +
                " frame in the first " + std::to_string(kSearchLimit) + " bytes");
            failed = true;
            return false;
        }
        // Nothing consumed and nothing produced: another round with the same bytes would loop for
        // ever.
        if (used == 0 && outSize == 0) break;
    }
    return true;
}

} // namespace qbk
