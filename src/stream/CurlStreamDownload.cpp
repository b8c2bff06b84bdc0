/*
 * Fetches one audio stream over HTTP(S) with a curl multi handle and hands its body out piece by
 * piece. open() starts the transfer and runs pump() until onHeader or onBody marks the final
 * response's headers as complete; read() then runs pump() only when no body bytes are waiting.
 * Both callbacks run inside pump() or the unpausing in read(), on the caller's thread, and share
 * the Transfer with them. abort() is the one entry for other threads: its flag is never cleared,
 * so afterwards open() fails and read() returns 0.
 */
#include "stream/CurlStreamDownload.h"

#include "net/CurlSetup.h"
#include "res/Paths.h"
#include "stream/StreamChoice.h"
#include "stream/StreamText.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

namespace qbk {

namespace {

// The body waiting to be read is kept below this; curl is paused above it.
constexpr std::size_t kPendingLimit = 256 * 1024;

} // namespace

struct CurlStreamDownload::Transfer {
    CURLM* multi = nullptr;
    std::unique_ptr<net::CurlTransfer> transfer;
    curl_slist* okAliases = nullptr;
    std::string pending; // body bytes received and not read yet
    // Bytes before this offset have been read already; onBody erases them in one go before it
    // appends, so a small read() does not move the rest.
    std::size_t pendingStart = 0;
    bool paused = false;
    bool done = false; // the transfer ended (well or not)
    CURLcode result = CURLE_OK;
    bool headersDone = false; // the final response's headers are all in
    bool sawLocation = false;
    Info info;

    ~Transfer() {
        // Out of the multi handle before the transfer cleans its handle up.
        if (multi && easy()) curl_multi_remove_handle(multi, easy());
        // The easy handle points to the alias list, which curl does not copy, so the handle goes
        // first and the list after it.
        transfer.reset();
        curl_slist_free_all(okAliases);
        if (multi) curl_multi_cleanup(multi);
    }

    CURL* easy() const { return transfer ? transfer->handle() : nullptr; }

