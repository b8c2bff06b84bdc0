#include "net/WinWebSocket.h"

#include "res/Paths.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

// windows.h first: the others rely on its types.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

namespace qbk::win {

namespace {

using Kind = net::Transport::EventKind;

constexpr std::size_t kMaxText = 1048576;
constexpr std::size_t kMaxBinary = 4096;
constexpr USHORT kNormalClosure = 1000;

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            size, nullptr, nullptr);
    return text;
}

std::string caFileFromEnvironment() {
    DWORD size = GetEnvironmentVariableW(L"QBK_CA_FILE", nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(L"QBK_CA_FILE", value.data(), size);
    value.resize(size);
    return narrow(value);
}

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

bool isAddressLiteral(const std::wstring& host) {
    if (host.find(L':') != std::wstring::npos) return true;
    return !host.empty() && host.find_first_not_of(L"0123456789.") == std::wstring::npos;
}

// A memory store with the CA certificates of a PEM file; null when the file
// gives none (logged).
HCERTSTORE loadCaFile(const std::string& file) {
    std::ifstream in(std::filesystem::path(widen(file)), std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store) return nullptr;
    int added = 0;
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at)) {
        std::size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        end += kEnd.size();
        const DWORD length = static_cast<DWORD>(end - at);
        DWORD size = 0;
        if (CryptStringToBinaryA(pem.data() + at, length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                 nullptr, nullptr)) {
            std::string der(size, '\0');
            if (CryptStringToBinaryA(pem.data() + at, length, CRYPT_STRING_BASE64HEADER,
                                     reinterpret_cast<BYTE*>(der.data()), &size, nullptr,
                                     nullptr) &&
                CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.data()), size,
                                                 CERT_STORE_ADD_ALWAYS, nullptr))
                ++added;
        }
        at = end;
    }
    if (added == 0) {
        qbk::log("online: cannot read the certificate file " + file);
        CertCloseStore(store, 0);
        return nullptr;
    }
    return store;
}

// The detail of a refusal, in the same words on every platform.
std::string refusal(DWORD error, bool addressLiteral) {
    switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
    case static_cast<DWORD>(CERT_E_CHAINING):
        return "unable to get local issuer certificate";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        return "certificate signature failure";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return addressLiteral ? "IP address mismatch" : "hostname mismatch";
    case static_cast<DWORD>(CERT_E_EXPIRED):
        return "certificate has expired";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
    case static_cast<DWORD>(CERT_E_REVOKED):
        return "certificate revoked";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        return "unsupported certificate purpose";
    default:
        return "certificate verify failed";
    }
}

// The refusal a chain's trust status stands for.
DWORD chainError(DWORD problems) {
    if (problems & CERT_TRUST_IS_REVOKED) return static_cast<DWORD>(CRYPT_E_REVOKED);
    if (problems & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
    if (problems & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<DWORD>(CERT_E_WRONG_USAGE);
    if (problems & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
        return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
}

// Empty when the server's certificate chains to the system's store or to a
// CA of `extra`, and names `host`; otherwise the Closed text.
std::string checkCertificate(HINTERNET request, const std::wstring& host, HCERTSTORE extra) {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        !certificate)
        return failure("secure connection", GetLastError()) + ": no certificate";
    HCERTSTORE pool = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (pool) {
        if (certificate->hCertStore) CertAddStoreToCollection(pool, certificate->hCertStore, 0, 0);
        if (extra) CertAddStoreToCollection(pool, extra, 0, 0);
    }
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    DWORD error = 0;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, pool, &chainPara, 0, nullptr,
                                 &chain) ||
        !chain || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
        error = GetLastError();
        if (error == 0) error = static_cast<DWORD>(CERT_E_CHAINING);
    } else {
        // A root the system does not know passes only when it is one of ours,
        // and then nothing else may be wrong with the chain. The chain's own
        // verdict counts even where the SSL policy below would let it pass.
        const DWORD problems = chain->TrustStatus.dwErrorStatus;
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        bool ourRoot = false;
        if (problems == CERT_TRUST_IS_UNTRUSTED_ROOT && extra && chain->cChain == 1) {
            PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
            PCCERT_CONTEXT found = CertFindCertificateInStore(extra, X509_ASN_ENCODING, 0,
                                                              CERT_FIND_EXISTING, root, nullptr);
            if (found) {
                ourRoot = true;
                CertFreeCertificateContext(found);
            }
        }
        std::wstring name = host;
        HTTPSPolicyCallbackData ssl{};
        ssl.cbStruct = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = ourRoot ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
        ssl.pwszServerName = name.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.dwFlags = ourRoot ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
            error = GetLastError() ? GetLastError() : static_cast<DWORD>(CERT_E_CHAINING);
        else
            error = status.dwError;
        if (error == 0 && problems != 0 && !ourRoot) error = chainError(problems);
    }
    if (chain) CertFreeCertificateChain(chain);
    if (pool) CertCloseStore(pool, 0);
    CertFreeCertificateContext(certificate);
    if (error == 0) return {};
    return failure("secure connection", error) + ": certificate verify failed (" +
           refusal(error, isAddressLiteral(host)) + ")";
}

bool isSecureFailure(DWORD error) {
    switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
        return true;
    default:
        return false;
    }
}

// The system's refusal of a certificate, in the program's words; `flags` are
// the status callback's, which some systems leave out (the code says it then).
std::string secureRefusal(DWORD error, DWORD flags, bool addressLiteral) {
    DWORD reason = 0;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)
        reason = static_cast<DWORD>(CRYPT_E_REVOKED);
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
        reason = static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
        reason = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
        reason = static_cast<DWORD>(CERT_E_EXPIRED);
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE)
        reason = static_cast<DWORD>(CERT_E_WRONG_USAGE);
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT)
        reason = static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
    else if (error == ERROR_WINHTTP_SECURE_INVALID_CA)
        reason = static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    else if (error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID)
        reason = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    else if (error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID)
        reason = static_cast<DWORD>(CERT_E_EXPIRED);
    else if (error == ERROR_WINHTTP_SECURE_CERT_REVOKED)
        reason = static_cast<DWORD>(CRYPT_E_REVOKED);
    else if (error == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE)
        reason = static_cast<DWORD>(CERT_E_WRONG_USAGE);
    else if (error == ERROR_WINHTTP_SECURE_INVALID_CERT)
        reason = static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
    std::string text = failure("secure connection", error);
    if (reason == 0) return text; // the channel itself failed, not the certificate
    return text + ": certificate verify failed (" + refusal(reason, addressLiteral) + ")";
}

void CALLBACK noteSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || !context || !info ||
        length < sizeof(DWORD))
        return;
    reinterpret_cast<std::atomic<DWORD>*>(context)->fetch_or(*static_cast<DWORD*>(info));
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
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security))
        return fail("request", GetLastError());
    WinHttpSetStatusCallback(handle, noteSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
        return fail("upgrade option", GetLastError());

    if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            reinterpret_cast<DWORD_PTR>(&secureFailure))) {
        const DWORD error = GetLastError();
        if (isSecureFailure(error)) {
            if (!finished())
                end(secureRefusal(error, secureFailure.load(), isAddressLiteral(host)));
            return false;
        }
        if (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
            error == ERROR_WINHTTP_TIMEOUT)
            return fail("connect", error);
        return fail("send request", error);
    }
    if (finished()) return false;
    {
        HCERTSTORE extra = caFile.empty() ? nullptr : loadCaFile(caFile);
        std::string refused = checkCertificate(handle, host, extra);
        if (extra) CertCloseStore(extra, 0);
        if (!refused.empty()) {
            if (!finished()) end(std::move(refused));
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
