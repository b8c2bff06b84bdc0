/*
 * Judges a server's certificate for WinHTTP requests and puts a refusal into words.
 * leaveCertificateToUs() relaxes WinHTTP's own checks, and checkServerCertificate() then builds
 * and checks the chain itself, with the roots of an ExtraCaStore as an addition to the system's.
 * Failures that WinHTTP reports take another way: noteSecureFailure() gathers the flags and
 * secureRefusal() turns such flags, or else the error code, into the same words. In
 * checkServerCertificate() an error of 0 stands for an accepted certificate, so each failed step
 * there has to yield another value.
 */
#include "net/WinCertificates.h"

#include "res/Paths.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace qbk::win {

namespace {

// Asks for the size first and converts second. The length is passed, so no terminator is counted;
// a failed conversion gives an empty string.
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

bool isAddressLiteral(const std::wstring& host) {
    if (host.find(L':') != std::wstring::npos) return true;
    return !host.empty() && host.find_first_not_of(L"0123456789.") == std::wstring::npos;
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

std::string verifyFailed(DWORD error, bool addressLiteral) {
    return "certificate verify failed (" + refusal(error, addressLiteral) + ")";
}

// The refusal a chain's trust status stands for.
DWORD chainError(DWORD problems) {
    // Several bits can be set and the first match wins: an expired certificate under an unknown
    // root (0x01 and 0x20) is reported as expired. Bits not named here end as a signature failure,
    // so the result is never 0.
    if (problems & CERT_TRUST_IS_REVOKED) return static_cast<DWORD>(CRYPT_E_REVOKED);
    if (problems & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
    if (problems & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<DWORD>(CERT_E_WRONG_USAGE);
    if (problems & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
        return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
}

} // namespace

// Copies the certificates of a PEM file into a memory store. store is set only on the last line,
// once at least one was added.
ExtraCaStore::ExtraCaStore(const std::string& file, const char* area) {
    if (file.empty()) return;
    std::ifstream in(std::filesystem::path(widen(file)), std::ios::binary);
    // A file that cannot be opened reads as empty text, so it ends at the same log line as a file
    // without certificates.
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HCERTSTORE made = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!made) return;
    int added = 0;
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
        std::size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        end += kEnd.size();
        const DWORD length = static_cast<DWORD>(end - at);
        DWORD size = 0;
        // The first call only asks for the size of the decoded bytes. A block that fails to decode
        // is skipped and the next is tried.
        if (CryptStringToBinaryA(pem.data() + at, length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                 nullptr, nullptr)) {
            std::string der(size, '\0');
            if (CryptStringToBinaryA(pem.data() + at, length, CRYPT_STRING_BASE64HEADER,
                                     reinterpret_cast<BYTE*>(der.data()), &size, nullptr,
                                     nullptr) &&
                CertAddEncodedCertificateToStore(made, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.data()), size,
                                                 CERT_STORE_ADD_ALWAYS, nullptr))
                ++added;
        }
        at = end;
    }
    if (added == 0) {
        qbk::log(std::string(area) + "cannot read the certificate file " + file);
        CertCloseStore(made, 0);
        return;
    }
    store = made;
}

ExtraCaStore::~ExtraCaStore() {
    if (store) CertCloseStore(store, 0);
}

std::string caFileFromEnvironment() {
    // This size counts the terminator, the second call's does not: for "ca.pem" they are 7 and 6,
    // and resize() cuts off the extra character. A variable set to nothing gives 1 and then 0.
    DWORD size = GetEnvironmentVariableW(L"QBK_CA_FILE", nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(L"QBK_CA_FILE", value.data(), size);
    value.resize(size);
    return narrow(value);
}

// Must be followed by checkServerCertificate() on the same request, as WinHTTP no longer stops at
// an unknown root or a wrong date, name or usage. False means the option was not taken.
bool leaveCertificateToUs(HINTERNET request) {
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    return WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
}

CertificateRefusal checkServerCertificate(HINTERNET request, const std::wstring& host,
                                          HCERTSTORE extra) {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        !certificate) {
        const DWORD error = GetLastError();
        // An error of 0 would read as accepted, hence the substitute.
        return {error ? error : static_cast<DWORD>(CERT_E_CHAINING), "no certificate"};
    }
    // The pool only helps to find the issuers, from what came with the server's certificate and
    // from the extra store. It does not make a root trusted; that is decided below.
    HCERTSTORE pool = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (pool) {
        if (certificate->hCertStore) CertAddStoreToCollection(pool, certificate->hCertStore, 0, 0);
        if (extra) CertAddStoreToCollection(pool, extra, 0, 0);
    }
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    // Asks for a chain that is good for server authentication; otherwise the trust status gets
    // CERT_TRUST_IS_NOT_VALID_FOR_USAGE.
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
        // Equality, not a bit test: 0x20 alone goes on to the search, but 0x21, with an expired
        // certificate too, does not.
        if (problems == CERT_TRUST_IS_UNTRUSTED_ROOT && extra && chain->cChain == 1) {
            // The last element is the root, since a partial chain would have set another bit.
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
        // Only the unknown root is waived; the host name is still compared.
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
    // Success and refusal both come through here, so the chain and the certificate are freed once.
    // Closing the pool does not close extra, which stays with the caller.
    if (chain) CertFreeCertificateChain(chain);
    if (pool) CertCloseStore(pool, 0);
    CertFreeCertificateContext(certificate);
    if (error == 0) return {};
    return {error, verifyFailed(error, isAddressLiteral(host))};
}

bool isSecureFailure(DWORD error) {
    switch (error) {
    // This code, ERROR_WINHTTP_SECURE_CHANNEL_ERROR and ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED name
    // no fault of the certificate, so secureRefusal() gives them no text unless a flag does.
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

CertificateRefusal secureRefusal(DWORD error, DWORD flags, const std::wstring& host) {
    // One reason is chosen even when several flags are set, and the flags come before the code,
    // which may be just ERROR_WINHTTP_SECURE_FAILURE. Unlike in chainError(), an unknown root
    // outranks a wrong date here. The caller gets `error` back unchanged; reason only picks the
    // words.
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
    // Without a reason the channel itself failed, not the certificate.
    return {error, reason ? verifyFailed(reason, isAddressLiteral(host)) : std::string()};
}

// The context must be the address of a std::atomic<DWORD> that outlives the callbacks, which may
// come on a WinHTTP thread. The flags are added with OR, so those of an earlier failure stay until
// the owner clears them.
void CALLBACK noteSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || !context || !info ||
        length < sizeof(DWORD))
        return;
    reinterpret_cast<std::atomic<DWORD>*>(context)->fetch_or(*static_cast<DWORD*>(info));
}

} // namespace qbk::win
