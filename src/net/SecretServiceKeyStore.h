#pragma once
// The sealing key in the desktop's Secret Service (GNOME Keyring, KWallet,
// KeePassXC...) through libsecret, as base64 text in an item of the schema
// "net.quellbeck.AccountKey" with the attribute "id". Linux only.
//
// The caller is the window thread, so nothing here may wait on the user:
// a locked keyring is never unlocked (that would show a password prompt), a
// missing default keyring is never created (same), and every call gives up
// after `timeoutSeconds` through a cancellable. Those cases are reported as
// Unavailable, and the key file serves instead.

#include "net/KeyStore.h"

#include <string>

namespace qbk::net {

class SecretServiceKeyStore : public KeyStore {
public:
    explicit SecretServiceKeyStore(std::string id = "account-token", double timeoutSeconds = 5.0);

    Outcome load(std::string& key) override;
    // Stored in the default keyring; replaces an item with the same id.
    bool save(std::string_view key) override;
    const char* name() const override { return "secret service"; }

private:
    std::string id_;
    double timeout_;
};

} // namespace qbk::net
