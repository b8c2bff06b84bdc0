/*
 * Downloads one HTTP(S) address into a sink, using WinHTTP's asynchronous mode from a thread that
 * blocks. For each step fetch resets a shared Call, starts the WinHTTP function and waits in short
 * steps, so that a stop or a deadline is noticed; onStatus records the outcome in the Call and
 * wakes it. Each hop goes through the same order: connect, send, judge the certificate, receive
 * the headers, then follow a redirect or read the body. A Context per request keeps the Call alive
 * until WinHTTP has closed the handle, even when fetch has already returned.
 */
#include "update/WinHttpFetch.h"

#include "net/WinCertificates.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// For SDK headers that lack the name; openSession falls back when the system refuses the value.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace qbk::win {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kChunk = 65'536;
// Serves both as WinHTTP's send time-out and as a part of fetch's own request deadline.
constexpr DWORD kSendMs = 15'000;
// How often a wait looks at the stop function.
constexpr milliseconds kStep{20};
// Beyond WinHTTP's own time-outs, in case a system does not keep them.
constexpr milliseconds kGrace{5'000};

// One asynchronous call at a time, shared with WinHTTP's callback.
struct Call {
    std::mutex lock;
    std::condition_variable woken;
    // False from the reset until the callback reports; ok, count and error mean something only
    // when it is true.
    bool done = false;
    bool ok = false;
    DWORD count = 0;
    DWORD error = 0;
    // Gathered before the error that ends the call arrives, and not cleared by begin; fetch clears
    // it for each request.
    DWORD secureFlags = 0; // WINHTTP_CALLBACK_STATUS_FLAG_*
    // Lives here rather than in fetch because a read still pending when fetch gives up may yet
    // write into it.
    std::vector<char> buffer = std::vector<char>(kChunk);
};

// The request handle's context value; freed when WinHTTP says the handle is
// closing, so that a completion after a stop still finds its call.
struct Context {
    // Each request has its own Context, all sharing the one Call of their fetch.
    std::shared_ptr<Call> call;
};

// The waiter is notified after the lock is let go, so it does not wake only to block on it.
void finish(Call& call, bool ok, DWORD count, DWORD error) {
    {
        std::lock_guard hold(call.lock);
        call.done = true;
        call.ok = ok;
        call.count = count;
        call.error = error;
    }
    call.woken.notify_all();
}

// Runs on WinHTTP's threads, possibly before the function that started the call has returned.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* c = reinterpret_cast<Context*>(context);
    // The session and connection are given no context value, so their notifications arrive with
    // none and are passed over.
    if (!c) return;
    Call& call = *c->call;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info && length >= sizeof(DWORD)) {
            std::lock_guard hold(call.lock);
            // Only noted here: the request error that follows completes the call, and fetch then
            // uses the flags to explain it.
            call.secureFlags |= *static_cast<DWORD*>(info);
        }
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        finish(call, true, 0, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        // For a finished read the length is the number of bytes received; 0 means the end of the
        // body.
        finish(call, true, length, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
        finish(call, false, 0, result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR);
        break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        // This is the last notification for the handle, so nothing uses the context afterwards.
        delete c;
        break;
    default:
        break;
    }
}

// Must come before the WinHTTP function, not after: a quick completion would otherwise be wiped
// out and the wait would run to its deadline.
void begin(Call& call) {
    std::lock_guard hold(call.lock);
    call.done = false;
    call.ok = false;
    call.count = 0;
    call.error = 0;
}

// Done says only that the call completed; whether it succeeded is in Call::ok.
enum class Waited { Done, Stopped, TimedOut };

