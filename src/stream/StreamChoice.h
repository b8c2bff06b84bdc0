#pragma once
// What the stream dialog does with the user's OK, apart from the toolkit.

#include <functional>
#include <string>
#include <vector>

namespace qbk {

// Every address `host` resolves to, as text ("" entries never). Blocking.
std::vector<std::string> resolveHost(const std::string& host);

// An address some member's client may not fetch for the table: private,
// loopback, link-local, shared, multicast or unspecified, IPv4 or IPv6.
bool isPrivateIp(const std::string& ip);

// The shareable-address test, then the name resolved: a public name that
// leads to a private address, or that does not resolve, is refused too.
// `resolve` defaults to resolveHost.
bool shareableAfterResolving(
    const std::string& address,
    const std::function<std::vector<std::string>(const std::string&)>& resolve = {});

// The host chooseStream would resolve for these inputs; "" when it resolves
// none. Lets a caller look the name up away from its own thread first.
std::string hostToResolve(const std::string& typed, const std::string& selected, bool share);

struct StreamChoice {
    enum Outcome { Nothing, BadAddress, Refused, Ok };
    Outcome outcome = Nothing;
    std::string address; // as typed, trimmed
    bool shareWithTable = false;
};

// `typed`: the address field; `selected`: the chosen remembered address
// ("" none); `share`: the table was chosen.
StreamChoice
chooseStream(const std::string& typed, const std::string& selected, bool share,
             const std::function<std::vector<std::string>(const std::string&)>& resolve = {});

} // namespace qbk
