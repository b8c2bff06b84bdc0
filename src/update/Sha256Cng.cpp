/*
 * Hashes a file with Windows CNG: opens the file, the SHA-256 provider and a hash object, feeds 64
 * KiB blocks, then writes the digest as hex. A failure at any step returns an empty string, and
 * the owners release whatever was opened by then.
 */
#include "update/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace qbk::update {
namespace {

struct AlgorithmCloser {
    void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashCloser {
    void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};

// NTSTATUS marks errors with the top bit, so they are negative; success and informational codes
// pass.
bool ok(NTSTATUS status) {
    return status >= 0;
}

} // namespace

std::string sha256File(const std::filesystem::path& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(_wfopen(file.c_str(), L"rb"), &std::fclose);
    if (!in) return {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return {};
    std::unique_ptr<void, AlgorithmCloser> algorithmOwner(algorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    // A null object buffer lets the provider keep the hash state itself.
    if (!ok(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) return {};
    // Declared after algorithmOwner, so the hash is destroyed before its provider is closed.
    std::unique_ptr<void, HashCloser> hashOwner(hash);
    std::vector<unsigned char> buffer(64 * 1024);
    while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (got > 0 && !ok(BCryptHashData(hash, buffer.data(), static_cast<ULONG>(got), 0)))
            return {};
        // A short block means the end or an error, and ferror tells which. 150,000 bytes come as
        // 65,536, 65,536 and 18,928; an exact multiple ends with a read of 0.
        if (got < buffer.size()) {
            if (std::ferror(in.get())) return {};
            break;
        }
    }
    unsigned char digest[32];
    if (!ok(BCryptFinishHash(hash, digest, sizeof digest, 0))) return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(sizeof digest * 2);
    for (unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

} // namespace qbk::update
