// The HRTF data file the build writes: read whole, and every damaged copy
// refused with a reason the log can give, the caller's set left untouched.

#include "audio/binaural/HrirFile.h"
#include "res/TestSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace qbk {
namespace {

using Bytes = std::vector<char>;

Bytes readBytes(const std::filesystem::path& file) {
    // A file that cannot be opened gives an empty vector, not an error, so callers check the size.
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& file, const Bytes& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the file can be read back
    // as soon as this returns. Truncating matters because the damaged cases reuse one file name: a
    // short case must not keep the tail of a longer one.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// T sets how many bytes are overwritten, so callers name std::uint32_t where a plain literal would
// deduce int. There is no bounds check: at + sizeof(T) must lie within the bytes.
template <typename T> void poke(Bytes& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

class HrirFileTest : public ::testing::Test {
protected:
    void SetUp() override { folder = test::makeTempFolder(); }
    void TearDown() override { test::removeTree(folder); }
    std::filesystem::path folder;
};

TEST_F(HrirFileTest, TheBuiltFileReadsWhole) {
    HrirSet set;
    std::string error;
    ASSERT_TRUE(readHrirFile(QBK_KEMAR_DATA, set, error)) << error;
    EXPECT_GT(set.count(), 100);
    EXPECT_GT(set.length, 0);
    EXPECT_GT(set.sampleRate, 8000);
    // Two responses and two delays for each direction: 710 directions of 128 samples would need
    // 710 * 2 * 128 = 181760 floats and 1420 delays.
    EXPECT_EQ(set.responses.size(), static_cast<std::size_t>(set.count()) * 2 * set.length);
    EXPECT_EQ(set.delays.size(), static_cast<std::size_t>(set.count()) * 2);
    EXPECT_TRUE(looksLikeHrirFile(QBK_KEMAR_DATA));
}

TEST_F(HrirFileTest, DamagedFilesAreRefusedWithTheirReason) {
    const Bytes good = readBytes(QBK_KEMAR_DATA);
    // Keeps the fixed header offsets poked below, the last of them the eight bytes from 24, inside
    // the buffer.
    ASSERT_GT(good.size(), 64u);
    std::uint32_t directions;
    std::memcpy(&directions, good.data() + 12, sizeof directions);
    // The header takes 32 bytes and each direction 16 more ahead of the responses, so 710
    // directions would put the first response at 32 + 11360 = 11392. The bit flip below needs this
    // to land in sample data, where no header check can catch it first.
    const std::size_t firstResponse = 32 + 16 * static_cast<std::size_t>(directions);

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string error; // whole, or the start of it when it ends in '('
    };
    // No case repairs the checksum after its damage, so the expected reasons also pin the order of
    // the checks: header fields and file size are reported before a checksum mismatch. The endless
    // responses must fail as an implausible header, not as a truncated file, so the size is judged
    // before the data is looked for. One direction more is still a plausible header, and only the
    // file's length gives it away.
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, "not an HRTF data file"},
        {"cut inside the header", [](Bytes& b) { b.resize(20); }, "not an HRTF data file"},
        {"another magic", [](Bytes& b) { b[3] = 'X'; }, "not an HRTF data file"},
        {"a later version", [](Bytes& b) { poke<std::uint32_t>(b, 8, 2); },
         "format version 2 not supported"},
        {"no directions", [](Bytes& b) { poke<std::uint32_t>(b, 12, 0); }, "implausible header"},
        {"endless responses", [](Bytes& b) { poke<std::uint32_t>(b, 16, 1u << 30); },
         "implausible header"},
        {"reserved field set", [](Bytes& b) { poke<std::uint32_t>(b, 20, 1); },
         "implausible header"},
        {"rate not a number",
         [](Bytes& b) { poke(b, 24, std::numeric_limits<double>::quiet_NaN()); },
         "implausible header"},
        {"last byte missing", [](Bytes& b) { b.pop_back(); }, "truncated ("},
        {"half the file", [](Bytes& b) { b.resize(b.size() / 2); }, "truncated ("},
        {"one direction more than held",
         [directions](Bytes& b) { poke<std::uint32_t>(b, 12, directions + 1); }, "truncated ("},
        {"a byte too many", [](Bytes& b) { b.push_back(0); }, "longer than its header says"},
        {"one bit of a response flipped",
         [firstResponse](Bytes& b) { b[firstResponse + 101] ^= 0x10; }, "checksum mismatch"},
        {"checksum flipped", [](Bytes& b) { b.back() ^= 1; }, "checksum mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so that one case's damage does not add to the next.
        Bytes bytes = good;
        c.damage(bytes);
        auto file = folder / "damaged.hrir";
        writeBytes(file, bytes);
        HrirSet set;
        set.sampleRate = 1234; // must survive a failed read
        std::string error;
        EXPECT_FALSE(readHrirFile(file, set, error));
        if (c.error.ends_with('(')) {
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(set.sampleRate, 1234);
        // Together with the sample rate this shows that a failed read leaves neither header values
        // nor directions behind in the caller's set.
        EXPECT_EQ(set.count(), 0);
    }
}

TEST_F(HrirFileTest, ValuesThatAreNotNumbersAreRefusedEvenWithAGoodChecksum) {
    HrirSet set;
    std::string error;
    ASSERT_TRUE(readHrirFile(QBK_KEMAR_DATA, set, error)) << error;
    // One value is spoilt in each of the responses, azimuths and delays, with the array sizes
    // kept, so the writer still accepts the set. It writes a checksum that matches the spoilt
    // data, which leaves the check of the values themselves as the only one that can refuse the
    // file.
    for (auto spoil : std::initializer_list<std::function<void(HrirSet&)>>{
             [](HrirSet& s) { s.responses[7] = std::numeric_limits<float>::infinity(); },
             [](HrirSet& s) { s.azimuth[3] = std::nan(""); },
             [](HrirSet& s) { s.delays[1] = -std::numeric_limits<double>::infinity(); }}) {
        HrirSet bad = set;
        spoil(bad);
        auto file = folder / "spoilt.hrir";
        ASSERT_TRUE(writeHrirFile(file, bad, error)) << error;
        HrirSet read;
        EXPECT_FALSE(readHrirFile(file, read, error));
        EXPECT_EQ(error, "values that are not numbers");
    }
}

TEST_F(HrirFileTest, AMissingFileOrAFolderIsNoFile) {
    HrirSet set;
    std::string error;
    EXPECT_FALSE(readHrirFile(folder / "none.hrir", set, error));
    EXPECT_EQ(error, "cannot open the file");
    EXPECT_FALSE(looksLikeHrirFile(folder / "none.hrir"));
    // Opening a folder may fail at a different point from one system to another, so only the
    // refusal is asserted here, not its text.
    EXPECT_FALSE(readHrirFile(folder, set, error));
    EXPECT_FALSE(looksLikeHrirFile(folder));
}

TEST_F(HrirFileTest, AnInconsistentSetIsNotWritten) {
    HrirSet set;
    std::string error;
    ASSERT_TRUE(readHrirFile(QBK_KEMAR_DATA, set, error)) << error;
    // One float fewer breaks the rule that responses hold count * 2 * length values, while
    // everything else in the set stays good.
    set.responses.pop_back();
    auto file = folder / "never.hrir";
    EXPECT_FALSE(writeHrirFile(file, set, error));
    EXPECT_EQ(error, "inconsistent response set");
    // A refusal must leave no partial file behind that a later read could pick up.
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
} // namespace qbk
