#pragma once
// A real HTTPS server for tests (tests/support/https_test_server.py on
// Python's http.server and ssl), on 127.0.0.1 with a certificate from a CA
// made for it alone. It serves the files of site(); setRule changes what one
// path does (a status, a cut or stalled body, no length, a redirect).

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qbk::test {

class HttpsTestServer {
public:
    HttpsTestServer() = default;
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // False, with error(), when it cannot start within `seconds`.
    bool start(double seconds = 30.0);
    std::uint16_t port() const { return serverPort; }
    std::filesystem::path caFile() const { return dir / "ca.pem"; }
    // The folder served as "/".
    std::filesystem::path site() const { return dir / "site"; }
    // "https://localhost:<port><path>"
    std::string url(const std::string& path) const;
    // A JSON object for the path ({"status":404}, {"truncate":100},
    // {"stall":60}, {"noLength":true}, {"redirect":"/x"}, {"type":"audio/aac"},
    // {"length":N}, {"endless":true}, {"drip":bytesPerSecond}); "" removes it.
    void setRule(const std::string& path, const std::string& rule);
    // The request lines the server logged.
    std::string log() const;
    const std::string& error() const { return why; }

private:
    TempDir dir;
    ChildProcess process;
    std::uint16_t serverPort = 0;
    std::string why;
};

} // namespace qbk::test
