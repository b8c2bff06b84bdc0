// Winsock before anything that may bring windows.h in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "stream/WinStreamDownload.h"

#include "net/WinCertificates.h"
#include "res/Paths.h"
#include "stream/StreamText.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace qbk::win {

// What the thread that opens and reads, the thread that aborts and the callbacks of WinHTTP have
// in common. The download and the Context of each request both hold it by shared_ptr, so a
// completion that comes after the download is gone still finds a live lock and buffer.
struct WinStreamDownload::Shared {
    std::mutex lock; // the handles, the flags below and the buffer's use
    std::condition_variable woken;
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    bool aborted = false;
    // The asynchronous call in flight.
    bool done = false;
    // Together with `count` the result of the call, meaningful only once `done` is set.
    bool ok = false;
    // The bytes of a finished read; 0 for the other calls.
    DWORD count = 0;
    std::string refusedIp; // an address the check refused, "" none
    // Set in the constructor and left alone afterwards, so the callback may use it without the
    // lock. When empty, no address is checked.
    AddressCheck refuse;
    std::unique_ptr<ExtraCaStore> extraCas;
    // WinHTTP writes here while a read is in flight, so it must not be resized then. The caller's
    // own buffer would not do: after an abort read() returns at once, perhaps before WinHTTP has
    // finished with the memory.
    std::vector<char> buffer;
};

namespace {

using Shared = WinStreamDownload::Shared;

// One per request handle, given to WinHTTP as its context value; freed when
// WinHTTP says the handle is closing, so that a late completion still finds it.
struct Context {
    std::shared_ptr<Shared> shared;
};

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// For SDK headers that lack the name. A Windows that does not know the value fails the first
// WinHttpOpen in open(), which then tries the older setting.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

// The first call measures, the second fills. As the length is given, no terminating null is
// counted; text that cannot be converted gives an empty string.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

// WinHTTP hands header values out as UTF-16, made from the server's bytes
// by a code page of its own (Windows' ANSI one; Wine takes UTF-8 and loses
// what is not). Turned back into Windows-1252 bytes where they fit, they are
// read as on Linux: UTF-8 when well formed, else Windows-1252.
std::string headerText(const std::wstring& value) {
    if (value.empty()) return {};
    BOOL lost = FALSE;
    // The flag keeps a character outside the code page from being replaced by a lookalike, so that
    // it sets `lost` and the text is used as it came. Otherwise an "é" sent as C3 A9 and handed
    // out as "Ã©" turns back into C3 A9, which toUtf8() keeps; one sent as E9 comes back as E9 and
    // is read as Windows-1252.
    const int n = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, value.data(),
                                      static_cast<int>(value.size()), nullptr, 0, nullptr, &lost);
    if (n <= 0 || lost) return utf8(value);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, value.data(), static_cast<int>(value.size()),
                        bytes.data(), n, nullptr, &lost);
    return toUtf8(bytes);
}

// The result is written under the same lock as `done`, so await() cannot see the one without the
// other.
void finish(Shared& s, bool ok, DWORD count) {
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        s.done = true;
        s.ok = ok;
        s.count = count;
    }
    s.woken.notify_all();
}

// Called on threads of WinHTTP's as well, hence the lock around everything it writes. Only
// requests are given a context; notices about the session and the connection arrive with none and
// end at the first test.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* c = reinterpret_cast<Context*>(context);
    if (!c) return;
    Shared& s = *c->shared;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        // For these two notices `info` is the address as text. A refusal is only noted here;
        // await() turns it into a failure of the call under way. The check itself runs outside the
        // lock.
        if (s.refuse && info) {
            const std::string ip = utf8(static_cast<const wchar_t*>(info));
            if (s.refuse(ip)) {
                const std::lock_guard<std::mutex> hold(s.lock);
                s.refusedIp = ip;
            }
        }
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        finish(s, true, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        // For a read `length` is the number of bytes received, 0 at the end of the body.
        finish(s, true, length);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        finish(s, false, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        // The last notice a handle gives, so nothing can ask for the context afterwards. This may
        // also drop the last reference to the shared state.
        delete c;
        break;
    default:
        break;
    }
}

