#pragma once
// The audio bytes of an ICY (SHOUTcast/Icecast) response with the in-band
// metadata blocks taken out: after every `metaint` audio bytes comes one
// length byte L and 16 × L bytes of metadata. Worker thread only.

#include <cstddef>
#include <functional>
#include <string>

namespace qbk {

class IcyReader {
public:
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;
    using TitleSink = std::function<void(const std::string& title)>;

    // `metaint` 0: the bytes pass straight through.
    IcyReader(Source source, int metaint, TitleSink onTitle);
    // Up to `size` audio bytes; 0 at the end of the stream.
    std::size_t read(char* buffer, std::size_t size);

private:
    bool readExactly(char* buffer, std::size_t size);

    Source source;
    TitleSink onTitle;
    std::size_t interval;
    std::size_t left;
};

} // namespace qbk
