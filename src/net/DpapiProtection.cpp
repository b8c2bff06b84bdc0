/*
 * Seals and opens short byte strings with CryptProtectData and CryptUnprotectData. Both methods
 * view the input in place, let the system allocate the result and hand it to takeBlob; a failure
 * gives nullopt.
 */
#include "net/DpapiProtection.h"

#include <windows.h>

#include <dpapi.h>

namespace qbk::net {
namespace {

// Takes a blob the system allocated.
std::string takeBlob(DATA_BLOB& blob) {
    std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    // The system's buffer may hold the opened token, so it is wiped before it is freed.
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return out;
}

DATA_BLOB viewOf(std::string_view bytes) {
    DATA_BLOB blob;
    // Callers have checked that the size fits a DWORD; a larger one would be cut short here.
    blob.cbData = static_cast<DWORD>(bytes.size());
    // The blob's pointer is not const, though the calls only read their input.
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

} // namespace

std::optional<std::string> DpapiProtection::protect(std::string_view plain) {
    if (plain.size() > 0xffffffffu) return std::nullopt;
    DATA_BLOB in = viewOf(plain);
    DATA_BLOB out{};
    // No prompt may ever appear: the window thread asks.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return takeBlob(out);
}

std::optional<std::string> DpapiProtection::unprotect(std::string_view sealed) {
    if (sealed.empty() || sealed.size() > 0xffffffffu) return std::nullopt;
    DATA_BLOB in = viewOf(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return std::nullopt;
    return takeBlob(out);
}

} // namespace qbk::net
