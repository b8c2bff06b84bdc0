/*
 * Resolves host names and parses numeric addresses with the POSIX socket calls, where resolveHost
 * returns the kind of text that the two parsers turn back into bytes.
 */
#include "stream/HostAddresses.h"
#include "stream/StreamChoice.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace qbk {

std::vector<std::string> resolveHost(const std::string& host) {
    std::vector<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (a->ai_family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        else if (a->ai_family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        // Other address families leave raw null and are passed over; the buffer is sized for the
        // longer IPv6 text and so fits both.
        if (raw && inet_ntop(a->ai_family, raw, text, sizeof text)) out.emplace_back(text);
    }
    freeaddrinfo(found);
    return out;
}

bool parseIpv4(const std::string& text, std::array<unsigned char, 4>& out) {
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
    std::memcpy(out.data(), &v4.s_addr, 4);
    return true;
}

bool parseIpv6(const std::string& text, std::array<unsigned char, 16>& out) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    std::memcpy(out.data(), v6.s6_addr, 16);
    return true;
}

} // namespace qbk
