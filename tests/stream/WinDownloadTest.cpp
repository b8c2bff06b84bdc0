// The WinHTTP download under Wine against a real Icecast2 fed by ffmpeg and a
// redirect server, both Linux programs that the test setup started; and
// against a server of the test's own that answers nothing, or only headers.

// Winsock before anything that may bring windows.h in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "stream/WinStreamDownload.h"

#include <gtest/gtest.h>

#include <wincrypt.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qbk {
namespace {

using namespace std::chrono_literals;

struct Ports {
    int icecast = 0;
    int redirect = 0;
    int secure = 0;
    int stranger = 0; // HTTPS with a certificate nobody vouches for
};

Ports fixturePorts() {
    Ports p;
    std::ifstream in(std::string(QBK_WIN_ICECAST) + "/ports");
    in >> p.icecast >> p.redirect >> p.secure >> p.stranger;
    return p;
}

// The HTTPS server's own CA in the user's root store for the life of the
// object, and out of it again after.
class TrustedTestCa {
public:
    TrustedTestCa() {
        std::ifstream in(std::string(QBK_WIN_ICECAST) + "/ca.pem");
        const std::string pem((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        DWORD size = 0;
        if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr,
                                                 &size, nullptr, nullptr))
            return;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                  nullptr, nullptr))
            return;
        store =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        // Committed at once: Wine's chain engine reads the registry, not the
        // open store.
        if (store && CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, &added))
            CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    ~TrustedTestCa() {
        // Gone from the registry too, for the tests that run later in this prefix.
        if (added && CertDeleteCertificateFromStore(added)) // frees it too
            CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        if (store) CertCloseStore(store, 0);
    }
    TrustedTestCa(const TrustedTestCa&) = delete;
    TrustedTestCa& operator=(const TrustedTestCa&) = delete;
    bool ok() const { return added != nullptr; }

private:
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT added = nullptr;
};

std::string at(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Reads exactly `size` bytes, or fewer at the end of the body.
std::string readExactly(win::WinStreamDownload& d, std::size_t size) {
    std::string out;
    char buffer[4096];
    while (out.size() < size) {
        const std::size_t want = std::min(sizeof buffer, size - out.size());
        const std::size_t n = d.read(buffer, want);
        if (n == 0) break;
        EXPECT_LE(n, want);
        out.append(buffer, n);
    }
    return out;
}

TEST(WinStreamDownload, IcecastStationTypeAndInBandTitle) {
    const Ports ports = fixturePorts();
    ASSERT_NE(ports.icecast, 0) << "no Icecast from the test setup";
    win::WinStreamDownload d;
    StreamDownload::Info info;
    ASSERT_TRUE(d.open(at(ports.icecast, "/mp3"), info));
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.contentType, "audio/mpeg");
    EXPECT_EQ(info.icyName, "Wine Radio");
    ASSERT_EQ(info.metaint, 16000);
    // The audio up to the first metadata block, then the block with the title.
    const std::string audio = readExactly(d, 16000);
    ASSERT_EQ(audio.size(), 16000u);
    const std::string length = readExactly(d, 1);
    ASSERT_EQ(length.size(), 1u);
    const std::string meta = readExactly(d, static_cast<unsigned char>(length[0]) * 16u);
    EXPECT_NE(meta.find("StreamTitle='Wine Song';"), std::string::npos) << meta;
}

