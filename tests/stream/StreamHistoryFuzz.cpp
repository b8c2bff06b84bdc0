// Whatever lies in streams.json, loaded; what is kept of it is saved, and
// loads back the same, within the list's bound.

#include "stream/StreamHistory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path folder() {
    static const std::filesystem::path f =
        std::filesystem::temp_directory_path() / ("qbk-streams-fuzz-" + std::to_string(::getpid()));
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::create_directories(folder());
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh name each time: a damaged file keeps its name from later writes.
    static unsigned run = 0;
    const auto file = folder() / ("streams-" + std::to_string(run++ % 64) + ".json");
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    qbk::StreamHistory history(file);
    history.load();
    if (history.entries().size() > qbk::StreamHistory::kMaxEntries) std::abort();
    if (history.entries().empty() || !history.save()) return 0;
    qbk::StreamHistory again(file);
    again.load();
    if (again.entries().size() != history.entries().size()) std::abort();
    for (std::size_t i = 0; i < again.entries().size(); ++i)
        if (again.entries()[i].url != history.entries()[i].url) std::abort();
    return 0;
}
