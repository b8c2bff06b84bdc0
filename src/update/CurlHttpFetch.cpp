#include "update/CurlHttpFetch.h"

#include "res/Paths.h"
#include "update/Version.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

namespace qbk::update {

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    const HttpFetch::Sink* sink = nullptr;
    const HttpFetch::StopAsked* stopAsked = nullptr;
    long status = 0;
    bool sinkStopped = false;
    bool wrongStatus = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t.status == 0) curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.status != 200) {
        t.wrongStatus = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (bytes == 0) return 0;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!(*t.sink)(data, bytes, length > 0 ? static_cast<std::int64_t>(length) : 0)) {
        t.sinkStopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.stopAsked && *t.stopAsked && (*t.stopAsked)()) {
        t.sinkStopped = true;
        return 1;
    }
    return 0;
}

// Adds the extra CA file to the store OpenSSL verifies with, beside the
// system's CAs that libcurl already loaded (CURLOPT_CAINFO would replace them).
CURLcode addExtraCa(CURL*, void* sslContext, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store && X509_STORE_load_file(store, file->c_str()) != 1)
        qbk::log("update: cannot read the certificate file " + *file);
    return CURLE_OK;
}

std::string withReason(const std::string& head, CURLcode code, const char* detail) {
    std::string text = head;
    const std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
    if (!reason.empty()) text += ": " + reason;
    return text;
}

} // namespace

CurlHttpFetch::CurlHttpFetch(std::string extraCaFile, Timeouts timeouts)
    : caFile(std::move(extraCaFile)), limits(timeouts) {}

bool CurlHttpFetch::fetch(const std::string& address, const Sink& sink, std::string& error,
                          const StopAsked& stopAsked) {
    initCurlOnce();
    {
        // Host at most 256 characters, path and query at most 2,048.
        std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), &curl_url_cleanup);
        char* host = nullptr;
        char* path = nullptr;
        char* scheme = nullptr;
        bool ok = url && curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                  curl_url_get(url.get(), CURLUPART_PATH, &path, 0) == CURLUE_OK;
        if (ok) {
            const std::string s = scheme;
            ok = (s == "https" || s == "http") && std::string_view(host).size() <= 256 &&
                 std::string_view(path).size() <= 2048;
        }
        curl_free(host);
        curl_free(path);
        curl_free(scheme);
        if (!ok) {
            error = "bad address";
            return false;
        }
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        error = "session";
        return false;
    }
    Transfer t;
    t.curl = curl.get();
    t.sink = &sink;
    t.stopAsked = &stopAsked;
    char detail[CURL_ERROR_SIZE] = {};
    const std::string agent = "Quellbeck/" + std::string(programVersion());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, "Cache-Control: no-cache"), &curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &addExtraCa);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &caFile);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, limits.stallMs / 1000));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);

    const CURLcode code = curl_easy_perform(c);
    if (t.status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
    if (code == CURLE_OK && t.status == 200) return true;
    if (t.sinkStopped) {
        error = "stopped";
    } else if (t.wrongStatus || (code == CURLE_OK && t.status != 200)) {
        error = "HTTP " + std::to_string(t.status);
    } else if (t.status == 200) {
        // The answer began: the body failed (a cut connection, a stall).
        error = withReason("read, error " + std::to_string(static_cast<int>(code)), code, detail);
    } else {
        error =
            withReason("request, error " + std::to_string(static_cast<int>(code)), code, detail);
    }
    return false;
}

} // namespace qbk::update
