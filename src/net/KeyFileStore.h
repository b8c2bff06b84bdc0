#pragma once
// The sealing key in a file of its own, for sessions without a Secret
// Service. The file is kept apart from the data folder (by default
// $XDG_CONFIG_HOME/Quellbeck/account.key), so that copying the data folder to
// another computer does not carry the key along with the sealed token. It
// holds the 32 raw key bytes, is created once with mode 0600, and is refused
// (logged, treated as unavailable) when it is not a regular file owned by the
// user, can be read by the group or others, or has the wrong size. Linux only.

#include "net/KeyStore.h"

#include <filesystem>

namespace qbk::net {

class KeyFileStore : public KeyStore {
public:
    explicit KeyFileStore(std::filesystem::path file);

    // $XDG_CONFIG_HOME/Quellbeck/account.key, else ~/.config/Quellbeck/account.key;
    // empty when neither variable is set.
    static std::filesystem::path defaultFile();

    Outcome load(std::string& key) override;
    // Writes a private temporary file and links it into place, so the key
    // file appears complete or not at all and an existing one is never
    // replaced. Creates the folder (0700) when missing; refuses a folder that
    // the group or others can write to.
    bool save(std::string_view key) override;
    const char* name() const override { return "key file"; }

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

} // namespace qbk::net
