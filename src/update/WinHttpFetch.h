#pragma once
// HttpFetch on WinHTTP: HTTPS with the server's certificate checked by the
// program itself against the system's store and the host name (plus an extra
// CA file for a self-hosted or test site), as the game server's connection is
// (net/WinCertificates); at most five redirects, followed here, none of which
// may leave HTTPS once there. The only file of the updater that sees WinHTTP.
//
// WinHTTP runs asynchronously: the worker waits for each completion in short
// steps and asks the stop function between them, so a stop returns at once
// without waiting for WinHTTP (Wine does not end a blocked receive when its
// handle is closed). The bytes land in a buffer shared with WinHTTP's
// callback, never the caller's, since a read cut short may still complete.

#include "update/HttpFetch.h"

namespace qbk::win {

class WinHttpFetch : public update::HttpFetch {
public:
    using Timeouts = update::FetchTimeouts;

    // `extraCaFile`: a PEM file of CAs trusted besides the system's ("" none;
    // a UTF-8 path).
    explicit WinHttpFetch(std::string extraCaFile = {}, Timeouts timeouts = {});

    bool fetch(const std::string& address, const Sink& sink, std::string& error,
               const StopAsked& stopAsked = {}, const Limits& limits = {}) override;

    static constexpr int kMaxRedirects = 5;

private:
    std::string caFile;
    Timeouts timeouts;
};

} // namespace qbk::win
