/*
 * Checks both directions of the voice frame format byte by byte. A sent frame is the byte 1, a
 * two-byte sequence number and the packet; a received one also carries a name length and the name
 * after the first byte.
 */
#include "voice/VoiceFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace qbk {
namespace {

using namespace std::string_literals;

TEST(VoiceFrame, SentFramesCarryTheSequenceBigEndian) {
    // The s suffix keeps the zero bytes, and "abc" stands apart because a hex escape would swallow
    // its letters as digits.
    EXPECT_EQ(buildVoiceFrame(0, "abc"), "\x01\x00\x00"s + "abc");
    EXPECT_EQ(buildVoiceFrame(0x1234, "xyz"), "\x01\x12\x34xyz"s);
    EXPECT_EQ(buildVoiceFrame(65535, "p"), "\x01\xff\xffp"s);
}

TEST(VoiceFrame, ReceivedFramesAreCheckedBeforeUse) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string name;
        std::uint16_t sequence;
        std::string packet;
    };
    // "Bob" is split off because B is a hex digit too. The length 0xff must be read as 255, not as
    // a negative char.
    const Case cases[] = {
        {"\x01\x03"
         "Bob"
         "\x01\x02"
         "PKT"s,
         true, "Bob", 0x0102, "PKT"},
        {"\x01\x03"
         "Bob"
         "\x01\x02"
         "P"s,
         true, "Bob", 0x0102, "P"},
        // L + 4 bytes: no packet at all.
        {"\x01\x03"
         "Bob"
         "\x01\x02"s,
         false, "", 0, ""},
        // The name runs past the end.
        {"\x01\x09"
         "Bob"
         "\x01\x02"
         "P"s,
         false, "", 0, ""},
        {"\x01\xff"
         "Bob"
         "\x01\x02"
         "PPPP"s,
         false, "", 0, ""},
        // Not a voice frame.
        {"\x02\x03"
         "Bob"
         "\x01\x02"
         "PKT"s,
         false, "", 0, ""},
        {"\x00\x03"
         "Bob"
         "\x01\x02"
         "PKT"s,
         false, "", 0, ""},
        // Four bytes or fewer.
        {"\x01\x00\x00\x00"s, false, "", 0, ""},
        {""s, false, "", 0, ""},
        // An empty name is a frame; nobody has it.
        {"\x01\x00\x00\x07"
         "P"s,
         true, "", 7, "P"},
    };
    for (const Case& c : cases) {
        ReceivedVoiceFrame frame;
        ASSERT_EQ(parseVoiceFrame(c.bytes, frame), c.valid) << testing::PrintToString(c.bytes);
        // For a refused frame only the result counts; the fields are not compared.
        if (!c.valid) continue;
        EXPECT_EQ(frame.name, c.name);
        EXPECT_EQ(frame.sequence, c.sequence);
        EXPECT_EQ(frame.packet, c.packet);
    }
}

} // namespace
} // namespace qbk
