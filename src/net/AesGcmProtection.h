#pragma once
// The session token sealed with AES-256-GCM (OpenSSL) under a random per-user
// key from a KeyStore. Sealed layout: version byte 1, 12-byte random nonce,
// ciphertext, 16-byte tag; the associated data names the purpose, so a blob
// made for anything else does not open. Data sealed under another key (another
// user, another computer) fails the tag check and opens as nothing.

#include "net/AccountFile.h"
#include "net/KeyStore.h"

#include <memory>
#include <string>
#include <vector>

namespace qbk::net {

class AesGcmProtection : public TokenProtection {
public:
    // `stores` in order of preference. Sealing uses the first store that has a
    // key or can keep a new one; opening tries the key of every store, so a
    // token sealed while the preferred store was unavailable still opens.
    explicit AesGcmProtection(std::vector<std::unique_ptr<KeyStore>> stores);
    ~AesGcmProtection() override;

    std::optional<std::string> protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view sealed) override;

    // The pure cipher, for tests: null on a wrong key, damage or a bad layout.
    static std::optional<std::string> seal(std::string_view key, std::string_view plain);
    static std::optional<std::string> open(std::string_view key, std::string_view sealed);

private:
    struct Slot {
        std::unique_ptr<KeyStore> store;
        bool loaded = false; // `outcome` is known; a store is asked once per object
        KeyStore::Outcome outcome = KeyStore::Outcome::Unavailable;
        std::string key;
    };
    void loadSlot(Slot& slot);

    std::vector<Slot> slots_;
};

// What the program uses: the key in the desktop's Secret Service, else in the
// key file (KeyFileStore::defaultFile()).
std::unique_ptr<TokenProtection> makeUserTokenProtection();

} // namespace qbk::net