// Until the call begun last completes, a stop is asked for, or `deadline`.
Waited await(Call& call, const update::HttpFetch::StopAsked& stopAsked,
             Clock::time_point deadline) {
    for (;;) {
        {
            std::unique_lock hold(call.lock);
            // Completion is looked at first, so it wins over a stop or a deadline that falls in
            // the same step. The lock is released before the stop function runs, so the callback
            // is not held up by it.
            if (call.woken.wait_for(hold, kStep, [&] { return call.done; })) return Waited::Done;
        }
        if (stopAsked && stopAsked()) return Waited::Stopped;
        if (Clock::now() >= deadline) return Waited::TimedOut;
    }
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    // The first call only counts the characters, the second fills them in; a count of 0 or less
    // gives an empty string.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string withCode(const char* step, DWORD code) {
    return std::string(step) + ", error " + std::to_string(code);
}

// The request, connection and session of one fetch, closed in that order.
struct Handles {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    // Closing the request also leads to the notification that frees its Context. The handles are
    // set to null so that the next hop or the destructor does not close them again.
    void closeRequest() {
        if (request) WinHttpCloseHandle(request);
        if (connection) WinHttpCloseHandle(connection);
        request = connection = nullptr;
    }
    ~Handles() {
        closeRequest();
        if (session) WinHttpCloseHandle(session);
    }
};

struct Address {
    bool secure = false;
    std::wstring scheme;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring target; // path and query
};

// False when the address is not an HTTP(S) one within the lengths a request
// may carry (a host of 256 characters, a path and query of 2,048).
bool split(const std::wstring& text, Address& out) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths with null pointers: WinHTTP points into `text`.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (text.empty() || !WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts))
        return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return false;
    if (!parts.lpszHostName || parts.dwHostNameLength == 0 || parts.dwHostNameLength > 256)
        return false;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    out.scheme.assign(parts.lpszScheme, parts.dwSchemeLength);
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.port = parts.nPort;
    out.target.clear();
    if (parts.lpszUrlPath) out.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra part begins with its own '?', so the two simply join: "/a" and "?b=1" make
    // "/a?b=1".
    if (parts.lpszExtraInfo) out.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.target.empty()) out.target = L"/";
    // These checks come after `out` is filled, so its content counts only when the result is true.
    return out.target.size() <= 2048 && out.host.find_first_of(L"/\\ ") == std::wstring::npos;
}

// A Location header made absolute against the address it came from.
std::wstring resolve(const std::wstring& location, const Address& base) {
    // An address with a scheme of its own stands as it is (and is refused
    // unless HTTP(S)).
    const std::size_t colon = location.find(L':');
    if (colon != std::wstring::npos && colon > 0 &&
        location.find_first_not_of(
            L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == colon &&
        std::iswalpha(location[0]))
        return location;
    // Such a location names a host but no scheme, and takes over the one in use.
    if (location.starts_with(L"//")) return base.scheme + L":" + location;
    // The port is written out even when it is the usual one, so a server on another port is not
    // lost on the way.
    std::wstring origin =
        base.scheme + L"://" + base.host + L":" + std::to_wstring(static_cast<unsigned>(base.port));
    if (location.starts_with(L"/")) return origin + location;
    // The query goes first, as a slash in it would mislead the search for the folder: from
    // "/a/b?x=/y" the location "c" leads to "/a/c".
    std::wstring folder = base.target.substr(0, base.target.find(L'?'));
    folder.erase(folder.rfind(L'/') + 1);
    return origin + folder + location;
}

// False when the header is absent or cannot be read; `out` is then left as it was.
bool queryText(HINTERNET request, DWORD which, std::wstring& out) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
    // The first query is meant to fail: with no buffer it reports the size needed, while an absent
    // header gives another error.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return false;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return false;
    // On success the size no longer counts the terminator, so this cuts the text to its real
    // length.
    value.resize(bytes / sizeof(wchar_t));
    out = value;
    return true;
}

