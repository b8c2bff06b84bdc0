#pragma once
// What a speech queue is saying and has queued, for tests that read it.

#include "speech/Speech.h"

#include <string>
#include <vector>

namespace qbk::test {

// The texts of the line being said and of the queued lines, in order.
inline std::vector<std::string> queuedLines(const Speech& speech) {
    std::vector<std::string> out;
    if (speech.current.kind == Speech::Item::Line) out.push_back(speech.current.text);
    for (const auto& item : speech.queue)
        if (item.kind == Speech::Item::Line) out.push_back(item.text);
    return out;
}

} // namespace qbk::test
