// What a stream server sends, parsed: ICY metadata blocks inside audio,
// playlists, station names and the address checks.

#include "stream/IcyReader.h"
#include "stream/StreamText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)qbk::icyTitle(text);
    (void)qbk::toUtf8(text);
    if (qbk::heardText(text, 16).size() > 16 * 4) __builtin_trap(); // 16 characters at most
    (void)qbk::isShareableAddress(text);
    (void)qbk::isPlaylistResponse(text, text);
    const std::string first = qbk::firstPlaylistAddress(text, "http://h.org/dir/list.pls");
    if (qbk::playlistAddresses(text, "http://h.org/", 10).size() > 10) __builtin_trap();
    (void)qbk::absoluteAddress(text, first);

    // The first byte picks the metadata interval; the rest is the wire.
    if (size < 1) return 0;
    std::size_t at = 1;
    qbk::IcyReader reader(
        [&](char* buffer, std::size_t want) {
            const std::size_t n = std::min(want, size - at);
            std::copy_n(data + at, n, buffer);
            at += n;
            return n;
        },
        data[0] % 64, [](const std::string& title) { (void)title.size(); });
    char buffer[4096];
    while (reader.read(buffer, sizeof buffer) > 0) {
    }
    return 0;
}
