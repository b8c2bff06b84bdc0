#pragma once
// account.json in the data folder: the remembered session token, sealed so
// that only the same user on the same computer can read it back. The file
// exists only while the user wants to be remembered. Window thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qbk::net {

// Per-user sealing of a secret. Implementations keep their key out of the
// data folder's JSON.
class TokenProtection {
public:
    virtual ~TokenProtection() = default;
    // Null when the secret cannot be sealed (no key can be had).
    virtual std::optional<std::string> protect(std::string_view plain) = 0;
    // Null for data sealed with another key, or damaged.
    virtual std::optional<std::string> unprotect(std::string_view sealed) = 0;
};

struct StoredAccount {
    std::string name;
    std::string token;
    std::string server; // ServerAddress::key() of the server that issued it; empty in old files
};

class AccountFile {
public:
    AccountFile(std::filesystem::path file, TokenProtection& protection);

    // Null when the file is missing, damaged, holds no token, or was sealed by
    // another user or computer. An old plain "token" is read too. A damaged
    // file is logged and kept aside as account.json.damaged.
    std::optional<StoredAccount> read() const;
    // {"name", "protectedToken", "server"}, mode 0600, replacing the file
    // atomically; a failure is logged and leaves the old file as it was.
    void write(std::string_view name, std::string_view token, std::string_view server) const;
    // Deletes the file; a missing file or a failed deletion is ignored.
    void forget() const;
    bool exists() const;
    const std::filesystem::path& path() const { return file_; }

private:
    std::filesystem::path file_;
    TokenProtection& protection_;
};

} // namespace qbk::net
