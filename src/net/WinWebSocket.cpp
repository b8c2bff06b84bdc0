#include "net/WinWebSocket.h"

#include "net/WinCertificates.h"

#include "res/Paths.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

// windows.h first: the others rely on its types.
#include <windows.h>

#include <winhttp.h>

namespace qbk::win {

namespace {

using Kind = net::Transport::EventKind;

constexpr std::size_t kMaxText = 1048576;
constexpr std::size_t kMaxBinary = 4096;
constexpr USHORT kNormalClosure = 1000;

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            size);
    return wide;
}

std::string failure(const char* step, unsigned long code) {
    return std::string(step) + ", error " + std::to_string(code);
}

std::string refusedText(const CertificateRefusal& refused) {
    std::string text = failure("secure connection", refused.error);
    if (!refused.reason.empty()) text += ": " + refused.reason;
    return text;
}

} // namespace

// One connection, from the session to the end. Its two threads hold it; the
// owner lets go of it in close(), after which nothing reaches the owner.
struct WinWebSocket::Connection {
    Connection(WinWebSocket& owner, const std::string& host, std::uint16_t port,
               const std::string& path)
        : owner(&owner), caFile(owner.caFile), timeouts(owner.timeouts), host(widen(host)),
          port(port), path(widen(path.empty() ? std::string("/") : path)) {}

    // Receive thread: the steps, then the receive loop.
    void run();
    // Send thread: writes queued messages until the connection ends; after
    // close() it says goodbye with a close frame and closes the handles.
    void sendLoop();
    // Any thread.
    void write(std::string_view bytes, bool asText);
    // Window thread, from close(): waits at most `farewell` for queued
    // messages to go, then lets go of the owner.
    void letGo(std::chrono::milliseconds farewell);

    bool connectSteps();
    void receiveLoop();
    // Under the handle lock: false, with the handle closed, once the handles
    // are closed for good.
    bool store(HINTERNET& slot, HINTERNET handle);
    // The WebSocket handle for one call, null once it is closing; every
    // acquire is paired with a release. The handle is closed only when no
    // call uses it: a closed handle's number may be handed to the next
    // connection, which a call still to start would then reach.
    HINTERNET acquireSocket();
    void releaseSocket();
    struct SocketUse {
        explicit SocketUse(Connection& c) : connection(c), handle(c.acquireSocket()) {}
        ~SocketUse() {
            if (handle) connection.releaseSocket();
        }
        SocketUse(const SocketUse&) = delete;
        SocketUse& operator=(const SocketUse&) = delete;
        Connection& connection;
        const HINTERNET handle;
    };
    // Closes the WebSocket, request, connection and session handles, in that
    // order; later stores close their handle at once.
    void closeHandles();
    // Queues an event unless the owner let go; false when the queue is full.
    bool post(Kind kind, std::string text);
    // Posts Closed with `text` once and closes the handles.
    void end(std::string text);
    // Ends without a word (the queue said why, or the owner let go).
    void stop();
    bool finished();

    std::recursive_mutex ownerLock; // a binary receiver may send, and a send may end
    WinWebSocket* owner;            // null once close() let go

    const std::string caFile;
    const Timeouts timeouts;
    const std::wstring host;
    const std::uint16_t port;
    const std::wstring path;

    std::mutex handleLock;
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    HINTERNET socket = nullptr;
    int socketUsers = 0;
    bool handlesClosed = false;
    bool stepping = true; // the receive thread runs the connection's steps

    // Shared with sending threads.
    struct Message {
        std::string bytes;
        bool text = true;
    };
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;     // Opened posted and not ended: sends go out
    bool ended = false;    // Closed posted, or stopped: nothing more is
    bool released = false; // the owner let go
    bool writing = false;  // the send thread is inside a send
    bool sendFailed = false;
    std::deque<Message> outbox;
    std::size_t outboxBytes = 0;

    // Receive thread only.
    // What the system found wrong with the certificate, as its status
    // callback reports it (WINHTTP_CALLBACK_STATUS_FLAG_*).
    std::atomic<DWORD> secureFailure{0};
    std::array<char, 4096> buffer{};
    std::string text;
    std::string binary;
    bool binaryTooLong = false;
};

