// The package digest on both platforms' implementations: the known answers,
// a file longer than one read, and a file that cannot be read.

#include "update/Sha256.h"

#include "res/FileIo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class Sha256Test : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qbk-sha256-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const fs::path& name, const std::string& bytes) {
        // Through the program's own writer: the standard streams of the
        // Windows build take narrow names, which lose what the code page lacks.
        EXPECT_TRUE(qbk::writeFileAtomic(dir / name, bytes));
        return dir / name;
    }

    fs::path dir;
};

TEST_F(Sha256Test, KnownAnswers) {
    struct Case {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Longer than one 64 KiB read, and not a multiple of it.
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(65536, '\0'),
         "de2f256064a0af797747c2b97505dc0b9f3df0de4f489eac731c23ae9ca9cc31"},
    };
    int n = 0;
    for (const auto& c : cases)
        EXPECT_EQ(qbk::update::sha256File(write("case" + std::to_string(n++), c.bytes)), c.digest)
            << c.bytes.size() << " bytes";
}

TEST_F(Sha256Test, AFileThatCannotBeReadHasNoDigest) {
    EXPECT_EQ(qbk::update::sha256File(dir / "missing"), "");
    EXPECT_EQ(qbk::update::sha256File(dir), "");
}

TEST_F(Sha256Test, NamesOutsideAsciiAreFound) {
    EXPECT_EQ(qbk::update::sha256File(write(u8"paquet-\u00e9t\u00e9-\u6f22.bin", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
