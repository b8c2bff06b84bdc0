#include "stream/StreamChoice.h"

#include "res/Paths.h"
#include "stream/StreamText.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace qbk {

std::vector<std::string> resolveHost(const std::string& host) {
    std::vector<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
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
        if (raw && inet_ntop(a->ai_family, raw, text, sizeof text)) out.emplace_back(text);
    }
    freeaddrinfo(found);
    return out;
}

bool isPrivateIp(const std::string& ip) {
    in_addr v4{};
    if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
        const std::uint32_t a = ntohl(v4.s_addr);
        const unsigned first = a >> 24;
        const unsigned second = (a >> 16) & 0xFF;
        return first == 0 || first == 10 || first == 127 || first >= 224 ||
               (first == 169 && second == 254) || (first == 172 && second >= 16 && second <= 31) ||
               (first == 192 && second == 168) || (first == 100 && second >= 64 && second <= 127);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, ip.c_str(), &v6) != 1) return true; // not an address: refuse
    const unsigned char* b = v6.s6_addr;
    static const unsigned char zero[16] = {};
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true; // :: and ::1
    if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6)) {
        char v4text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, b + 12, v4text, sizeof v4text);
        return isPrivateIp(v4text);
    }
    return (b[0] & 0xFE) == 0xFC ||                   // unique local fc00::/7
           (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || // link-local fe80::/10
           b[0] == 0xFF;                              // multicast
}

bool shareableAfterResolving(
    const std::string& address,
    const std::function<std::vector<std::string>(const std::string&)>& resolve) {
    if (!isShareableAddress(address)) return false;
    const std::string host = shareableHost(address);
    const std::vector<std::string> ips = resolve ? resolve(host) : resolveHost(host);
    if (ips.empty()) {
        log("stream: " + host + " does not resolve, not shared");
        return false;
    }
    for (const std::string& ip : ips)
        if (isPrivateIp(ip)) {
            log("stream: " + host + " leads to the local address " + ip + ", not shared");
            return false;
        }
    return true;
}

std::string hostToResolve(const std::string& typed, const std::string& selected, bool share) {
    if (!share) return {};
    std::string address = trimText(typed);
    if (address.empty()) address = trimText(selected);
    if (!isHttpAddress(address) || !isShareableAddress(address)) return {};
    return shareableHost(address);
}

StreamChoice
chooseStream(const std::string& typed, const std::string& selected, bool share,
             const std::function<std::vector<std::string>(const std::string&)>& resolve) {
    StreamChoice choice;
    choice.address = trimText(typed);
    if (choice.address.empty()) choice.address = trimText(selected);
    if (choice.address.empty()) return choice;
    if (!isHttpAddress(choice.address)) {
        choice.outcome = StreamChoice::BadAddress;
        return choice;
    }
    choice.shareWithTable = share;
    if (share && !shareableAfterResolving(choice.address, resolve)) {
        choice.outcome = StreamChoice::Refused;
        return choice;
    }
    choice.outcome = StreamChoice::Ok;
    return choice;
}

} // namespace qbk