TEST(WinStreamDownload, RedirectsStatusesAndRefusals) {
    const Ports ports = fixturePorts();
    ASSERT_NE(ports.redirect, 0) << "no redirect server from the test setup";
    struct Case {
        std::string url;
        bool opens;
        int status;
        const char* icyName;
    };
    const std::vector<Case> cases = {
        {at(ports.redirect, "/to-mp3"), true, 200, "Wine Radio"},
        {at(ports.redirect, "/relative"), true, 200, "Wine Radio"},
        // The query string reaches the server: only /query?keep=1 redirects.
        {at(ports.redirect, "/query?keep=1"), true, 200, "Wine Radio"},
        {at(ports.redirect, "/query"), true, 404, ""},
        {at(ports.icecast, "/none"), true, 404, ""},
        {at(ports.redirect, "/loop"), false, 0, ""},
        {at(ports.redirect, "/to-file"), false, 0, ""},
        {"ftp://127.0.0.1/x", false, 0, ""},
        {"not an address", false, 0, ""},
        {"http://127.0.0.1:1/", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        win::WinStreamDownload d;
        StreamDownload::Info info;
        EXPECT_EQ(d.open(c.url, info), c.opens);
        if (!c.opens) continue;
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.icyName, c.icyName);
    }
    // Every address is judged, after a redirect too: before the request,
    // and at the connection itself, should the name lead elsewhere by then
    // (the second check passes the first look and refuses the next).
    for (const std::string& url : {at(ports.icecast, "/mp3"), at(ports.redirect, "/to-mp3")}) {
        for (const bool firstLookPasses : {false, true}) {
            SCOPED_TRACE(url + (firstLookPasses ? ", refused at the connection" : ""));
            auto looks = std::make_shared<std::atomic<int>>(0);
            win::WinStreamDownload d([looks, firstLookPasses](const std::string& ip) {
                return ip == "127.0.0.1" && (!firstLookPasses || ++*looks > 1);
            });
            StreamDownload::Info info;
            EXPECT_FALSE(d.open(url, info));
            char byte;
            EXPECT_EQ(d.read(&byte, 1), 0u);
        }
    }
}

