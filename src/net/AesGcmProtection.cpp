/*
 * Encrypts and decrypts short secrets with a key taken from an ordered list of key stores.
 * protect() and unprotect() walk the same slots in order, and loadSlot() fills each one on first
 * use, so no store is asked before a key is needed. seal() and open() keep no state and share one
 * byte layout, so a change to the offsets in one must be made in the other. Keys stay cached in
 * the slots until the destructor wipes them.
 */
#include "net/AesGcmProtection.h"

#include "net/KeyFileStore.h"
#include "net/SecretServiceKeyStore.h"
#include "res/Paths.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace qbk::net {

namespace {

constexpr unsigned char version = 1;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
// Fed to the cipher as associated data but not stored in the output; changing one character makes
// every token sealed before fail to open.
constexpr std::string_view purpose = "quellbeck account token v1";

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// clear() alone leaves the bytes in the buffer, and the compiler may drop a plain memset;
// OPENSSL_cleanse is not optimized away.
void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Frees the context on every return path. Allocation can fail, so users test ctx before the first
// EVP call.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

std::optional<std::string> AesGcmProtection::seal(std::string_view key, std::string_view plain) {
    // EVP takes lengths as int. The margin of 64 covers the 29 bytes added here (1 + 12 + 16), so
    // the result also stays within the limit open() checks.
    if (key.size() != keySize || plain.size() > INT_MAX - 64) return std::nullopt;
    // A 100-byte secret gives 129 bytes: version at 0, nonce at 1 to 12, ciphertext at 13 to 112,
    // tag at 113 to 128.
    std::string out(1 + nonceSize + plain.size() + tagSize, '\0');
    out[0] = static_cast<char>(version);
    unsigned char* nonce = bytes(out) + 1;
    unsigned char* cipher = nonce + nonceSize;
    // Drawn anew for each call, because GCM loses its protection when a nonce repeats under one
    // key.
    if (RAND_bytes(nonce, nonceSize) != 1) return std::nullopt;
    CipherContext c;
    int len = 0;
    int tail = 0;
    // The order matters: the nonce length is set before the nonce is given, associated data goes
    // in before the plaintext, and the tag exists only after the final step.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes(key), nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(purpose), static_cast<int>(purpose.size())) !=
            1 ||
        EVP_EncryptUpdate(c.ctx, cipher, &len, bytes(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, cipher + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagSize, cipher + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> AesGcmProtection::open(std::string_view key, std::string_view sealed) {
    // The minimum of 29 bytes keeps the subtraction below from wrapping and makes sealed[0]
    // readable; exactly 29 means an empty secret.
    if (key.size() != keySize || sealed.size() < 1 + nonceSize + tagSize ||
        sealed.size() > INT_MAX || static_cast<unsigned char>(sealed[0]) != version)
        return std::nullopt;
    const unsigned char* nonce = bytes(sealed) + 1;
    const unsigned char* cipher = nonce + nonceSize;
    std::size_t cipherSize = sealed.size() - 1 - nonceSize - tagSize;
    std::string tag(sealed.substr(sealed.size() - tagSize));
    std::string plain(cipherSize, '\0');
    CipherContext c;
    int len = 0;
    int tail = 0;
    // The tag must be set before the final step, which compares it.
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes(key), nonce) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(purpose), static_cast<int>(purpose.size())) !=
            1 ||
        EVP_DecryptUpdate(c.ctx, bytes(plain), &len, cipher, static_cast<int>(cipherSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, bytes(plain) + len, &tail) != 1) {
        // The tag did not match: whatever was decrypted is not to be trusted.
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

AesGcmProtection::AesGcmProtection(std::vector<std::unique_ptr<KeyStore>> stores) {
    // Null stores are skipped, so the other methods can use slot.store unchecked.
    for (auto& store : stores)
        if (store) {
            Slot slot;
            slot.store = std::move(store);
            slots_.push_back(std::move(slot));
        }
}

AesGcmProtection::~AesGcmProtection() {
    for (auto& slot : slots_)
        wipe(slot.key);
}

void AesGcmProtection::loadSlot(Slot& slot) {
    // Failures are remembered too: a store that becomes available later goes unnoticed by this
    // object.
    if (slot.loaded) return;
    slot.outcome = slot.store->load(slot.key);
    slot.loaded = true;
}

std::optional<std::string> AesGcmProtection::protect(std::string_view plain) {
    for (auto& slot : slots_) {
        loadSlot(slot);
        // Only Missing leads to a new key; an unavailable store may already hold one, so it is
        // passed over.
        if (slot.outcome == KeyStore::Outcome::Missing) {
            std::string key(keySize, '\0');
            if (RAND_bytes(bytes(key), static_cast<int>(keySize)) != 1) return std::nullopt;
            if (slot.store->save(key)) {
                slot.key = std::move(key);
                slot.outcome = KeyStore::Outcome::Found;
                log(std::string("online: a new account key was kept in the ") + slot.store->name());
            } else {
                wipe(key);
                // Another process may have stored its key first.
                slot.loaded = false;
                // If this load finds no key either, the loop moves on to the next store.
                loadSlot(slot);
            }
        }
        if (slot.outcome == KeyStore::Outcome::Found) return seal(slot.key, plain);
    }
    log("online: no place to keep the account key");
    return std::nullopt;
}

std::optional<std::string> AesGcmProtection::unprotect(std::string_view sealed) {
    for (auto& slot : slots_) {
        loadSlot(slot);
        // No key is created here, since a new one could not open existing data.
        if (slot.outcome != KeyStore::Outcome::Found) continue;
        if (auto plain = open(slot.key, sealed)) return plain;
    }
    return std::nullopt;
}

std::unique_ptr<TokenProtection> makeUserTokenProtection() {
    std::vector<std::unique_ptr<KeyStore>> stores;
    stores.push_back(std::make_unique<SecretServiceKeyStore>());
    stores.push_back(std::make_unique<KeyFileStore>(KeyFileStore::defaultFile()));
    return std::make_unique<AesGcmProtection>(std::move(stores));
}

} // namespace qbk::net
