/*
 * Passes audio through while counting down to the next metadata block, which read consumes before
 * it fetches more audio.
 */
#include "stream/IcyReader.h"

#include "stream/StreamText.h"

#include <algorithm>

namespace qbk {

IcyReader::IcyReader(Source source_, int metaint, TitleSink onTitle_)
    : source(std::move(source_)), onTitle(std::move(onTitle_)),
      interval(metaint > 0 ? static_cast<std::size_t>(metaint) : 0), left(interval) {}

bool IcyReader::readExactly(char* buffer, std::size_t size) {
    while (size > 0) {
        // The source may deliver less than asked, so this repeats until the buffer is full; 0 ends
        // it early.
        const std::size_t n = source(buffer, size);
        if (n == 0) return false;
        buffer += n;
        size -= n;
    }
    return true;
}

std::size_t IcyReader::read(char* buffer, std::size_t size) {
    if (interval == 0) return source(buffer, size);
    if (left == 0) {
        char length = 0;
        if (!readExactly(&length, 1)) return 0;
        // The cast keeps lengths above 127 from turning negative; the largest, 255, gives 4080
        // bytes, exactly the size of block.
        const std::size_t bytes = 16u * static_cast<unsigned char>(length);
        if (bytes > 0) {
            char block[16 * 255];
            if (!readExactly(block, bytes)) return 0;
            if (onTitle) onTitle(icyTitle(std::string_view(block, bytes)));
        }
        left = interval;
    }
    // Capping at left keeps a read from running into the length byte.
    const std::size_t n = source(buffer, std::min(size, left));
    left -= n;
    return n;
}

} // namespace qbk