// Returns null on failure; otherwise the caller owns the session and closes it.
HINTERNET openSession(const update::FetchTimeouts& timeouts) {
    const std::wstring agent = L"Quellbeck/" + widen(QBK_PROGRAM_VERSION);
    HINTERNET session =
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session && GetLastError() == ERROR_INVALID_PARAMETER) // before Windows 8.1
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session) return nullptr;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        // Systems without TLS 1.3 refuse the flag; 1.2 is the floor either way.
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    // The stall window below ends a receive first, in the same words on
    // every system; WinHTTP's own limit is the backstop.
    const int connectMs = static_cast<int>(timeouts.connectMs);
    // The times are for name lookup, connecting, sending and receiving. A stallMs of 30,000 gives
    // a receive limit of 35,000; the floor of 1,000 has to match the one in fetch, so that its
    // window stays the shorter.
    WinHttpSetTimeouts(session, connectMs, connectMs, static_cast<int>(kSendMs),
                       static_cast<int>(std::max(1000L, timeouts.stallMs) + kGrace.count()));
    // Set on the session before any connection is opened, since the handles made from it inherit
    // the callback. Without the HANDLES flag the closing notification would not come and no
    // Context would be freed.
    if (WinHttpSetStatusCallback(session, &onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                     WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        WinHttpCloseHandle(session);
        return nullptr;
    }
    return session;
}

} // namespace

WinHttpFetch::WinHttpFetch(std::string extraCaFile, Timeouts timeouts)
    : caFile(std::move(extraCaFile)), timeouts(timeouts) {}

