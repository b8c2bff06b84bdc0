// The sealing of the session token: the AES-GCM layout, the key file's rules,
// and the key in a real gnome-keyring-daemon on a private session bus.
#include "net/AesGcmProtection.h"

#include "net/KeyFileStore.h"
#include "net/SecretServiceKeyStore.h"
#include "support/KeyringDaemon.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace qbk::net {
namespace {

namespace fs = std::filesystem;
using Outcome = KeyStore::Outcome;

constexpr const char* token = "s3ss10n-t0ken-4f9e2a";

// The order of the arguments is the order of the stores: the tests put the keyring first and the
// key file second. Without b the second entry of the list is a null pointer.
std::unique_ptr<AesGcmProtection> protectionWith(std::unique_ptr<KeyStore> a,
                                                 std::unique_ptr<KeyStore> b = nullptr) {
    std::vector<std::unique_ptr<KeyStore>> stores;
    stores.push_back(std::move(a));
    stores.push_back(std::move(b));
    return std::make_unique<AesGcmProtection>(std::move(stores));
}

std::unique_ptr<KeyStore> keyFile(const fs::path& file) {
    return std::make_unique<KeyFileStore>(file);
}

std::unique_ptr<KeyStore> keyring(double timeout = 5.0) {
    return std::make_unique<SecretServiceKeyStore>("account-token", timeout);
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat gives 0, which no expectation here asks for, so an absent file fails the comparison.
unsigned mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(AesGcm, SealedTokenOpensOnlyWithItsKey) {
    const std::string key(keySize, 'k');
    const std::string other(keySize, 'o');
    auto sealed = AesGcmProtection::seal(key, token);
    ASSERT_TRUE(sealed);
    // Version byte, nonce, ciphertext as long as the token, and tag: 1 + 12 + 20 + 16 = 49 bytes
    // for this token.
    EXPECT_EQ(sealed->size(), 1 + 12 + std::string_view(token).size() + 16);
    EXPECT_EQ((*sealed)[0], 1) << "version byte";
    EXPECT_EQ(sealed->find(token), std::string::npos);
    EXPECT_EQ(AesGcmProtection::open(key, *sealed), token);
    EXPECT_FALSE(AesGcmProtection::open(other, *sealed));
    EXPECT_NE(AesGcmProtection::seal(key, token), sealed) << "a fresh nonce each time";

    // Only the version byte differs, so key, nonce, ciphertext and tag are still the right ones
    // and the refusal must come from that byte.
    std::string otherVersion = *sealed;
    otherVersion[0] = 2;
    EXPECT_FALSE(AesGcmProtection::open(key, otherVersion));
    // 28 bytes is one less than the smallest sealed text, 1 + 12 + 0 + 16 = 29, which is what the
    // empty token on the next line gives.
    EXPECT_FALSE(AesGcmProtection::open(key, sealed->substr(0, 28)));
    // An empty token is a value of its own: it must come back as an empty string, not as the empty
    // optional of a failure.
    EXPECT_EQ(AesGcmProtection::open(key, *AesGcmProtection::seal(key, "")), "");
    EXPECT_FALSE(AesGcmProtection::seal(key.substr(1), token)) << "a short key";
}

TEST(KeyFile, IsMadeOnceWithMode0600InAPrivateFolder) {
    test::TempDataFolder data;
    test::TempDir home;
    // Neither folder below home exists yet, so the store has to make them as well as the file.
    const fs::path file = home / "config" / "Quellbeck" / "account.key";
    auto sealed = protectionWith(keyFile(file))->protect(token);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(file.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(file), keySize);
    EXPECT_TRUE(data.logged("online: a new account key was kept in the key file"));

    // Another run reads the same key and never replaces it.
    std::string before = test::readFile(file);
    // A new protection object with a new store has nothing in memory, so the key must come from
    // the file.
    EXPECT_EQ(protectionWith(keyFile(file))->unprotect(*sealed), token);
    EXPECT_FALSE(KeyFileStore(file).save(std::string(keySize, 'x')));
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_EQ(fs::directory_iterator(file.parent_path())->path(), file) << "no temporary left";
}

TEST(KeyFile, UnsafeKeyFilesAreRefusedAndKeptAsTheyAre) {
    // make puts a bad key file at the path file; good is the path of an accepted key that it can
    // copy or link to.
    struct Case {
        const char* what;
        std::function<void(const fs::path& file, const fs::path& good)> make;
    };
    // Returns a maker for the given mode. The copy holds a valid key, so its mode is the one thing
    // wrong with it.
    const auto copyWithMode = [](unsigned bits) {
        return [bits](const fs::path& f, const fs::path& good) {
            fs::copy_file(good, f);
            fs::permissions(f, fs::perms(bits));
        };
    };
    const Case cases[] = {
        {"group-readable", copyWithMode(0640)},
        {"readable by others", copyWithMode(0604)},
        {"a link", [](auto& f, auto& good) { fs::create_symlink(good, f); }},
        {"too short",
         [](auto& f, auto&) {
             // One byte short, but with mode 0600, so the length alone has to cause the refusal.
             std::ofstream(f) << std::string(keySize - 1, 'k');
             fs::permissions(f, fs::perms(0600));
         }},
        {"a folder", [](auto& f, auto&) { fs::create_directory(f); }},
        {"another user's",
         [](auto& f, auto& good) {
             // Root can still read a file that belongs to someone else, so the refusal has to come
             // from looking at the owner and not from a failed open.
             fs::copy_file(good, f);
             // Tests run as root here; a non-root run cannot give a file away.
             ASSERT_EQ(::chown(f.c_str(), ::geteuid() + 1000, ::getegid()), 0) << "needs root";
         }},
    };
    test::TempDataFolder data;
    test::TempDir dir;
    const fs::path good = dir / "good.key";
    ASSERT_TRUE(KeyFileStore(good).save(std::string(keySize, 'g')));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / (std::string(c.what) + ".key");
        c.make(file, good);
        // symlink_status looks at the link itself. A link replaced by a regular file would go
        // unnoticed if its target were examined instead.
        const auto type = fs::symlink_status(file).type();
        const std::string bytes = test::readFile(file);
        std::string key;
        // Unavailable and not Missing: a missing key is one that protect may create, and that
        // would overwrite the file found here.
        EXPECT_EQ(KeyFileStore(file).load(key), Outcome::Unavailable);
        EXPECT_TRUE(key.empty());
        EXPECT_FALSE(protectionWith(keyFile(file))->protect(token)) << "no key, nothing sealed";
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        EXPECT_EQ(test::readFile(file), bytes);
    }
    EXPECT_TRUE(data.logged("online: the key file "));
}

TEST(KeyFile, NoneIsMadeInAFolderOthersCanWrite) {
    test::TempDir dir;
    // Everyone may write here, as in /tmp; the sticky bit is not enough to make the folder
    // acceptable.
    fs::permissions(dir.path(), fs::perms(01777));
    EXPECT_FALSE(protectionWith(keyFile(dir / "account.key"))->protect(token));
    EXPECT_FALSE(fs::exists(dir / "account.key"));
}

TEST(KeyFile, ServesWhenThereIsNoSessionBus) {
    test::TempDataFolder data;
    test::TempDir dir;
    // Nothing listens at this path, so connecting fails. The last argument makes setenv replace
    // the address of a real session bus, which the test must not reach.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    std::string key;
    EXPECT_EQ(SecretServiceKeyStore().load(key), Outcome::Unavailable);
    auto sealed = protectionWith(keyring(), keyFile(dir / "account.key"))->protect(token);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(fs::exists(dir / "account.key"));
    // Opening with the raw bytes of the file shows that it holds the bare key, and that this key
    // did the sealing.
    EXPECT_EQ(AesGcmProtection::open(test::readFile(dir / "account.key"), *sealed), token);
    EXPECT_TRUE(data.logged("online: no session bus for the secret service"));
}

// A real Secret Service: gnome-keyring-daemon on a private bus. A daemon that
// cannot start fails the test. Each test needs a process of its own (as ctest
// runs them): GLib keeps a process's first session bus connection even after
// that bus has gone.
class SecretServiceTest : public ::testing::Test {
protected:
    // The daemon must run before the process is pointed at its bus. A failed assertion here keeps
    // the test body from running.
    void SetUp() override {
        ASSERT_TRUE(daemon.start()) << daemon.error();
        daemon.useInThisProcess();
    }

