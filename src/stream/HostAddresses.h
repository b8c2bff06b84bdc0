#pragma once
// Host names and numeric addresses as the system's resolver sees them: one
// file per platform (HostAddressesPosix.cpp, HostAddressesWin.cpp).
// resolveHost, declared in StreamChoice.h, lives there too.

#include <array>
#include <string>

namespace qbk {

// The four bytes of a dotted IPv4 address; false for anything else.
bool parseIpv4(const std::string& text, std::array<unsigned char, 4>& out);
// The sixteen bytes of a textual IPv6 address; false for anything else.
bool parseIpv6(const std::string& text, std::array<unsigned char, 16>& out);

} // namespace qbk
