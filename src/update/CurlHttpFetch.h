#pragma once
// HttpFetch on libcurl, set up as every download is (net/CurlSetup): HTTPS
// with the certificate and host name checked against the system's trust store
// (plus an extra CA file for a self-hosted or test site), at most five
// redirects, none of which may leave HTTPS once there.

#include "update/HttpFetch.h"

namespace qbk::update {

class CurlHttpFetch : public HttpFetch {
public:
    using Timeouts = FetchTimeouts;

    // `extraCaFile`: a PEM file of CAs trusted besides the system's ("" none).
    explicit CurlHttpFetch(std::string extraCaFile = {}, Timeouts timeouts = {});

    bool fetch(const std::string& address, const Sink& sink, std::string& error,
               const StopAsked& stopAsked = {}, const Limits& limits = {}) override;

private:
    std::string caFile;
    Timeouts timeouts;
};

} // namespace qbk::update
