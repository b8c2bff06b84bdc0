#pragma once
// The binary voice messages on the game server's WebSocket.
//
// Sent:     [1, sequence >> 8, sequence & 255, Opus packet...]
// Received: [1, L, name (L bytes, UTF-8), sequence (2 bytes), Opus packet...]

#include <cstdint>
#include <string>
#include <string_view>

namespace qbk {

std::string buildVoiceFrame(std::uint16_t sequence, std::string_view packet);

struct ReceivedVoiceFrame {
    std::string_view name;
    std::uint16_t sequence = 0;
    std::string_view packet; // never empty in a valid frame
};

// Valid: longer than 4 bytes, byte 0 is 1, at least L + 5 bytes long. The
// views point into `bytes`.
bool parseVoiceFrame(std::string_view bytes, ReceivedVoiceFrame& out);

} // namespace qbk