    // Built first and destroyed last, so the log folder is there for the daemon's whole life.
    test::TempDataFolder data;
    test::KeyringDaemon daemon;
    test::TempDir dir;
};

TEST_F(SecretServiceTest, KeyIsMadeInTheKeyringAndOutlivesTheDaemon) {
    std::string key;
    // The service answers but holds no key yet. That is Missing, the outcome after which protect
    // makes one, as the next line shows.
    EXPECT_EQ(SecretServiceKeyStore().load(key), Outcome::Missing);
    auto sealed = protectionWith(keyring())->protect(token);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(data.logged("online: a new account key was kept in the secret service"));

    EXPECT_EQ(SecretServiceKeyStore().load(key), Outcome::Found);
    EXPECT_EQ(key.size(), keySize);
    EXPECT_EQ(protectionWith(keyring())->unprotect(*sealed), token);

    ASSERT_TRUE(daemon.restart()) << daemon.error();
    EXPECT_EQ(protectionWith(keyring())->unprotect(*sealed), token);
    // Another id is another key: the tag check fails.
    auto other = protectionWith(std::make_unique<SecretServiceKeyStore>("other"));
    // Gives the other id a key first. Without it unprotect could fail for want of a key, and the
    // tag check would not be tested.
    ASSERT_TRUE(other->protect(token));
    EXPECT_FALSE(other->unprotect(*sealed));
}

TEST_F(SecretServiceTest, AKeyStoredFirstByAnotherCopyIsNeverReplaced) {
    const std::string first(keySize, 'a');
    ASSERT_TRUE(SecretServiceKeyStore().save(first));
    // Two copies may both find no key and both try to store one. The later save must report
    // failure, so that its caller does not seal with a key that was not kept.
    EXPECT_FALSE(SecretServiceKeyStore().save(std::string(keySize, 'b')));
    std::string key;
    ASSERT_EQ(SecretServiceKeyStore().load(key), Outcome::Found);
    EXPECT_EQ(key, first);
}

TEST_F(SecretServiceTest, LockedKeyringIsNotUnlockedAndTheKeyFileServes) {
    auto inKeyring = protectionWith(keyring())->protect(token);
    ASSERT_TRUE(inKeyring);
    ASSERT_TRUE(daemon.lock());

    // Unlocking would prompt: the locked key is not read, no key is added.
    std::string key;
    EXPECT_EQ(SecretServiceKeyStore().load(key), Outcome::Unavailable);
    EXPECT_TRUE(data.logged("online: the keyring holding the account key is locked"));
    EXPECT_FALSE(SecretServiceKeyStore("other").save(std::string(keySize, 'k')));
    EXPECT_TRUE(data.logged("online: the default keyring is locked"));

    auto inFile = protectionWith(keyring(), keyFile(dir / "account.key"))->protect(token);
    ASSERT_TRUE(inFile);
    EXPECT_TRUE(fs::exists(dir / "account.key"));
    // The keyring is still locked, so the key can only come from the second store.
    EXPECT_EQ(protectionWith(keyring(), keyFile(dir / "account.key"))->unprotect(*inFile), token);

    // Unlocked again (the next session): both keys open what they sealed, and
    // new writes use the keyring.
    ASSERT_TRUE(daemon.restart()) << daemon.error();
    // Both stores can be read now and hold different keys. unprotect therefore cannot stop at the
    // first key it finds: inFile opens only with the second one.
    auto later = protectionWith(keyring(), keyFile(dir / "account.key"));
    EXPECT_EQ(later->unprotect(*inKeyring), token);
    EXPECT_EQ(later->unprotect(*inFile), token);
    auto resealed = later->protect(token);
    ASSERT_TRUE(resealed);
    ASSERT_EQ(SecretServiceKeyStore().load(key), Outcome::Found);
    // The key was just loaded from the keyring, so a successful open proves which of the two
    // stores protect preferred.
    EXPECT_EQ(AesGcmProtection::open(key, *resealed), token);
}

TEST_F(SecretServiceTest, ServiceThatNeverAnswersIsGivenUp) {
    // Stores a key while the service still answers, so the later Unavailable is due to the silence
    // alone.
    ASSERT_TRUE(protectionWith(keyring())->protect(token));
    daemon.freeze();
    std::string key;
    EXPECT_EQ(SecretServiceKeyStore("account-token", 1.0).load(key), Outcome::Unavailable);
    // The check above is an EXPECT, so this line is reached even when it fails and the daemon does
    // not stay frozen.
    daemon.thaw();
    // Which message appears depends on the request that ran out of time: reaching the service or
    // searching it.
    EXPECT_TRUE(
        data.logged("online: the secret service could not be searched (no answer in time)") ||
        data.logged("online: no secret service (no answer in time)"));
}

} // namespace
} // namespace qbk::net
