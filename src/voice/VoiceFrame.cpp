/*
 * Packs an outgoing voice packet behind a three-byte header and takes a received message apart,
 * with the sequence number high byte first in both.
 */
#include "voice/VoiceFrame.h"

namespace qbk {

std::string buildVoiceFrame(std::uint16_t sequence, std::string_view packet) {
    std::string frame;
    frame.reserve(3 + packet.size());
    frame += static_cast<char>(1);
    frame += static_cast<char>(sequence >> 8);
    frame += static_cast<char>(sequence & 255);
    frame.append(packet);
    return frame;
}

bool parseVoiceFrame(std::string_view bytes, ReceivedVoiceFrame& out) {
    if (bytes.size() <= 4 || static_cast<unsigned char>(bytes[0]) != 1) return false;
    const std::size_t length = static_cast<unsigned char>(bytes[1]);
    // Four bytes besides the name are fixed, and the fifth guarantees a packet: with L = 3 the
    // packet starts at offset 7, so 8 bytes are needed.
    if (bytes.size() < length + 5) return false;
    out.name = bytes.substr(2, length);
    out.sequence = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 + length]) << 8 |
                                              static_cast<unsigned char>(bytes[3 + length]));
    out.packet = bytes.substr(4 + length);
    return true;
}

} // namespace qbk
