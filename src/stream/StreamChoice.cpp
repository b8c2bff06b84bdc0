/*
 * Picks the stream address to play and decides whether it may be shared with the table.
 * chooseStream does both, and only for sharing does it call shareableAfterResolving, which looks
 * the host up and tests the results with isPrivateIp. hostToResolve makes the same selection
 * without a lookup, so its answer can be resolved in advance and handed back through resolve.
 */
#include "stream/StreamChoice.h"

#include "res/Paths.h"
#include "stream/HostAddresses.h"
#include "stream/StreamText.h"

#include <array>
#include <cstdint>

namespace qbk {

namespace {

bool isPrivateIpv4(const std::array<unsigned char, 4>& b) {
    const unsigned first = b[0];
    const unsigned second = b[1];
    return first == 0 || first == 10 || first == 127 || first >= 224 ||
           (first == 169 && second == 254) || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168) || (first == 100 && second >= 64 && second <= 127);
}

} // namespace

bool isPrivateIp(const std::string& ip) {
    std::array<unsigned char, 4> v4{};
    if (parseIpv4(ip, v4)) return isPrivateIpv4(v4);
    std::array<unsigned char, 16> b{};
    if (!parseIpv6(ip, b)) return true; // not an address: refuse
    const auto zeros = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (b[i] != 0) return false;
        return true;
    };
    if (zeros(15) && (b[15] == 0 || b[15] == 1)) return true; // :: and ::1
    // IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible (::a.b.c.d) forms.
    if (zeros(10) && ((b[10] == 0xFF && b[11] == 0xFF) || (b[10] == 0 && b[11] == 0)))
        return isPrivateIpv4({b[12], b[13], b[14], b[15]});
    return (b[0] & 0xFE) == 0xFC ||                   // unique local fc00::/7
           (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || // link-local fe80::/10
           b[0] == 0xFF;                              // multicast
}

bool shareableAfterResolving(
    const std::string& address,
    const std::function<std::vector<std::string>(const std::string&)>& resolve) {
    // The text test comes first, so an address it rejects causes no lookup.
    if (!isShareableAddress(address)) return false;
    const std::string host = shareableHost(address);
    const std::vector<std::string> ips = resolve ? resolve(host) : resolveHost(host);
    if (ips.empty()) {
        log("stream: " + host + " does not resolve, not shared");
        return false;
    }
    // One private result refuses the whole name, since a client may connect to whichever of the
    // addresses it likes.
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
    // These are the tests chooseStream applies before it resolves, so the two must stay in step.
    if (!isHttpAddress(address) || !isShareableAddress(address)) return {};
    return shareableHost(address);
}

StreamChoice
chooseStream(const std::string& typed, const std::string& selected, bool share,
             const std::function<std::vector<std::string>(const std::string&)>& resolve) {
    StreamChoice choice;
    choice.address = trimText(typed);
    if (choice.address.empty()) choice.address = trimText(selected);
    // The outcome is still Nothing here.
    if (choice.address.empty()) return choice;
    if (!isHttpAddress(choice.address)) {
        choice.outcome = StreamChoice::BadAddress;
        return choice;
    }
    // Set before the check, so a Refused choice also carries the wish to share.
    choice.shareWithTable = share;
    if (share && !shareableAfterResolving(choice.address, resolve)) {
        choice.outcome = StreamChoice::Refused;
        return choice;
    }
    choice.outcome = StreamChoice::Ok;
    return choice;
}

} // namespace qbk
