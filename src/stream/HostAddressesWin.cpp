/*
 * Resolves host names and parses numeric addresses through Winsock. Each public function calls
 * winsockStarted first; if the start-up failed, resolving gives an empty list and parsing gives
 * false. Host names go to the wide-character calls through wide, and the addresses found come back
 * through narrow.
 */
#include "stream/HostAddresses.h"
#include "stream/StreamChoice.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <filesystem>

namespace qbk {

namespace {

// Winsock answers nothing before its start-up; the program never calls its
// clean-up, the process's end does.
bool winsockStarted() {
    // The static is initialised once, even with several threads calling. A failed start-up is
    // remembered too and not tried again.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::wstring wide(const std::string& utf8) {
    // The char8_t string makes path read the bytes as UTF-8; a plain char string would be read in
    // the system's code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

std::string narrow(const wchar_t* text) {
    const std::u8string utf8 = std::filesystem::path(text).u8string();
    return std::string(utf8.begin(), utf8.end());
}

} // namespace

std::vector<std::string> resolveHost(const std::string& host) {
    std::vector<std::string> out;
    if (!winsockStarted()) return out;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type avoids getting one address several times, once for each type.
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    if (::GetAddrInfoW(wide(host).c_str(), nullptr, &hints, &found) != 0) return out;
    for (ADDRINFOW* a = found; a; a = a->ai_next) {
        wchar_t text[INET6_ADDRSTRLEN] = {};
        void* raw = nullptr;
        if (a->ai_family == AF_INET)
            raw = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
        else if (a->ai_family == AF_INET6)
            raw = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
        if (raw && ::InetNtopW(a->ai_family, raw, text, INET6_ADDRSTRLEN))
            out.push_back(narrow(text));
    }
    ::FreeAddrInfoW(found);
    return out;
}

bool parseIpv4(const std::string& text, std::array<unsigned char, 4>& out) {
    if (!winsockStarted()) return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
    // The address is already in network order, so out[0] receives the first number of the dotted
    // text.
    std::memcpy(out.data(), &v4.s_addr, 4);
    return true;
}

bool parseIpv6(const std::string& text, std::array<unsigned char, 16>& out) {
    if (!winsockStarted()) return false;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    std::memcpy(out.data(), v6.s6_addr, 16);
    return true;
}

} // namespace qbk