// Marks a call as started; false once aborted.
bool begin(Shared& s) {
    // `done` has to be cleared before the call is made, not after: the completion may arrive
    // before the call returns, and clearing it then would leave await() waiting for something
    // already over.
    const std::lock_guard<std::mutex> hold(s.lock);
    s.done = false;
    return !s.aborted;
}

// Waits for the call begun last; false when it failed, was refused or aborted.
bool await(Shared& s) {
    // Sets no time limit of its own: WinHTTP's timeouts end a call that hangs, and abort() wakes
    // the wait at once. A refused address is never cleared, so every later call on this download
    // fails as well.
    std::unique_lock<std::mutex> hold(s.lock);
    s.woken.wait(hold, [&] { return s.done || s.aborted; });
    return !s.aborted && s.ok && s.refusedIp.empty();
}

// The first query has no buffer and is expected to fail, leaving the size needed in `bytes`; any
// other outcome means that there is no such header. Sizes are in bytes, not characters: after the
// second query "audio/mpeg" counts 20, and the string is cut to 10. `out` changes only on success.
bool queryText(HINTERNET request, DWORD which, const wchar_t* name, std::wstring& out) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, which, name, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return false;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, name, value.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
        return false;
    value.resize(bytes / sizeof(wchar_t));
    out = value;
    return true;
}

// The first of the host's addresses that the check refuses, "" none (or when
// the name does not resolve: WinHTTP then fails on its own).
std::string refusedAddress(const wchar_t* host, const WinStreamDownload::AddressCheck& refuse) {
    ADDRINFOW hints{};
    // Both IPv4 and IPv6 are asked for, and one socket type only, so that an address is not listed
    // once for each type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    if (GetAddrInfoW(host, nullptr, &hints, &found) != 0) return {};
    std::string refused;
    for (ADDRINFOW* a = found; a && refused.empty(); a = a->ai_next) {
        // Long enough for an IPv6 address with its scope. No service was asked for, so the port is
        // 0 and the text is the bare address.
        wchar_t text[64] = {};
        DWORD length = 64;
        if (WSAAddressToStringW(a->ai_addr, static_cast<DWORD>(a->ai_addrlen), nullptr, text,
                                &length) != 0)
            continue;
        const std::string ip = utf8(text);
        if (refuse(ip)) refused = ip;
    }
    FreeAddrInfoW(found);
    return refused;
}

// Taking the handles out under the lock leaves null behind, so two threads here at once cannot
// close the same handle twice. The request goes before the connection and the session it was made
// from.
void closeAll(Shared& s) {
    HINTERNET request;
    HINTERNET connection;
    HINTERNET session;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        request = std::exchange(s.request, nullptr);
        connection = std::exchange(s.connection, nullptr);
        session = std::exchange(s.session, nullptr);
    }
    // Outside the lock: WinHTTP may call back from inside the close.
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
}

} // namespace

WinStreamDownload::WinStreamDownload(AddressCheck refuse)
    : WinStreamDownload(caFileFromEnvironment(), std::move(refuse)) {}

