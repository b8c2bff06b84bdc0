// The decoder module's entry: FfmpegStreamDecoder for the program, which
// loads this module with its first station (ModuleStreamDecoder.cpp). The
// module carries no copy of the program's log: its lines go to the
// program's through the function it is given.
#include "res/Paths.h"
#include "stream/FfmpegStreamDecoder.h"
#include "stream/ModuleStreamDecoder.h"

#include <atomic>

namespace qbk {

namespace {
std::atomic<LogLine> programLog{nullptr};
} // namespace

void log(std::string_view message) {
    if (LogLine line = programLog.load()) line(message.data(), message.size());
}

} // namespace qbk

extern "C" __attribute__((visibility("default"))) qbk::StreamAudioDecoder*
QBK_MAKE_STREAM_DECODER(int codec, qbk::LogLine log) {
    qbk::programLog.store(log);
    return qbk::FfmpegStreamDecoder::make(static_cast<qbk::StreamCodec>(codec)).release();
}
