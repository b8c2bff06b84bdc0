#pragma once
// The server certificate check every WinHTTP connection of the program makes
// itself (the game server's WebSocket, stream downloads, the updater): the
// chain must reach the system's trust store, or a CA of the extra CA file,
// and name the host. The system's own check is switched off on the request
// (its refusal may say no more than "secure channel error") and this one
// runs once the request is sent, before a byte of the answer is read, so a
// refusal reads the same whatever the system says, and the same words as on
// Linux.

// windows.h first: the others rely on its types.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <string>

namespace qbk::win {

// The CA certificates of a PEM file, as a memory store. Empty when the path
// is empty or the file gives none (logged with `area`, "online: " or the like).
class ExtraCaStore {
public:
    ExtraCaStore() = default;
    ExtraCaStore(const std::string& pemFile, const char* area);
    ~ExtraCaStore();
    ExtraCaStore(const ExtraCaStore&) = delete;
    ExtraCaStore& operator=(const ExtraCaStore&) = delete;
    HCERTSTORE get() const { return store; }

private:
    HCERTSTORE store = nullptr;
};

// QBK_CA_FILE as UTF-8, "" when unset.
std::string caFileFromEnvironment();

// A refusal: the system error number and the program's words for it ("" when
// the channel itself failed rather than the certificate).
struct CertificateRefusal {
    DWORD error = 0; // 0: accepted
    std::string reason;
    explicit operator bool() const { return error != 0; }
};

// Turns the system's certificate checks off on `request` and lets
// noteSecureFailure collect what the system still reports (the request's
// context value must then be a std::atomic<DWORD>*, or be given to
// noteSecureFailure by the caller's own callback). False when an option is
// refused.
bool leaveCertificateToUs(HINTERNET request);

// After the request was sent: the server's certificate judged against the
// system's store, `extra` (may be null) and `host`.
CertificateRefusal checkServerCertificate(HINTERNET request, const std::wstring& host,
                                          HCERTSTORE extra);

// A send that failed for a secure-channel reason: the system's code with the
// status callback's flags (WINHTTP_CALLBACK_STATUS_FLAG_*; some systems leave
// them out, the code says it then).
bool isSecureFailure(DWORD error);
CertificateRefusal secureRefusal(DWORD error, DWORD flags, const std::wstring& host);

// A WinHTTP status callback that ORs the secure-failure flags into the
// std::atomic<DWORD> its context value points to.
void CALLBACK noteSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length);

} // namespace qbk::win