// True only when a 200 answer was read to its end and matches any length announced. On false the
// sink may already have had part of the body, so the caller must not take that for a whole file.
bool WinHttpFetch::fetch(const std::string& firstAddress, const Sink& sink, std::string& error,
                         const StopAsked& stopAsked, const Limits& limits) {
    auto stopped = [&] { return stopAsked && stopAsked(); };
    std::wstring address = widen(firstAddress);
    Address at;
    if (!split(address, at) || (!at.secure && !limits.allowPlainHttp)) {
        error = "bad address";
        return false;
    }
    // Its destructor closes what is open on every return below, which also cancels a call still
    // under way.
    Handles h;
    h.session = openSession(timeouts);
    if (!h.session) {
        error = "session";
        return false;
    }
    const ExtraCaStore extra(caFile, "update: ");
    const milliseconds connectMs(timeouts.connectMs);
    // A window under one second is raised to one second.
    const milliseconds stallMs(std::max(1000L, timeouts.stallMs));
    auto call = std::make_shared<Call>();
    bool secureSoFar = false;

    // Left only by a return; a redirect continues with the next hop.
    for (int hop = 0;; ++hop) {
        // The first address was split before the loop.
        if (hop > 0 && !split(address, at)) {
            error = withCode("request", ERROR_WINHTTP_REDIRECT_FAILED) +
                    ": a redirect to an address that is not HTTP(S)";
            return false;
        }
        if (secureSoFar && !at.secure) {
            // Once on HTTPS, always: whoever answers a plain request would
            // choose what is received.
            error = withCode("request", ERROR_WINHTTP_REDIRECT_FAILED) +
                    ": a redirect from HTTPS to HTTP";
            return false;
        }
        // A step from HTTP up to HTTPS is accepted, and from then on the check above holds.
        secureSoFar = at.secure;
        h.closeRequest();
        if (stopped()) {
            error = "stopped";
            return false;
        }
        h.connection = WinHttpConnect(h.session, at.host.c_str(), at.port, 0);
        if (!h.connection) {
            error = withCode("request", GetLastError());
            return false;
        }
        h.request =
            WinHttpOpenRequest(h.connection, L"GET", at.target.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, at.secure ? WINHTTP_FLAG_SECURE : 0);
        if (!h.request) {
            error = withCode("request", GetLastError());
            return false;
        }
        // Ours to delete until the option is set; after that the closing notification deletes it,
        // so the later returns must not.
        auto* context = new Context{call};
        DWORD_PTR value = reinterpret_cast<DWORD_PTR>(context);
        if (!WinHttpSetOption(h.request, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
            const DWORD code = GetLastError();
            delete context;
            error = withCode("request", code);
            return false;
        }
        // WinHTTP must not follow redirects itself, or the next hop would pass by the scheme and
        // certificate checks made here.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!WinHttpSetOption(h.request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
            (at.secure && !leaveCertificateToUs(h.request))) {
            error = withCode("request", GetLastError());
            return false;
        }

        // Sent, and the certificate judged before a byte of the answer is read.
        begin(*call);
        {
            // begin leaves the flags alone, so those of an earlier hop are cleared here.
            std::lock_guard hold(call->lock);
            call->secureFlags = 0;
        }
        // The length of -1 lets WinHTTP measure the header text up to its terminator.
        if (!WinHttpSendRequest(h.request, L"Cache-Control: no-cache\r\n", static_cast<DWORD>(-1L),
                                WINHTTP_NO_REQUEST_DATA, 0, 0, value)) {
            const DWORD code = GetLastError();
            error = withCode("request", code);
            return false;
        }
        // Room for name lookup and connecting, then sending, then the grace: a connectMs of 10,000
        // gives 20 + 15 + 5 = 40 seconds.
        const auto requestDeadline = Clock::now() + 2 * connectMs + milliseconds(kSendMs) + kGrace;
        Waited waited = await(*call, stopAsked, requestDeadline);
        // The send may still be pending on this return; its Context keeps the Call alive until the
        // handle has closed.
        if (waited == Waited::Stopped) {
            error = "stopped";
            return false;
        }
        if (waited == Waited::TimedOut) {
            error = withCode("request", ERROR_WINHTTP_TIMEOUT);
            return false;
        }
        {
            std::lock_guard hold(call->lock);
            if (!call->ok) {
                // The error code alone only says that the secure channel failed; the flags
                // gathered by onStatus help to name the reason.
                if (isSecureFailure(call->error)) {
                    const CertificateRefusal refused =
                        secureRefusal(call->error, call->secureFlags, at.host);
                    error = withCode("request", call->error);
                    if (!refused.reason.empty()) error += ": " + refused.reason;
                } else {
                    error = withCode("request", call->error);
                }
                return false;
            }
        }
        if (at.secure) {
            const CertificateRefusal refused =
                checkServerCertificate(h.request, at.host, extra.get());
            if (refused) {
                error = withCode("request", ERROR_WINHTTP_SECURE_FAILURE) + ": " + refused.reason;
                return false;
            }
        }
        begin(*call);
        if (!WinHttpReceiveResponse(h.request, nullptr)) {
            error = withCode("request", GetLastError());
            return false;
        }
        // The headers get one stall window, counted from here.
        waited = await(*call, stopAsked, Clock::now() + stallMs);
        if (waited == Waited::Stopped) {
            error = "stopped";
            return false;
        }
        if (waited == Waited::TimedOut) {
            error = withCode("request", ERROR_WINHTTP_TIMEOUT);
            return false;
        }
        {
            std::lock_guard hold(call->lock);
            if (!call->ok) {
                error = withCode("request", call->error);
                return false;
            }
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            error = withCode("request", GetLastError());
            return false;
        }
        std::wstring location;
        // 304 is not a redirect. Another 3xx without a Location falls through and is reported as
        // its HTTP status.
        if (status >= 300 && status < 400 && status != 304 &&
            queryText(h.request, WINHTTP_QUERY_LOCATION, location)) {
            // The first answer has hop 0, so exactly kMaxRedirects are followed: with a limit of
            // 5, hops 0 to 4 may redirect and hop 5 may not.
            if (hop >= kMaxRedirects) {
                error = withCode("request", ERROR_WINHTTP_REDIRECT_FAILED) + ": too many redirects";
                return false;
            }
            address = resolve(location, at);
            continue;
        }
        if (status != 200) {
            error = "HTTP " + std::to_string(status);
            return false;
        }
        // 0 stands for unknown: a length that is absent, zero, malformed or too large for the type
        // leaves it so, and the completeness check at the end is then skipped.
        std::int64_t contentLength = 0;
        std::wstring lengthText;
        if (queryText(h.request, WINHTTP_QUERY_CONTENT_LENGTH, lengthText)) {
            std::string digits(lengthText.begin(), lengthText.end());
            std::int64_t n = 0;
            const auto [end, problem] =
                std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (problem == std::errc() && end == digits.data() + digits.size() && n > 0)
                contentLength = n;
        }
        // Refuses before anything reaches the sink; the running total is checked as well, since
        // the length may be unknown.
        if (limits.maxBytes > 0 && contentLength > limits.maxBytes) {
            error = "too big";
            return false;
        }

        // The body. Fewer than lowSpeedBytes a second over a whole stall
        // window ends it: a stall, or a drip that would take hours.
        const std::int64_t windowNeeds =
            static_cast<std::int64_t>(timeouts.lowSpeedBytes) * stallMs.count() / 1000;
        // With lowSpeedBytes at 100 and a window of 30,000 ms, each window needs 100 * 30,000 /
        // 1000 = 3,000 bytes.
        auto windowStart = Clock::now();
        std::int64_t windowBytes = 0;
        std::int64_t total = 0;
        // A copy of our own, so the sink can run without the lock being held.
        std::vector<char> chunk(kChunk);
        for (;;) {
            if (stopped()) {
                error = "stopped";
                return false;
            }
            DWORD got = 0;
            {
                // Reset before the read is started, as its completion may come at once.
                std::lock_guard hold(call->lock);
                call->done = false;
                call->ok = false;
                call->count = 0;
                call->error = 0;
            }
            if (!WinHttpReadData(h.request, call->buffer.data(), static_cast<DWORD>(kChunk),
                                 nullptr)) {
                error = withCode("read", GetLastError());
                return false;
            }
            // A window can end while a read is pending. If enough came in during it, a new window
            // begins and the same read is awaited again; a second read must not be started. With
            // 3,000 needed, 5,000 bytes and then silence pass the first window and fail the
            // second.
            for (;;) {
                waited = await(*call, stopAsked, windowStart + stallMs);
                if (waited != Waited::TimedOut) break;
                if (windowBytes < windowNeeds) {
                    error = withCode("read", ERROR_WINHTTP_TIMEOUT);
                    return false;
                }
                windowStart = Clock::now();
                windowBytes = 0;
            }
            if (waited == Waited::Stopped) {
                error = "stopped";
                return false;
            }
            {
                std::lock_guard hold(call->lock);
                if (!call->ok) {
                    error = withCode("read", call->error);
                    return false;
                }
                // The copy is held to the buffer's size whatever count was reported.
                got = std::min<DWORD>(call->count, static_cast<DWORD>(kChunk));
                std::memcpy(chunk.data(), call->buffer.data(), got);
            }
            if (got == 0) {
                // Wine ends a body cut short as if it were whole.
                if (contentLength > 0 && total != contentLength) {
                    error = withCode("read", ERROR_WINHTTP_CONNECTION_ERROR) + ": " +
                            std::to_string(total) + " of " + std::to_string(contentLength) +
                            " bytes";
                    return false;
                }
                return true;
            }
            total += got;
            windowBytes += got;
            // Needed besides the wait above: while reads keep completing before the deadline, the
            // wait does not time out, and a slow drip would not be noticed there.
            if (Clock::now() - windowStart >= stallMs) {
                if (windowBytes < windowNeeds) {
                    error = withCode("read", ERROR_WINHTTP_TIMEOUT);
                    return false;
                }
                windowStart = Clock::now();
                windowBytes = 0;
            }
            // Checked before the sink is called, so it gets no byte past the limit. With a maximum
            // of 100,000, a second full read brings the total to 131,072 and is withheld entirely.
            if (limits.maxBytes > 0 && total > limits.maxBytes) {
                error = "too big";
                return false;
            }
            // The sink ends the fetch by returning false, reported in the same word as a stop; a
            // contentLength of 0 tells it that the size is unknown.
            if (!sink(chunk.data(), got, contentLength)) {
                error = "stopped";
                return false;
            }
        }
    }
}

} // namespace qbk::win
