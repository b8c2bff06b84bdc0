#pragma once
// HttpFetch on libcurl: HTTPS with the certificate and host name checked
// against the system's trust store (plus an extra CA file for a self-hosted
// or test site), at most five redirects, HTTP and HTTPS only.

#include "update/HttpFetch.h"

namespace qbk::update {

struct FetchTimeouts {
    long connectMs = 10'000; // name resolution and connect
    long stallMs = 30'000;   // no byte received for this long ends the transfer
};

class CurlHttpFetch : public HttpFetch {
public:
    using Timeouts = FetchTimeouts;

    // `extraCaFile`: a PEM file of CAs trusted besides the system's ("" none).
    explicit CurlHttpFetch(std::string extraCaFile = {}, Timeouts timeouts = {});

    bool fetch(const std::string& address, const Sink& sink, std::string& error,
               const StopAsked& stopAsked = {}) override;

private:
    std::string caFile;
    Timeouts limits;
};

} // namespace qbk::update