bool WinWebSocket::Connection::post(Kind kind, std::string text) {
    std::lock_guard guard(ownerLock);
    if (!owner) return true;
    return owner->post(kind, std::move(text));
}

bool WinWebSocket::Connection::finished() {
    std::lock_guard guard(lock);
    return ended || released;
}

void WinWebSocket::Connection::end(std::string reason) {
    {
        std::lock_guard guard(lock);
        if (ended) return;
        ended = true;
        open = false;
        outbox.clear();
        outboxBytes = 0;
    }
    changed.notify_all();
    post(Kind::Closed, std::move(reason));
    closeHandles();
}

void WinWebSocket::Connection::stop() {
    {
        std::lock_guard guard(lock);
        ended = true;
        open = false;
        outbox.clear();
        outboxBytes = 0;
    }
    changed.notify_all();
    closeHandles();
}

bool WinWebSocket::Connection::store(HINTERNET& slot, HINTERNET handle) {
    std::lock_guard guard(handleLock);
    if (handlesClosed) {
        WinHttpCloseHandle(handle);
        return false;
    }
    slot = handle;
    return true;
}

HINTERNET WinWebSocket::Connection::acquireSocket() {
    std::lock_guard guard(handleLock);
    if (!socket || handlesClosed) return nullptr;
    ++socketUsers;
    return socket;
}

void WinWebSocket::Connection::releaseSocket() {
    std::lock_guard guard(handleLock);
    if (--socketUsers == 0 && handlesClosed && socket) {
        WinHttpCloseHandle(socket);
        socket = nullptr;
    }
}

void WinWebSocket::Connection::closeHandles() {
    std::lock_guard guard(handleLock);
    handlesClosed = true;
    if (socket && socketUsers == 0) {
        WinHttpCloseHandle(socket);
        socket = nullptr;
    }
    // The steps use these without the lock: the receive thread closes them
    // itself once its steps are over.
    if (stepping) return;
    for (HINTERNET* slot : {&request, &connection, &session}) {
        if (*slot) WinHttpCloseHandle(*slot);
        *slot = nullptr;
    }
}

void WinWebSocket::Connection::run() {
    const bool opened = connectSteps();
    {
        std::lock_guard guard(handleLock);
        stepping = false;
    }
    if (opened) receiveLoop();
    stop();
}

bool WinWebSocket::Connection::connectSteps() {
    // Each failing step ends the connection with its name and the code.
    auto fail = [this](const char* step, DWORD error) {
        if (!finished()) end(failure(step, error));
        return false;
    };
    HINTERNET handle = WinHttpOpen(widen(kUserAgent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!handle && GetLastError() == ERROR_INVALID_PARAMETER) // before Windows 8.1
        handle = WinHttpOpen(widen(kUserAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!handle) return fail("session", GetLastError());
    if (!store(session, handle)) return false;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        // Systems without TLS 1.3 refuse the flag; 1.2 is the floor either way.
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!WinHttpSetOption(handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                              sizeof protocols))
            return fail("session", GetLastError());
    }
    if (!WinHttpSetTimeouts(handle, static_cast<int>(timeouts.resolve.count()),
                            static_cast<int>(timeouts.connect.count()),
                            static_cast<int>(timeouts.send.count()),
                            static_cast<int>(timeouts.receive.count())))
        return fail("session", GetLastError());

    handle = WinHttpConnect(handle, host.c_str(), port, 0);
    if (!handle) return fail("connect", GetLastError());
    if (!store(connection, handle)) return false;

    handle = WinHttpOpenRequest(handle, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!handle) return fail("request", GetLastError());
    if (!store(request, handle)) return false;
    // The certificate is checked by the program itself, below: a system that
    // refuses it may say no more than "secure channel error". The check
    // comes before a byte of the answer is read; the request sent before it
    // carries no more than the path, and nothing of ours follows it until
    // the check has passed.
    if (!leaveCertificateToUs(handle)) return fail("request", GetLastError());
    WinHttpSetStatusCallback(handle, noteSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
        return fail("upgrade option", GetLastError());

    if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            reinterpret_cast<DWORD_PTR>(&secureFailure))) {
        const DWORD error = GetLastError();
        if (isSecureFailure(error)) {
            if (!finished()) end(refusedText(secureRefusal(error, secureFailure.load(), host)));
            return false;
        }
        if (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
            error == ERROR_WINHTTP_TIMEOUT)
            return fail("connect", error);
        return fail("send request", error);
    }
    if (finished()) return false;
    {
        const ExtraCaStore extra(caFile, "online: ");
        const CertificateRefusal refused = checkServerCertificate(handle, host, extra.get());
        if (refused) {
            if (!finished()) end(refusedText(refused));
            return false;
        }
    }
    if (!WinHttpReceiveResponse(handle, nullptr)) return fail("response", GetLastError());
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail("response", GetLastError());
    if (status != 101) {
        if (!finished()) end("HTTP status " + std::to_string(status));
        return false;
    }
    HINTERNET upgraded = WinHttpWebSocketCompleteUpgrade(handle, 0);
    if (!upgraded) return fail("complete upgrade", GetLastError());
    if (!store(socket, upgraded)) return false;
    {
        std::lock_guard guard(handleLock);
        if (request) WinHttpCloseHandle(request);
        request = nullptr;
    }
    {
        std::lock_guard guard(lock);
        if (ended || released) return false;
        open = true;
    }
    return post(Kind::Opened, {});
}

