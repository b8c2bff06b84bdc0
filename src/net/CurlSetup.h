#pragma once
// The one set-up of a libcurl transfer, shared by every download (update
// site, radio streams): the extra CA, TLS 1.2 or later with the peer and host
// checked, the schemes and redirects allowed, the time-outs and the user
// agent. Only CurlSetup.cpp sets these options; a caller adds its own
// callbacks (body, headers) and drives the handle, easy or multi.
//
// The handle's clean-up never waits for a name lookup still running on
// libcurl's resolver thread, so a stop is immediate even with a dead DNS.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef void CURL; // as curl.h declares it; users that set options include it

namespace qbk::net {

// libcurl's global set-up, once per process; before any handle, multi
// handles included.
void initCurlOnce();
// "Quellbeck/<version of this build>".
std::string userAgent();
// QBK_CA_FILE: a PEM file of CAs trusted besides the system's, or "".
std::string extraCaFromEnvironment();

struct CurlSetup {
    // Trusted besides the system's CAs ("" none).
    std::string extraCaFile;
    // Whether the first address may be plain http://. A transfer that starts
    // on https:// never leaves it: its redirects must be https:// too.
    bool allowPlainHttp = false;
    long maxRedirects = 5;
    long connectMs = 10'000; // name lookup and connect
    // Fewer than `lowSpeedBytes` a second for `lowSpeedSeconds` ends the
    // transfer (a stall, or a drip too slow to be of use).
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 30;
    // A declared length over this is refused before the body (0: no bound);
    // a caller counting an undeclared body checks it itself.
    std::int64_t maxBytes = 0;
    long bufferBytes = 64 * 1024;
    // Extra request headers ("Name: value").
    std::vector<std::string> headers;
    // Asked between chunks and while waiting (about once a second at the
    // least); true ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    std::function<bool()> stopAsked;
};

// One easy handle with the set-up applied. Lives as long as its transfer.
class CurlTransfer {
public:
    // handle() is null when the address is not one the set-up allows or
    // libcurl cannot start; error() then says why ("bad address", "session").
    CurlTransfer(const std::string& address, CurlSetup setup);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return easy; }
    const std::string& error() const { return why; }
    // libcurl's words for the last failure, when it had any.
    const char* detail() const { return detailBuffer; }
    // Whether the stop function ended the transfer.
    bool stopped() const { return stopSeen; }

    // Runs the transfer to its end on this thread (curl_easy_perform); the
    // result is a CURLcode.
    int perform();
    // The answer's status (0 before one) and declared length (-1 unknown).
    long status() const;
    std::int64_t contentLength() const;

private:
    friend struct CurlCallbacks;

    CurlSetup setup;
    std::string address;
    std::string agent;
    CURL* easy = nullptr;
    void* headerList = nullptr;
    std::string why;
    char detailBuffer[256] = {};
    bool stopSeen = false;
};

} // namespace qbk::net
