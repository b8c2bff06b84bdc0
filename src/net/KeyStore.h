#pragma once
// Where the key that seals the remembered session token is kept. The key
// never goes into the data folder's JSON and is never logged.

#include <string>
#include <string_view>

namespace qbk::net {

class KeyStore {
public:
    enum class Outcome {
        Found,      // `key` holds the stored key
        Missing,    // the store works but holds no key yet
        Unavailable // the store cannot be used now (no service, refused file, time-out)
    };

    virtual ~KeyStore() = default;
    // Blocks for at most the store's time-out.
    virtual Outcome load(std::string& key) = 0;
    // Keeps a new key. False when it cannot be kept, or when another process
    // stored one first (load it then).
    virtual bool save(std::string_view key) = 0;
    // For log lines: "secret service", "key file".
    virtual const char* name() const = 0;
};

// Size of a sealing key in bytes (AES-256).
inline constexpr std::size_t keySize = 32;

} // namespace qbk::net