void WinWebSocket::Connection::receiveLoop() {
    for (;;) {
        SocketUse use(*this);
        HINTERNET ws = use.handle;
        if (!ws) return;
        DWORD bytes = 0;
        WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
        const DWORD error = WinHttpWebSocketReceive(
            ws, buffer.data(), static_cast<DWORD>(buffer.size()), &bytes, &type);
        if (finished()) return;
        if (error != NO_ERROR) return end(failure("receive", error));
        switch (type) {
        case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE:
        case WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE:
            if (text.size() + bytes > kMaxText) return end("message too long");
            text.append(buffer.data(), bytes);
            if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
                bool queued = post(Kind::Message, text);
                text.clear();
                if (!queued) return; // the queue already says why
            }
            break;
        case WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE:
        case WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE:
            // Only the first 4096 bytes are kept: a longer message is dropped.
            if (!binaryTooLong && binary.size() + bytes > kMaxBinary) {
                binaryTooLong = true;
                binary.clear();
            }
            if (!binaryTooLong) binary.append(buffer.data(), bytes);
            if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
                if (!binaryTooLong) {
                    std::lock_guard guard(ownerLock);
                    if (owner) owner->deliverBinary(binary);
                }
                binary.clear();
                binaryTooLong = false;
            }
            break;
        case WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE: {
            {
                std::lock_guard guard(lock);
                open = false;
            }
            post(Kind::Closed, "closed by the server");
            {
                std::lock_guard guard(lock);
                ended = true;
                outbox.clear();
                outboxBytes = 0;
            }
            changed.notify_all();
            // Our half of the closing handshake; the server waits for it.
            WinHttpWebSocketShutdown(ws, kNormalClosure, nullptr, 0);
            return;
        }
        default:
            break;
        }
    }
}

void WinWebSocket::Connection::write(std::string_view bytes, bool asText) {
    {
        std::lock_guard guard(lock);
        if (!open) return;
        if (outbox.size() < kMaxQueuedEvents && outboxBytes + bytes.size() <= kMaxQueuedBytes) {
            outbox.push_back({std::string(bytes), asText});
            outboxBytes += bytes.size();
            changed.notify_all();
            return;
        }
        // The peer takes nothing and we keep writing: no later message could
        // follow in order, so the connection ends.
        sendFailed = true;
    }
    qbk::log(
        std::string(asText ? "online: send failed, error " : "online: voice send failed, error ") +
        std::to_string(WSAENOBUFS));
    end(failure("send", WSAENOBUFS));
}