    std::size_t waiting() const { return pending.size() - pendingStart; }
};

namespace {

using Transfer = CurlStreamDownload::Transfer;

// `name` must be in lower case, as only the line's side is lowered. A header with an empty value
// looks the same as a missing one.
std::string headerValue(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return {};
    if (asciiLower(line.substr(0, name.size())) != name) return {};
    return trimText(line.substr(name.size() + 1));
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    const std::string trimmed = trimText(line);
    if (trimmed.rfind("HTTP/", 0) == 0 || trimmed.rfind("ICY ", 0) == 0) {
        // A new response (after a redirect or a 100): forget the last one.
        t.info = {};
        t.sawLocation = false;
        const std::size_t space = trimmed.find(' ');
        if (space != std::string::npos) {
            // In "HTTP/1.1 200 OK" the number starts after the space at 8, in "ICY 200 OK" after
            // the one at 3; parsing stops at the next space. An unreadable status stays 0.
            int status = 0;
            const char* from = trimmed.data() + space + 1;
            std::from_chars(from, trimmed.data() + trimmed.size(), status);
            t.info.status = status;
        }
    } else if (trimmed.empty()) {
        const int s = t.info.status;
        // A redirect curl follows, or an interim answer: more headers come.
        if (!(s >= 100 && s < 200) && !(s >= 300 && s < 400 && t.sawLocation)) t.headersDone = true;
    } else if (std::string v = headerValue(trimmed, "content-type"); !v.empty()) {
        t.info.contentType = asciiLower(v);
    } else if (std::string name = headerValue(trimmed, "icy-name"); !name.empty()) {
        t.info.icyName = toUtf8(name);
    } else if (std::string metaint = headerValue(trimmed, "icy-metaint"); !metaint.empty()) {
        int n = 0;
        const auto [end, error] =
            std::from_chars(metaint.data(), metaint.data() + metaint.size(), n);
        // The whole value must be a positive number: "16000" gives 16000, while "16000x", "0" and
        // "-1" give 0.
        t.info.metaint =
            error == std::errc() && end == metaint.data() + metaint.size() && n > 0 ? n : 0;
    } else if (!headerValue(trimmed, "location").empty()) {
        t.sawLocation = true;
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t.headersDone = true;
    // Curl keeps a refused block and delivers it again after unpausing, so nothing is stored here.
    // With 250,000 bytes waiting, a block of 16,384 makes 266,384, above 262,144, and pauses. An
    // empty buffer takes a block of any size; otherwise one above the limit could never get
    // through.
    if (t.waiting() + bytes > kPendingLimit && t.waiting() > 0) {
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (t.pendingStart > 0) {
        t.pending.erase(0, t.pendingStart);
        t.pendingStart = 0;
    }
    t.pending.append(data, bytes);
    return bytes;
}

// Sees the address curl is about to connect to, after name resolution and at
// every redirect, which the address text alone cannot tell.
curl_socket_t openPublicSocket(void*, curlsocktype, curl_sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    else if (address->family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    // Families other than IPv4 and IPv6 leave `raw` null and are refused as well.
    if (!raw || !inet_ntop(address->family, raw, text, sizeof text) || isPrivateIp(text)) {
        log(std::string("stream: refused to connect to the local address ") + text);
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

} // namespace

CurlStreamDownload::CurlStreamDownload(std::string extraCaFile, StreamTimeouts timeouts,
                                       bool publicOnly_)
    : caFile(std::move(extraCaFile)), limits(timeouts), publicOnly(publicOnly_),
      t(std::make_unique<Transfer>()) {
    net::initCurlOnce();
    // Made at once, so that abort() always has a handle to wake.
    t->multi = curl_multi_init();
}

CurlStreamDownload::~CurlStreamDownload() = default;

void CurlStreamDownload::abort() {
    // Set before the wakeup, so that the woken pump() finds it.
    aborted = true;
    if (t->multi) curl_multi_wakeup(t->multi);
}

template <class Ready> void CurlStreamDownload::pump(Ready ready) {
    while (!aborted && !t->done && !ready()) {
        int running = 0;
        if (curl_multi_perform(t->multi, &running) != CURLM_OK) {
            t->done = true;
            t->result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(t->multi, &left))
            if (message->msg == CURLMSG_DONE) {
                t->done = true;
                t->result = message->data.result;
            }
        // Checked again before sleeping: perform may just have brought what the caller waits for,
        // and the poll could then sleep up to a second for nothing.
        if (t->done || ready() || aborted) break;
        curl_multi_poll(t->multi, nullptr, 0, 1000, nullptr);
    }
}

bool CurlStreamDownload::open(const std::string& url, Info& info) {
    // One transfer per object: `transfer` stays set even after a failed attempt, so a second
    // open() returns false.
    if (aborted || !t->multi || t->transfer) return false;
    net::CurlSetup setup;
    setup.extraCaFile = caFile;
    setup.allowPlainHttp = true;
    setup.maxRedirects = kMaxRedirects;
    setup.connectMs = limits.connectMs;
    setup.lowSpeedBytes = 1;
    // Whole seconds: 20,000 ms gives 20, and 500 ms would give 0, which curl takes as no limit, so
    // at least 1.
    setup.lowSpeedSeconds = std::max(1L, limits.stallMs / 1000);
    setup.bufferBytes = 16L * 1024;
    setup.headers = {"Icy-MetaData: 1"};
    t->transfer = std::make_unique<net::CurlTransfer>(url, std::move(setup));
    CURL* c = t->easy();
    if (!c) {
        log("stream: cannot open " + addressForLog(url) + ": " + t->transfer->error());
        return false;
    }
    // SHOUTcast v1 servers answer with this status line instead of HTTP/1.x.
    t->okAliases = curl_slist_append(nullptr, "ICY 200 OK");
    curl_easy_setopt(c, CURLOPT_HTTP200ALIASES, t->okAliases);
    if (publicOnly) curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &openPublicSocket);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    if (curl_multi_add_handle(t->multi, c) != CURLM_OK) return false;
    pump([this] { return t->headersDone; });
    if (aborted) return false;
    if (!t->headersDone) {
        // Ended before any response: no connection, a bad certificate, too many redirects.
        if (t->result != CURLE_OK)
            log("stream: cannot open " + addressForLog(url) + ": " + curl_easy_strerror(t->result));
        if (t->info.status == 0 || t->result != CURLE_OK) return false;
    }
    // No status is judged here; an error status reaches the caller in `info`.
    info = t->info;
    return true;
}

std::size_t CurlStreamDownload::read(char* buffer, std::size_t size) {
    if (aborted || !t->easy() || size == 0) return 0;
    if (t->waiting() == 0) {
        if (t->paused) {
            // Cleared first, because curl_easy_pause may deliver the held block at once through
            // onBody, which can pause again; clearing afterwards would lose that and the stream
            // would stay paused.
            t->paused = false;
            curl_easy_pause(t->easy(), CURLPAUSE_CONT);
        }
        pump([this] { return t->waiting() > 0; });
    }
    if (aborted) return 0;
    const std::size_t n = std::min(size, t->waiting());
    std::memcpy(buffer, t->pending.data() + t->pendingStart, n);
    t->pendingStart += n;
    if (t->pendingStart == t->pending.size()) {
        t->pending.clear();
        t->pendingStart = 0;
    }
    return n;
}

} // namespace qbk
