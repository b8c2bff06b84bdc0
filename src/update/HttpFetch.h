#pragma once
// One HTTP GET with its body handed over in chunks: the updater's only way to
// the network, so tests can point it at a local server.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qbk::update {

struct FetchLimits {
    // The first address may be plain http:// (a redirect from https://
    // never may).
    bool allowPlainHttp = false;
    // A body declared longer than this fails with "too big" before it
    // begins (0: no bound; the sink counts an undeclared one).
    std::int64_t maxBytes = 0;
};

struct FetchTimeouts {
    long connectMs = 10'000; // name resolution and connect
    // Fewer than `lowSpeedBytes` a second for this long ends the transfer:
    // a stall, or a drip that would take hours.
    long stallMs = 30'000;
    long lowSpeedBytes = 4096;
};

class HttpFetch {
public:
    // Called for each non-empty chunk of a 200 answer's body with the
    // content length (0 when unknown); returning false stops the transfer.
    using Sink =
        std::function<bool(const char* data, std::size_t size, std::int64_t contentLength)>;
    // Asked between chunks and while waiting; true ends the transfer at once.
    using StopAsked = std::function<bool()>;

    using Limits = FetchLimits;

    virtual ~HttpFetch() = default;

    // True when the whole body was received. Otherwise `error` is one of
    // "bad address", "session", "request, error <n>", "HTTP <status>",
    // "read, error <n>", "too big", "stopped" (a readable reason may follow ": ").
    virtual bool fetch(const std::string& address, const Sink& sink, std::string& error,
                       const StopAsked& stopAsked = {}, const Limits& limits = {}) = 0;
};

} // namespace qbk::update
