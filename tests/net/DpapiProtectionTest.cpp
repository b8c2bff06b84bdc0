// The token sealed by the system's data protection: what this user seals opens
// again, and what was sealed for anything else, damaged or made elsewhere does
// not. (Under Wine the seal is not bound to the user: that only a real
// Windows shows.)

#include "net/DpapiProtection.h"

#include <windows.h>

#include <dpapi.h>

#include <gtest/gtest.h>

namespace {

using qbk::net::DpapiProtection;

// A blob sealed with extra entropy, as another program would seal its own
// secret: the same user, yet not ours to open.
std::string sealedWithEntropy(std::string_view plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    char salt[] = "another program";
    DATA_BLOB entropy{sizeof salt, reinterpret_cast<BYTE*>(salt)};
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &out));
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
}

TEST(DpapiProtection, ATokenSealedOpensAgainWhole) {
    DpapiProtection protection;
    const std::string token = std::string("tok-\0-\xff-", 8) + std::string(300, 'x');
    auto sealed = protection.protect(token);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find("tok-"), std::string::npos) << "the seal shows the token";
    auto opened = protection.unprotect(*sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, token);
}

TEST(DpapiProtection, WhatIsNotOurSealDoesNotOpen) {
    DpapiProtection protection;
    auto sealed = protection.protect("session-token");
    ASSERT_TRUE(sealed);
    std::string damaged = *sealed;
    // In the sealed text and its signature (Wine checks those, not every field
    // of the header before them).
    damaged[damaged.size() - 30] ^= 0x40;
    std::string cut = sealed->substr(0, sealed->size() - 8);
    const std::string cases[] = {
        "",
        "not a seal at all",
        damaged,
        cut,
        sealedWithEntropy("session-token"),
        // The layout of the other platform's seal (version byte, nonce, ...).
        std::string("\x01", 1) + std::string(40, '\x5a'),
    };
    for (const auto& blob : cases)
        EXPECT_FALSE(protection.unprotect(blob)) << blob.size() << " bytes";
}

} // namespace
