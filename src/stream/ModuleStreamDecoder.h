#pragma once
// The stream decoder from the decoder module (modules/quellbeck-ffmpeg.so
// beside the program), loaded with the first station played: libavcodec
// comes with some forty libraries of codecs the program never uses, and a
// program that plays no radio maps none of them. The module builds
// FfmpegStreamDecoder; its log lines reach the program's log.

#include "stream/StreamAudioDecoder.h"

#include <memory>

namespace qbk {

// Nothing when the module will not load (logged once per attempt) or has no
// decoder for the codec. Any thread.
std::unique_ptr<StreamAudioDecoder> makeModuleStreamDecoder(StreamCodec codec);

// Between the program and the module; the module's one exported function
// carries the version of this interface in its name.
using LogLine = void (*)(const char* text, unsigned long size);
using MakeStreamDecoder = StreamAudioDecoder* (*)(int codec, LogLine log);
#define QBK_MAKE_STREAM_DECODER qbk_make_stream_decoder_v1
inline constexpr const char* kMakeStreamDecoder = "qbk_make_stream_decoder_v1";
inline constexpr const char* kStreamDecoderModule = "modules/quellbeck-ffmpeg.so";

} // namespace qbk
