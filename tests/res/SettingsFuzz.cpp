// settings.json of any shape: loading must keep every field in range, and
// what is saved must load back to the same record.

#include "res/Settings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qbk::Settings s;
    s.loadJson(std::string_view(reinterpret_cast<const char*>(data), size));
    auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!within(s.effectsPercent, 0, 100) || !within(s.notificationsPercent, 0, 100) ||
        !within(s.musicPercent, 0, 100) || !within(s.streamPercent, 0, 100) ||
        !within(s.voiceChatPercent, 0, 200) || !within(s.micPercent, 0, 200) || s.micChannel < 0 ||
        !within(s.latencyMs, 0, 500))
        std::abort();
    qbk::Settings back;
    back.loadJson(s.toJson());
    if (!(back == s)) std::abort();
    return 0;
}
