// account.json with the real AES-GCM sealing and a key file in a private
// folder: what is written, what reads back, and what counts as no account.
#include "net/AccountFile.h"
#include "res/FileIo.h"

#include "net/AesGcmProtection.h"
#include "net/Base64.h"
#include "net/KeyFileStore.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>

namespace qbk::net {
namespace {

using json = nlohmann::json;
using test::readFile;

// The tests search the raw account file and the log for this text, so it is long and odd enough
// not to turn up there by chance.
constexpr const char* token = "s3ss10n-t0ken-4f9e2a";

// One key store only, so the path alone decides the key: the same path twice plays two runs of one
// user, and different paths play different users.
std::unique_ptr<TokenProtection> keyFileProtection(const std::filesystem::path& keyFile) {
    // Filled with push_back because unique_ptr cannot be copied out of an initializer list.
    std::vector<std::unique_ptr<KeyStore>> stores;
    stores.push_back(std::make_unique<KeyFileStore>(keyFile));
    return std::make_unique<AesGcmProtection>(std::move(stores));
}

// The stream is a temporary that is destroyed at the end of the statement. That flushes and closes
// the file, so the bytes can be read as soon as this returns. Earlier content is replaced.
void writeText(const std::filesystem::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Members are built in the order they are declared and destroyed in reverse. account is handed
// *protection, so it has to stay below protection, which in turn needs keys.
class AccountFileTest : public ::testing::Test {
protected:
    test::TempDataFolder data;
    test::TempDir keys;
    std::filesystem::path file = data.path() / "account.json";
    std::unique_ptr<TokenProtection> protection = keyFileProtection(keys / "account.key");
    AccountFile account{file, *protection};

    // Reads the log from disk again on each call, so a line counts from the moment it is in the
    // file.
    bool logMentions(std::string_view text) const {
        return readFile(data.path() / "debug.txt").find(text) != std::string::npos;
    }
};

TEST_F(AccountFileTest, RememberedLogInIsSealedReadByTheNextRunAndForgotten) {
    account.write("Zoé", token, "casino.test:443");

    std::string text = readFile(file);
    // The raw text is searched before parsing, so the token would be found under any key.
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    json doc = json::parse(text);
    // Exactly three members: a plain token left beside the sealed one would fail here.
    EXPECT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc["name"], "Zoé");
    EXPECT_EQ(doc["server"], "casino.test:443");
    EXPECT_TRUE(doc["protectedToken"].is_string());
    EXPECT_NE(text.find("{\n  \"name\": "), std::string::npos) << "2-space indentation";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits that stat puts in the same number.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only its owner may read it";
    for (const auto& entry : std::filesystem::directory_iterator(data.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("account.json.tmp"));

    // The next run: new objects, the same key file.
    auto again = keyFileProtection(keys / "account.key");
    // A second protection object opens the token, so nothing held in memory by the first one can
    // be needed.
    auto stored = AccountFile(file, *again).read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Zoé");
    EXPECT_EQ(stored->token, token);
    EXPECT_EQ(stored->server, "casino.test:443");

    account.forget();
    EXPECT_FALSE(account.exists());
    EXPECT_FALSE(account.read());
    account.forget(); // nothing left to delete: still quiet
    // Checked last, so it covers the write, the reads and both calls of forget.
    EXPECT_FALSE(logMentions(token));
}

// AES-GCM authenticates what it seals, so a single flipped bit has to make the whole token
// unusable rather than give a slightly different one.
TEST_F(AccountFileTest, AnyChangedByteOfTheSealedTokenMakesItAbsent) {
    account.write("Ann", token, "");
    json doc = json::parse(readFile(file));
    // The bytes are changed after decoding, so each altered token is still valid Base64 and the
    // refusal has to come from opening it.
    std::string sealed = *base64Decode(doc["protectedToken"].get<std::string>());
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string changed = sealed;
        // XOR with 1 changes any value, 0x41 to 0x40 for example, where writing a fixed byte might
        // leave it as it was.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        doc["protectedToken"] = base64Encode(changed);
        writeText(file, doc.dump());
        EXPECT_FALSE(account.read()) << "byte " << i;
    }
    doc["protectedToken"] = base64Encode(sealed.substr(0, sealed.size() - 1));
    writeText(file, doc.dump());
    EXPECT_FALSE(account.read()) << "cut short";
}

TEST_F(AccountFileTest, FileFromAnotherUserOrComputerIsAbsent) {
    test::TempDir elsewhere;
    auto theirs = keyFileProtection(elsewhere / "account.key");
    // Written to the same path as the fixture's account, but sealed with the key from the other
    // folder.
    AccountFile(file, *theirs).write("Ann", token, "");

    EXPECT_FALSE(account.read());
    EXPECT_TRUE(logMentions("online: the token in account.json cannot be opened here"));
}

TEST_F(AccountFileTest, OldPlainTokenIsReadThenRewrittenSealed) {
    writeText(file, R"({"name": "Old", "token": "plain-token-77"})");
    auto stored = account.read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Old");
    EXPECT_EQ(stored->token, "plain-token-77");

    account.write(stored->name, stored->token, "");
    std::string text = readFile(file);
    EXPECT_EQ(text.find("plain-token-77"), std::string::npos) << text;
    json doc = json::parse(text);
    EXPECT_FALSE(doc.contains("token"));
    EXPECT_TRUE(doc.contains("protectedToken"));
    // The plain member is gone by now, so this value can only come from the sealed one.
    EXPECT_EQ(account.read()->token, "plain-token-77");
}

TEST_F(AccountFileTest, ShapesWithoutAUsableTokenAreAbsent) {
    struct Case {
        std::string text;
        const char* token; // null: no account
        const char* name;
    };
    const Case cases[] = {
        {"", nullptr, ""},
        {"not json", nullptr, ""},
        {"[]", nullptr, ""},
        {"\"token\"", nullptr, ""},
        {"{}", nullptr, ""},
        {R"({"name": "A", "token": ""})", nullptr, ""},
        {R"({"name": "A", "protectedToken": "", "token": ""})", nullptr, ""},
        {R"({"token": 5})", nullptr, ""},
        {R"({"token": ["t"]})", nullptr, ""},
        {R"({"protectedToken": 12, "token": {"a": 1}})", nullptr, ""},
        {R"({"protectedToken": "%%%%"})", nullptr, ""},
        {R"({"protectedToken": "AAAA"})", nullptr, ""},
        {"{\"token\": \"\xff\"}", nullptr, ""},
        // A sealed token that does not open falls back to the plain one.
        {R"({"protectedToken": "AAAA", "token": "t"})", "t", ""},
        {R"({"name": 7, "token": "t"})", "t", ""},
        {R"({"name": "N", "token": "t", "other": true})", "t", "N"},
    };
    for (const auto& c : cases) {
        writeText(file, c.text);
        auto stored = account.read();
        // ASSERT, because the checks below look into stored and c.token, which may be null.
        ASSERT_EQ(stored.has_value(), c.token != nullptr) << c.text;
        if (stored) {
            EXPECT_EQ(stored->token, c.token) << c.text;
            // An unusable name does not cost the account: a name of 7 beside the token "t" reads
            // back as "t" with an empty name.
            EXPECT_EQ(stored->name, c.name) << c.text;
        }
    }
    // The last case's file has to go first, since a folder cannot be created under a name in use.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_FALSE(account.read()) << "a folder in its place";
}

TEST_F(AccountFileTest, FailedWriteLeavesTheOldFile) {
    account.write("Ann", token, "");
    std::string before = readFile(file);

    // No key can be had: nothing is written at all.
    struct NoKey : TokenProtection {
        std::optional<std::string> protect(std::string_view) override { return std::nullopt; }
        std::optional<std::string> unprotect(std::string_view) override { return std::nullopt; }
    } noKey;
    // Same path, other protection: the failure comes from sealing, and must happen before the file
    // is touched.
    AccountFile(file, noKey).write("Bob", "other-token", "");
    EXPECT_EQ(readFile(file), before);

    // The file cannot be replaced (one that could not be read is kept so).
    keepFromWrites(file);
    account.write("Bob", "other-token", "");
    EXPECT_EQ(readFile(file), before);
    EXPECT_TRUE(logMentions("online: could not write account.json ("));
    // The old file is not only the same bytes but still opens with the fixture's key.
    EXPECT_EQ(account.read()->name, "Ann");
}

TEST_F(AccountFileTest, ADamagedFileIsLoggedAndKeptAside) {
    struct Case {
        const char* name;
        // A std::string built with its length, because the binary case starts with a NUL byte. The
        // deep case is not valid JSON either, as an object cannot open with another brace, yet the
        // depth has to be the reason given.
        std::string bytes;
        const char* why;
    } cases[] = {
        {"truncated", R"({"name": "Ann", "protectedTok)", "is not JSON"},
        {"binary", std::string("\0\x01\x02\xfe", 4), "is not JSON"},
        {"wrong shape", R"(["Ann"])", "holds no JSON object"},
        {"deep", std::string(5000, '{') + std::string(5000, '}'), "nests too deeply"},
        {"huge", "{\"name\": \"" + std::string(1 << 20, 'x') + "\"}", "is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file, c.bytes);
        EXPECT_FALSE(account.read());
        // Each case leaves its own bytes here, so a newer damaged file replaces the one kept
        // before it.
        EXPECT_EQ(readFile(data.path() / "account.json.damaged"), c.bytes);
        EXPECT_TRUE(logMentions(std::string("online: account.json ") + c.why +
                                ", kept as account.json.damaged"));
    }
}

} // namespace
} // namespace qbk::net
