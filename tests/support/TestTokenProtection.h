#pragma once
// A reversible stand-in for the per-user token sealing, for tests that need
// account.json without a key store: "sealed:" followed by the reversed text.

#include "net/AccountFile.h"

#include <optional>
#include <string>
#include <string_view>

namespace qbk::test {

class TestTokenProtection : public net::TokenProtection {
public:
    std::optional<std::string> protect(std::string_view plain) override {
        if (failing) return std::nullopt;
        return "sealed:" + std::string(plain.rbegin(), plain.rend());
    }
    std::optional<std::string> unprotect(std::string_view sealed) override {
        if (!sealed.starts_with("sealed:")) return std::nullopt;
        sealed.remove_prefix(7);
        return std::string(sealed.rbegin(), sealed.rend());
    }
    bool failing = false;
};

} // namespace qbk::test