// HTTPS with the certificate checked; once on HTTPS, a redirect stays there.
// The server is reached by name: Wine matches a host only against the
// certificate's DNS names, not its IP addresses.
TEST(WinStreamDownload, HttpsCheckedAndNeverBackToPlain) {
    const Ports ports = fixturePorts();
    ASSERT_NE(ports.secure, 0) << "no HTTPS server from the test setup";
    const TrustedTestCa ca;
    ASSERT_TRUE(ca.ok());
    const std::string secure = "https://localhost:" + std::to_string(ports.secure);
    struct Case {
        std::string url;
        bool opens;
        int status;
    };
    const std::vector<Case> cases = {
        {secure + "/", true, 200},
        {secure + "/to-secure", true, 200},
        {secure + "/missing", true, 404},
        {secure + "/to-plain", false, 0},
        {"https://localhost:" + std::to_string(ports.stranger) + "/", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        win::WinStreamDownload d;
        StreamDownload::Info info;
        ASSERT_EQ(d.open(c.url, info), c.opens);
        if (!c.opens) continue;
        EXPECT_EQ(info.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(info.contentType, "text/plain");
            EXPECT_EQ(readExactly(d, 100), "secure body");
        }
    }
}

// The CAs of an extra file (QBK_CA_FILE's, or the one given) are trusted
// beside the system's store, and only for what they signed: the HTTPS
// server's CA is not in the user's store here.
TEST(WinStreamDownload, AnExtraCaFileIsTrustedBesideTheSystemStore) {
    const Ports ports = fixturePorts();
    ASSERT_NE(ports.secure, 0) << "no HTTPS server from the test setup";
    const std::string caFile = "Z:" + std::string(QBK_WIN_ICECAST) + "/ca.pem";
    const std::string secure = "https://localhost:" + std::to_string(ports.secure) + "/";
    const std::string stranger = "https://localhost:" + std::to_string(ports.stranger) + "/";
    struct Case {
        std::string caFile;
        std::string url;
        bool opens;
    };
    const std::vector<Case> cases = {
        {caFile, secure, true},
        {"", secure, false},
        {caFile, stranger, false},
        {"Z:/nonexistent/ca.pem", secure, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caFile + " " + c.url);
        win::WinStreamDownload d(c.caFile, {});
        StreamDownload::Info info;
        ASSERT_EQ(d.open(c.url, info), c.opens);
        if (c.opens) {
            EXPECT_EQ(readExactly(d, 100), "secure body");
        }
    }
    // The program's own construction: the file QBK_CA_FILE names.
    ASSERT_TRUE(SetEnvironmentVariableW(L"QBK_CA_FILE",
                                        std::wstring(caFile.begin(), caFile.end()).c_str()));
    {
        win::WinStreamDownload d;
        StreamDownload::Info info;
        EXPECT_TRUE(d.open(secure, info));
        EXPECT_EQ(readExactly(d, 100), "secure body");
    }
    SetEnvironmentVariableW(L"QBK_CA_FILE", nullptr);
}

// A server of the test's own on loopback: it takes every connection and
// answers nothing, or only `headers` and then nothing more.
class QuietServer {
public:
    explicit QuietServer(std::string headers = {}) : answer(std::move(headers)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        worker = std::thread([this] {
            for (;;) {
                SOCKET c = accept(listener, nullptr, nullptr);
                if (c == INVALID_SOCKET) return;
                clients.push_back(c);
                if (!answer.empty()) {
                    char request[4096];
                    recv(c, request, sizeof request, 0);
                    send(c, answer.data(), static_cast<int>(answer.size()), 0);
                }
            }
        });
    }
    ~QuietServer() {
        closesocket(listener);
        worker.join();
        for (SOCKET c : clients)
            closesocket(c);
        WSACleanup();
    }
    int port = 0;

private:
    std::string answer;
    SOCKET listener = INVALID_SOCKET;
    std::vector<SOCKET> clients;
    std::thread worker;
};

// abort() ends a blocked open or read at once, not at the 20 s receive
// time-out; the wait below is half of that, and far more than enough.
TEST(WinStreamDownload, AbortEndsABlockedOpenOrReadAtOnce) {
    {
        QuietServer silent;
        win::WinStreamDownload d;
        auto opened = std::async(std::launch::async, [&] {
            StreamDownload::Info info;
            return d.open(at(silent.port, "/"), info);
        });
        std::this_thread::sleep_for(300ms);
        d.abort();
        ASSERT_EQ(opened.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(opened.get());
        StreamDownload::Info info;
        EXPECT_FALSE(d.open(at(silent.port, "/"), info));
    }
    {
        QuietServer headersOnly("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
        win::WinStreamDownload d;
        StreamDownload::Info info;
        ASSERT_TRUE(d.open(at(headersOnly.port, "/"), info));
        EXPECT_EQ(info.status, 200);
        EXPECT_EQ(info.metaint, 0);
        auto read = std::async(std::launch::async, [&] {
            char buffer[4096];
            return d.read(buffer, sizeof buffer);
        });
        std::this_thread::sleep_for(300ms);
        d.abort();
        ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(read.get(), 0u);
        char byte;
        EXPECT_EQ(d.read(&byte, 1), 0u);
    }
}

// Wine's WinHTTP reads header bytes as UTF-8 and replaces the others, so a
// station name in Windows-1252 is whole only on Windows.
bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// What old servers send: a SHOUTcast status line, a station name in
// Windows-1252 or UTF-8, a metadata interval that is no positive number.
TEST(WinStreamDownload, OldServersAndOddHeaders) {
    struct Case {
        std::string answer;
        int status;
        std::string contentType;
        std::string icyName;
        int metaint;
    };
    const std::vector<Case> cases = {
        {"ICY 200 OK\r\nicy-name: Caf\xE9 Radio\r\nicy-metaint: 8192\r\n"
         "Content-Type: Audio/MPEG\r\n\r\n",
         200, "audio/mpeg", underWine() ? "Caf\xEF\xBF\xBD Radio" : "Caf\xC3\xA9 Radio", 8192},
        {"HTTP/1.0 200 OK\r\nicy-name: \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC\r\n\r\n", 200, "",
         "\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC", 0},
        {"HTTP/1.0 200 OK\r\nicy-name: \xE2\x82\xAC 5\r\n\r\n", 200, "", "\xE2\x82\xAC 5", 0},
        {"HTTP/1.0 200 OK\r\nicy-name: Radio \xC3\xA9t\xC3\xA9\r\nicy-metaint: -5\r\n\r\n", 200, "",
         "Radio \xC3\xA9t\xC3\xA9", 0},
        {"HTTP/1.0 200 OK\r\nicy-metaint: 12ab\r\n\r\n", 200, "", "", 0},
        {"HTTP/1.0 503 Busy\r\n\r\n", 503, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        QuietServer server(c.answer);
        win::WinStreamDownload d;
        StreamDownload::Info info;
        ASSERT_TRUE(d.open(at(server.port, "/"), info));
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.contentType, c.contentType);
        EXPECT_EQ(info.icyName, c.icyName);
        EXPECT_EQ(info.metaint, c.metaint);
        d.abort();
    }
}

} // namespace
} // namespace qbk
