#pragma once
// StreamDownload on WinHTTP: HTTP and HTTPS (the certificate and the host
// name checked by the program itself against the system's store and the extra
// CAs, net/WinCertificates, before the answer is read), "Icy-MetaData: 1" asked for, at most five
// redirects followed by this class itself between HTTP(S) addresses, never
// from HTTPS back to plain HTTP. The only file that sees WinHTTP.
//
// Threads. open() and read() run on the player's worker thread. WinHTTP runs
// asynchronously: every call returns at once and its completion comes to a
// callback on WinHTTP's own threads, which wakes the worker. abort() may come
// from any thread: it closes the handles and wakes the worker, which returns
// at once without waiting for WinHTTP (Wine does not end a blocked receive
// when its handle is closed). Bytes are read into a buffer of the shared
// state, never the caller's, since a read cut short by abort may still finish.

#include "stream/StreamDownload.h"

#include <functional>
#include <memory>
#include <string>

namespace qbk::win {

class WinStreamDownload : public StreamDownload {
public:
    // `refuse`: given each address of the host before the request, and each
    // address WinHTTP then connects to (at every redirect too), true to
    // refuse it; empty to allow every one. Called on WinHTTP's threads too.
    using AddressCheck = std::function<bool(const std::string& ip)>;
    // Trusts, besides the system's store, the CA certificates (PEM) in the
    // file QBK_CA_FILE names, when it is set.
    explicit WinStreamDownload(AddressCheck refuse = {});
    // Trusts the CAs of `extraCaFile` (PEM, a UTF-8 path; "" none) besides
    // the system's store.
    WinStreamDownload(const std::string& extraCaFile, AddressCheck refuse);
    ~WinStreamDownload() override;
    WinStreamDownload(const WinStreamDownload&) = delete;
    WinStreamDownload& operator=(const WinStreamDownload&) = delete;

    bool open(const std::string& url, Info& info) override;
    std::size_t read(char* buffer, std::size_t size) override;
    void abort() override;

    static constexpr int kMaxRedirects = 5;
    static constexpr std::size_t kMaxRead = 1 << 20;

    struct Shared;

private:
    std::shared_ptr<Shared> s;
    bool socketsStarted = false; // for the name lookups of the address check
};

} // namespace qbk::win
