// settings.json of any shape: loading must keep every field in range, and
// what is saved must load back to the same record. The same bytes as a file
// go through the file reader, which keeps what it cannot use aside.

#include "res/FileIo.h"
#include "res/JsonFile.h"
#include "res/Settings.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace {

const std::filesystem::path& folder() {
    static std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qbk-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return path;
}

} // namespace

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

    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = folder() / "settings.json";
    if (!qbk::writeFileAtomic(file, text)) std::abort();
    qbk::JsonFile read = qbk::loadJsonObject(file, 1u << 20, "settings");
    // Whatever was not loaded was kept aside whole, never lost.
    if (read.state == qbk::JsonFileState::Damaged) {
        std::string kept;
        if (!qbk::readFile(folder() / "settings.json.damaged", kept) || kept != text) std::abort();
    } else if (read.state != qbk::JsonFileState::Loaded) {
        std::abort();
    } else {
        // Bounded depth: no recursion runs away.
        (void)read.doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return 0;
}
