// Whatever a stream server answers as its response headers, one line at a
// time as libcurl hands them over, through the download's header handler.
// The handler is private to its file: the file is compiled in here whole.

#include "stream/CurlStreamDownload.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string wire(reinterpret_cast<const char*>(data), size);
    qbk::CurlStreamDownload::Transfer transfer;
    std::size_t at = 0;
    while (at < wire.size()) {
        std::size_t end = wire.find('\n', at);
        end = end == std::string::npos ? wire.size() : end + 1;
        std::string line = wire.substr(at, end - at);
        if (qbk::onHeader(line.data(), 1, line.size(), &transfer) != line.size()) std::abort();
        at = end;
    }
    const auto& info = transfer.info;
    if (info.metaint < 0) std::abort();
    for (char c : info.contentType)
        if (c >= 'A' && c <= 'Z') std::abort();
    return 0;
}
