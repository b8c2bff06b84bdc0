/*
 * Runs one GET through libcurl and hands the body of a 200 answer to the caller's sink, chunk by
 * chunk. fetch() fills a setup, starts the transfer and blocks in perform(), which calls onBody()
 * as data arrives. The two share a Transfer on fetch()'s stack: onBody() notes there why it broke
 * off, and fetch() turns those notes and curl's code into the error text.
 */
#include "update/CurlHttpFetch.h"

#include "net/CurlSetup.h"

#include <curl/curl.h>

namespace qbk::update {

namespace {

struct Transfer {
    net::CurlTransfer* curl = nullptr;
    const HttpFetch::Sink* sink = nullptr;
    long status = 0;
    bool sinkStopped = false;
    bool wrongStatus = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Read once, at the first chunk, and kept for the later ones and for fetch().
    if (t.status == 0) t.status = t.curl->status();
    if (t.status != 200) {
        t.wrongStatus = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (bytes == 0) return 0;
    // An unknown length may come back negative; the sink is promised 0 for it.
    const std::int64_t length = t.curl->contentLength();
    if (!(*t.sink)(data, bytes, length > 0 ? length : 0)) {
        t.sinkStopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

std::string withReason(const std::string& head, CURLcode code, const char* detail) {
    std::string text = head;
    // Curl's own detail wins; the general text for the code stands in when it is null or empty.
    const std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
    if (!reason.empty()) text += ": " + reason;
    return text;
}

} // namespace

CurlHttpFetch::CurlHttpFetch(std::string extraCaFile, Timeouts timeouts)
    : caFile(std::move(extraCaFile)), timeouts(timeouts) {}

bool CurlHttpFetch::fetch(const std::string& address, const Sink& sink, std::string& error,
                          const StopAsked& stopAsked, const Limits& limits) {
    net::CurlSetup setup;
    setup.extraCaFile = caFile;
    setup.allowPlainHttp = limits.allowPlainHttp;
    setup.connectMs = timeouts.connectMs;
    setup.lowSpeedBytes = timeouts.lowSpeedBytes;
    // Whole seconds, at least 1: 30'000 ms gives 30, 500 ms gives 1 rather than 0.
    setup.lowSpeedSeconds = std::max(1L, timeouts.stallMs / 1000);
    setup.maxBytes = limits.maxBytes;
    setup.headers = {"Cache-Control: no-cache"};
    setup.stopAsked = stopAsked;
    net::CurlTransfer curl(address, std::move(setup));
    if (!curl.handle()) {
        error = curl.error();
        return false;
    }
    Transfer t;
    t.curl = &curl;
    t.sink = &sink;
    curl_easy_setopt(curl.handle(), CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl.handle(), CURLOPT_WRITEDATA, &t);

    const auto code = static_cast<CURLcode>(curl.perform());
    // An answer without a body never reached onBody(), so its status is still 0 here.
    if (t.status == 0) t.status = curl.status();
    if (code == CURLE_OK && t.status == 200) return true;
    // The notes come before curl's code, since a refusal by onBody() shows up there only as a
    // write error: a 404 with a body must read "HTTP 404", not "request, error 23".
    if (t.sinkStopped || curl.stopped()) {
        error = "stopped";
    } else if (t.wrongStatus || (code == CURLE_OK && t.status != 200)) {
        error = "HTTP " + std::to_string(t.status);
    } else if (code == CURLE_FILESIZE_EXCEEDED) {
        error = "too big";
    } else if (t.status == 200) {
        // The answer began: the body failed (a cut connection, a stall).
        error = withReason("read, error " + std::to_string(static_cast<int>(code)), code,
                           curl.detail());
    } else {
        error = withReason("request, error " + std::to_string(static_cast<int>(code)), code,
                           curl.detail());
    }
    return false;
}

} // namespace qbk::update