void WinWebSocket::Connection::sendLoop() {
    for (;;) {
        Message message;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [this] { return ended || released || !outbox.empty(); });
            if (ended) return;
            if (outbox.empty()) break; // released, every farewell written
            message = std::move(outbox.front());
            outbox.pop_front();
            outboxBytes -= message.bytes.size();
            writing = true;
        }
        SocketUse use(*this);
        HINTERNET ws = use.handle;
        const DWORD error = ws ? WinHttpWebSocketSend(
                                     ws,
                                     message.text ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE
                                                  : WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE,
                                     message.bytes.data(), static_cast<DWORD>(message.bytes.size()))
                               : static_cast<DWORD>(ERROR_INVALID_HANDLE);
        bool first = false;
        bool quiet = false;
        {
            std::lock_guard guard(lock);
            writing = false;
            quiet = ended || released;
            if (error != NO_ERROR && !quiet) {
                first = !sendFailed;
                sendFailed = true;
                outbox.clear();
                outboxBytes = 0;
            }
        }
        changed.notify_all();
        if (error == NO_ERROR || quiet) continue;
        if (first)
            qbk::log(std::string(message.text ? "online: send failed, error "
                                              : "online: voice send failed, error ") +
                     std::to_string(error));
        // A peer that takes nothing ends the connection here; any other
        // failure shows on the receiving side too, which names it.
        if (error == ERROR_WINHTTP_TIMEOUT) end(failure("send", error));
    }
    // close(): the server hears that we leave, which also ends a receive
    // that closing the handle would not.
    {
        SocketUse use(*this);
        if (use.handle) WinHttpWebSocketShutdown(use.handle, kNormalClosure, nullptr, 0);
    }
    closeHandles();
}

void WinWebSocket::Connection::letGo(std::chrono::milliseconds farewell) {
    bool stuck = false;
    {
        std::unique_lock guard(lock);
        changed.wait_for(guard, farewell, [this] { return ended || (outbox.empty() && !writing); });
        stuck = writing;
        outbox.clear();
        outboxBytes = 0;
        open = false;
        released = true;
    }
    changed.notify_all();
    {
        // Waits for an event or a binary receiver under way.
        std::lock_guard guard(ownerLock);
        owner = nullptr;
    }
    // A send the peer does not take is cut off now.
    if (stuck) closeHandles();
}

WinWebSocket::WinWebSocket() : WinWebSocket(caFileFromEnvironment()) {}

WinWebSocket::WinWebSocket(std::string extraCaFile)
    : WinWebSocket(std::move(extraCaFile), Timeouts{}) {}

WinWebSocket::WinWebSocket(std::string extraCaFile, Timeouts timeouts)
    : caFile(std::move(extraCaFile)), timeouts(timeouts) {}

WinWebSocket::~WinWebSocket() {
    close();
}

void WinWebSocket::connect(const std::string& host, std::uint16_t port, const std::string& path) {
    close();
    auto fresh = std::make_shared<Connection>(*this, host, port, path);
    try {
        std::thread([fresh] { fresh->sendLoop(); }).detach();
        std::thread([fresh] { fresh->run(); }).detach();
    } catch (const std::system_error& error) {
        post(EventKind::Closed,
             failure("connect", static_cast<unsigned long>(error.code().value())));
        fresh->stop();
        return;
    }
    std::lock_guard guard(connectionLock);
    connection = std::move(fresh);
}

void WinWebSocket::send(const std::string& text) {
    transmit(text, true);
}

void WinWebSocket::sendBinary(std::string_view bytes) {
    transmit(bytes, false);
}

void WinWebSocket::transmit(std::string_view bytes, bool asText) {
    std::shared_ptr<Connection> current;
    {
        std::lock_guard guard(connectionLock);
        current = connection;
    }
    if (current) current->write(bytes, asText);
}

void WinWebSocket::close() {
    std::shared_ptr<Connection> old;
    {
        std::lock_guard guard(connectionLock);
        old = std::move(connection);
    }
    if (old) old->letGo(timeouts.farewell);
    discardEvents();
}

} // namespace qbk::win