WinStreamDownload::WinStreamDownload(const std::string& extraCaFile, AddressCheck refuse)
    : s(std::make_shared<Shared>()) {
    s->refuse = std::move(refuse);
    s->extraCas = std::make_unique<ExtraCaStore>(extraCaFile, "stream: ");
    // refusedAddress() calls Winsock directly and needs it started. The destructor calls
    // WSACleanup only if this succeeded, to keep the two in balance.
    WSADATA data;
    socketsStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinStreamDownload::~WinStreamDownload() {
    abort();
    if (socketsStarted) WSACleanup();
}

// Meant to be called while another thread waits in open() or read(). The flag is set before the
// handles are closed, so that open() makes no new ones afterwards. There is no way back: an
// aborted download cannot be opened again.
void WinStreamDownload::abort() {
    {
        const std::lock_guard<std::mutex> hold(s->lock);
        s->aborted = true;
    }
    s->woken.notify_all();
    closeAll(*s);
}

// Each turn of the loop is one request. Redirects are followed here and not by WinHTTP, so that
// every new address passes the same checks of scheme, network address and certificate. `info` is
// written only on success, and an answer such as 404 is a success too: the caller has to look at
// the status.
bool WinStreamDownload::open(const std::string& firstUrl, Info& info) {
    std::string url = firstUrl;
    bool secureSoFar = false;
    for (int hop = 0;; ++hop) {
        const std::wstring address = wide(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // An address whose host or path does not fit makes WinHttpCrackUrl fail and is turned down
        // below.
        wchar_t host[256] = {};
        wchar_t path[4096] = {};
        parts.lpszHostName = host;
        parts.dwHostNameLength = 256;
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = 4096;
        parts.dwExtraInfoLength = 1; // the query string, kept apart
        if (address.empty() || !WinHttpCrackUrl(address.c_str(), 0, 0, &parts) ||
            (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
            log("stream: cannot open " + addressForLog(url) + ": not an HTTP(S) address");
            return false;
        }
        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        if (secureSoFar && !secure) {
            // Once on HTTPS, always: a plain redirect would let whoever answers
            // it choose what the player is sent.
            log("stream: cannot open " + addressForLog(firstUrl) +
                ": a redirect from HTTPS to HTTP");
            return false;
        }
        secureSoFar = secure;
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        // The query string is not copied but points into `address`, without an end of its own, so
        // its length is needed. The path "/live" and the extra "?id=1" make "/live?id=1".
        if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.empty()) target = L"/";

        // Judged before a byte is sent, and again at each connection WinHTTP
        // makes (the name may resolve otherwise the second time).
        if (s->refuse) {
            const std::string refused = refusedAddress(host, s->refuse);
            if (!refused.empty()) {
                log("stream: cannot open " + addressForLog(url) +
                    ": refused to connect to the local address " + refused);
                return false;
            }
        }

        HINTERNET request = nullptr;
        Context* context = nullptr;
        {
            // The handles are made and stored under the lock: either an abort is seen here, or
            // abort() finds the new handles and closes them.
            std::unique_lock<std::mutex> hold(s->lock);
            if (s->aborted) return false;
            HINTERNET oldRequest = std::exchange(s->request, nullptr);
            HINTERNET oldConnection = std::exchange(s->connection, nullptr);
            // One session serves all the redirects; connection and request are made anew for each.
            if (!s->session) {
                const std::wstring agent = L"Quellbeck/" + wide(QBK_PROGRAM_VERSION);
                s->session =
                    WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
                if (!s->session)
                    s->session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                             WINHTTP_FLAG_ASYNC);
                if (s->session) {
                    // In milliseconds: 10 s each to resolve, connect and send, and 20 s to wait
                    // for data. These bound the waits in await().
                    WinHttpSetTimeouts(s->session, 10000, 10000, 10000, 20000);
                    // Set before the connection and the request are made, because they inherit it
                    // from the session.
                    WinHttpSetStatusCallback(s->session, &onStatus,
                                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                                 WINHTTP_CALLBACK_FLAG_HANDLES |
                                                 WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER,
                                             0);
                }
            }
            if (s->session) s->connection = WinHttpConnect(s->session, host, parts.nPort, 0);
            if (s->connection)
                s->request = WinHttpOpenRequest(s->connection, L"GET", target.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                secure ? WINHTTP_FLAG_SECURE : 0);
            if (s->request) {
                context = new Context{s};
                DWORD_PTR value = reinterpret_cast<DWORD_PTR>(context);
                DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
                // Once this succeeds the handle owns the context, and the closing notice frees it.
                // If it fails, WinHTTP does not know the context and it has to be deleted here.
                if (!WinHttpSetOption(s->request, WINHTTP_OPTION_CONTEXT_VALUE, &value,
                                      sizeof value)) {
                    delete context;
                    context = nullptr;
                }
                WinHttpSetOption(s->request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
                // Judged below, by the program itself, once the request is sent.
                // (A refusal leaves the context to the handle, which frees it
                // as it closes.)
                if (context && secure && !leaveCertificateToUs(s->request)) context = nullptr;
            }
            // Without a context the setup counts as failed, even if a handle exists; that one
            // stays in the shared state until closeAll().
            request = context ? s->request : nullptr;
            hold.unlock();
            // Closed after the unlock, since the close may call onStatus() on this thread, and
            // that may want the lock.
            if (oldRequest) WinHttpCloseHandle(oldRequest);
            if (oldConnection) WinHttpCloseHandle(oldConnection);
        }
        if (!request) {
            log("stream: cannot open " + addressForLog(url) + ": error " +
                std::to_string(GetLastError()));
            return false;
        }

        // The order is begin(), the call, then await(), as for the response below. The header asks
        // the server to mix song titles into the audio; icy-metaint in its answer tells how many
        // bytes lie between them. A length of -1 lets WinHTTP measure the header text.
        const bool sent = begin(*s) &&
                          WinHttpSendRequest(request, L"Icy-MetaData: 1\r\n",
                                             static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                                             reinterpret_cast<DWORD_PTR>(context)) &&
                          await(*s);
        // The certificate can be read from the request once sending is complete, and it is judged
        // before any of the answer is received.
        if (sent && secure) {
            const CertificateRefusal refused =
                checkServerCertificate(request, host, s->extraCas->get());
            if (refused) {
                log("stream: cannot open " + addressForLog(url) + ": " + refused.reason);
                return false;
            }
        }
        // A failed send and a missing answer end in the same place. An abort returns without a log
        // line; otherwise the log tells a refused address from a server that did not answer.
        if (!sent || !begin(*s) || !WinHttpReceiveResponse(request, nullptr) || !await(*s)) {
            std::string refused;
            {
                const std::lock_guard<std::mutex> hold(s->lock);
                if (s->aborted) return false;
                refused = s->refusedIp;
            }
            log("stream: cannot open " + addressForLog(url) +
                (refused.empty() ? ": no answer"
                                 : ": refused to connect to the local address " + refused));
            return false;
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        std::wstring location;
        // A redirect without a Location cannot be followed and is handed to the caller like any
        // other answer.
        if (status >= 300 && status < 400 &&
            queryText(request, WINHTTP_QUERY_LOCATION, nullptr, location)) {
            // `hop` starts at 0, so exactly kMaxRedirects are followed: with a limit of 5 there
            // would be six requests, and a redirect in the sixth answer ends it.
            if (hop >= kMaxRedirects) {
                log("stream: cannot open " + addressForLog(firstUrl) + ": too many redirects");
                return false;
            }
            // A relative Location counts from the address that sent it, not from the first one.
            url = absoluteAddress(utf8(location), url);
            continue;
        }
        Info got;
        got.status = static_cast<int>(status);
        std::wstring value;
        if (queryText(request, WINHTTP_QUERY_CONTENT_TYPE, nullptr, value))
            got.contentType = asciiLower(headerText(value));
        if (queryText(request, WINHTTP_QUERY_CUSTOM, L"icy-name", value))
            got.icyName = headerText(value);
        if (queryText(request, WINHTTP_QUERY_CUSTOM, L"icy-metaint", value)) {
            const std::string text = trimText(headerText(value));
            int n = 0;
            // The whole text has to be one positive number: "16000" gives 16000, while an empty
            // text, "16000x", "-1" or a number too large for an int gives 0.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
            got.metaint = error == std::errc() && end == text.data() + text.size() && n > 0 ? n : 0;
        }
        info = got;
        return true;
    }
}

// Blocks until data arrives and may return less than asked. The end of the stream, a failure and
// an abort all give 0.
std::size_t WinStreamDownload::read(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    HINTERNET request;
    const std::size_t want = std::min(size, kMaxRead);
    {
        const std::lock_guard<std::mutex> hold(s->lock);
        if (s->aborted || !s->request) return 0;
        request = s->request;
        s->done = false;
        // No earlier read can still be writing here: await() leaves a call unfinished only after
        // an abort, and the test above has ruled that out.
        s->buffer.resize(want);
    }
    if (!WinHttpReadData(request, s->buffer.data(), static_cast<DWORD>(want), nullptr) ||
        !await(*s))
        return 0;
    const std::lock_guard<std::mutex> hold(s->lock);
    // The count comes from the callback; the limit keeps the copy within both buffers.
    const std::size_t n = std::min<std::size_t>(s->count, want);
    std::memcpy(buffer, s->buffer.data(), n);
    return n;
}

} // namespace qbk::win
