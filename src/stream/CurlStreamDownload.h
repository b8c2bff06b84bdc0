#pragma once
// StreamDownload on libcurl: HTTP and HTTPS with the certificate and host
// name checked (the system's CAs plus an optional extra CA file), at most
// five redirects between HTTP(S) addresses, "Icy-MetaData: 1" asked for.
//
// Threads. open() and read() run on the player's worker thread; they drive a
// curl multi handle and sleep in curl_multi_poll. abort() may come from any
// thread: it sets a flag and wakes the poll (curl_multi_wakeup is the one
// multi call that is thread-safe), so a blocked open() or read() returns
// within one poll round and abort() itself never waits.

#include "stream/StreamDownload.h"

#include <atomic>
#include <memory>
#include <string>

namespace qbk {

struct StreamTimeouts {
    long connectMs = 10'000; // name resolution and connect
    long stallMs = 20'000;   // no byte received for this long ends the stream
};

class CurlStreamDownload : public StreamDownload {
public:
    // `extraCaFile`: a PEM file of CAs trusted besides the system's ("" none).
    // `publicOnly`: every connection to a local or private address is
    // refused, after any redirect and whatever the name resolved to.
    explicit CurlStreamDownload(std::string extraCaFile = {}, StreamTimeouts timeouts = {},
                                bool publicOnly = false);
    ~CurlStreamDownload() override;

    bool open(const std::string& url, Info& info) override;
    std::size_t read(char* buffer, std::size_t size) override;
    void abort() override;

    // Redirects followed at most.
    static constexpr long kMaxRedirects = 5;

    struct Transfer;

private:
    // Runs the transfer until `ready` holds, it ends or abort() is called.
    template <class Ready> void pump(Ready ready);

    std::string caFile;
    StreamTimeouts limits;
    bool publicOnly = false;
    std::unique_ptr<Transfer> t;
    std::atomic<bool> aborted{false};
};

} // namespace qbk
