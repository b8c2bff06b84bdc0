/*
 * Hashes a file with OpenSSL's EVP calls: init, one update for each block of up to 64 KiB, final,
 * then hex digits. Any failure gives an empty string, so a partial digest is never returned.
 */
#include "update/Sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace qbk::update {

std::string sha256File(const std::filesystem::path& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"),
                                                       &std::fclose);
    if (!in) return {};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    std::vector<unsigned char> buffer(64 * 1024);
    while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), got) != 1) return {};
        // Only a short block ends the loop; an empty file gets there at once and yields the digest
        // of no data.
        if (got < buffer.size()) {
            if (std::ferror(in.get())) return {};
            break;
        }
    }
    // Sized for the largest digest EVP offers; `length` then says how many bytes were filled, 32
    // for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xa7 becomes "a7", 0x05 becomes "05".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

} // namespace qbk::update
