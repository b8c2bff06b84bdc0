/*
 * Lower-cases a name one decoded character at a time.
 */
#include "net/FoldName.h"

#include "res/Utf8.h"

namespace qbk::net {

std::string foldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        Utf8Char c = decodeUtf8(name, i);
        if (c.length == 0) return {};
        if ((c.value >= 'A' && c.value <= 'Z') ||
            (c.value >= 0xC0 && c.value <= 0xDE && c.value != 0xD7))
            c.value += 32;
        appendUtf8(out, c.value);
        i += c.length;
    }
    return out;
}

} // namespace qbk::net
