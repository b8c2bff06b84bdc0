/*
 * Turns a CurlSetup into a configured libcurl easy handle and runs it. The constructor checks the
 * address, then sets every option on the handle; if it returns early the handle stays null,
 * error() holds the reason, and the later calls answer with their defaults. Several options hand
 * libcurl pointers into the CurlTransfer itself (the CA path, the error buffer, the object for the
 * progress callback), so the object must outlive all use of its handle. A stop travels the other
 * way: libcurl calls back, the stop function is asked, and stopSeen records the answer.
 */
#include "net/CurlSetup.h"

#include "res/Paths.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace qbk::net {

std::string userAgent() {
    return "Quellbeck/" QBK_PROGRAM_VERSION;
}

std::string extraCaFromEnvironment() {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* file = std::getenv("QBK_CA_FILE");
    return file ? file : "";
}

// A friend of CurlTransfer, so that these static functions, which libcurl can call through plain
// pointers, reach its private setup and stopSeen.
struct CurlCallbacks {
    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& t = *static_cast<CurlTransfer*>(user);
        if (t.setup.stopAsked && t.setup.stopAsked()) {
            // A return other than 0 makes libcurl end the transfer; the flag lets stopped() tell
            // this from a network failure.
            t.stopSeen = true;
            return 1;
        }
        return 0;
    }

    // Adds the extra CA file to the store OpenSSL verifies with, beside the
    // system's CAs that libcurl already loaded (CURLOPT_CAINFO would replace them).
    static CURLcode addExtraCa(CURL*, void* sslContext, void* user) {
        const auto* file = static_cast<const std::string*>(user);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        // A file that cannot be loaded is only logged. The handshake goes on with the system's
        // CAs, so a server that needs the extra one then fails verification.
        if (store && X509_STORE_load_file(store, file->c_str()) != 1)
            qbk::log("net: cannot read the certificate file " + *file);
        return CURLE_OK;
    }
};

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// The address's scheme when it splits and its host and path are within the
// lengths a request may carry; "" otherwise.
std::string schemeOf(const std::string& address) {
    std::string result;
    CURLU* url = curl_url();
    char* host = nullptr;
    char* path = nullptr;
    char* scheme = nullptr;
    // With flags 0 the address must carry a scheme: "example.org/x" does not parse and gives "".
    // The lengths are read last, once host and path are known to be set.
    if (url && curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PATH, &path, 0) == CURLUE_OK &&
        std::string_view(host).size() <= 256 && std::string_view(path).size() <= 2048)
        result = scheme;
    // Pointers a failed step never filled are still null, which these clean-up calls accept.
    curl_free(host);
    curl_free(path);
    curl_free(scheme);
    curl_url_cleanup(url);
    return result;
}

} // namespace

CurlTransfer::CurlTransfer(const std::string& address_, CurlSetup setup_)
    : setup(std::move(setup_)), address(address_), agent(userAgent()) {
    initCurlOnce();
    const std::string scheme = schemeOf(address);
    // The empty scheme of an unusable address fails both tests, so it ends here as well.
    if (scheme != "https" && !(scheme == "http" && setup.allowPlainHttp)) {
        why = "bad address";
        return;
    }
    easy = curl_easy_init();
    if (!easy) {
        why = "session";
        return;
    }
    curl_slist* list = nullptr;
    for (const auto& header : setup.headers)
        list = curl_slist_append(list, header.c_str());
    // libcurl keeps the list's pointer, not a copy, so the list is held until the destructor.
    headerList = list;

    CURL* c = easy;
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    // Once on HTTPS, always: a plain redirect would let whoever answers it
    // choose what we receive.
    const char* schemes = scheme == "https" ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    // A count of 0 or less turns redirects off here; passed on alone, -1 would mean no limit to
    // libcurl.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, setup.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, setup.maxRedirects);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate name the host asked for.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // This sets the lowest version accepted; TLS 1.3 can still be negotiated.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!setup.extraCaFile.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &CurlCallbacks::addExtraCa);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &setup.extraCaFile);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, setup.connectMs);
    // libcurl takes 0 as "no check", so both values are held at 1 or more and a stall always ends
    // the transfer. With the defaults that is under 1 byte a second for 30 seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, setup.lowSpeedBytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, setup.lowSpeedSeconds));
    if (setup.maxBytes > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(setup.maxBytes));
    // Keeps libcurl from using signals for its time-outs, which would not do in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Clean-up leaves a name lookup still running to end on its own instead
    // of joining libcurl's resolver thread, which waits out getaddrinfo.
    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, setup.bufferBytes);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detailBuffer);
    if (setup.stopAsked) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
        // Progress calls are off by default; without this the stop function would never be asked.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
}

CurlTransfer::~CurlTransfer() {
    // The handle goes first, since it still refers to the header list freed next.
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(static_cast<curl_slist*>(headerList));
}

int CurlTransfer::perform() {
    if (!easy) return CURLE_FAILED_INIT;
    return curl_easy_perform(easy);
}

long CurlTransfer::status() const {
    long code = 0;
    if (easy) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::int64_t CurlTransfer::contentLength() const {
    curl_off_t length = -1;
    if (easy) curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
}

} // namespace qbk::net
