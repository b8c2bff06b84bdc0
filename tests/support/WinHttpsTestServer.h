#pragma once
// The HTTPS test site of the Linux tests (tests/support/https_test_server.py)
// for a Windows test under Wine, asked of tests/support/win_test_servers.py
// (see WinWsTestServer.h): files put on it, rules as HttpsTestServer's, and
// the request lines it logged. Calls come from the test's thread only.

#include <cstdint>
#include <string>

namespace qbk::test {

class WinHttpsTestServer {
public:
    // As WinWsTestServer's: Trusted names localhost, from caFile()'s CA;
    // WrongHost another host; UnknownCa comes from a CA nobody is told of.
    enum class Certificate { Trusted, WrongHost, UnknownCa };

    explicit WinHttpsTestServer(Certificate certificate = Certificate::Trusted);
    ~WinHttpsTestServer();
    WinHttpsTestServer(const WinHttpsTestServer&) = delete;
    WinHttpsTestServer& operator=(const WinHttpsTestServer&) = delete;

    // False, with error(), when the site cannot be had within `seconds`.
    bool start(double seconds = 30.0);
    std::uint16_t port() const { return serverPort; }
    // The CA a client must trust (PEM), in a file of this test's own (UTF-8).
    const std::string& caFile() const { return caPath; }
    // "https://localhost:<port><path>" (Wine matches the host only against a
    // certificate's DNS names).
    std::string url(const std::string& path) const;
    const std::string& error() const { return why; }

    // Puts `bytes` at `path`; the SHA-256 the site computed of them, "" on failure.
    std::string put(const std::string& path, const std::string& bytes);
    // A rule as HttpsTestServer::setRule's ({"status":404}, {"stall":60}, ...);
    // "" removes it.
    bool setRule(const std::string& path, const std::string& rule);
    // The request lines the site logged ("GET <path> agent=<a> cache=<c>").
    std::string log();

private:
    bool writeLine(const std::string& line);
    bool readLine(std::string& line, double seconds);
    // One order and its one answer line.
    bool ask(const std::string& order, std::string& answer);

    Certificate certificate;
    std::string why;
    std::uint16_t serverPort = 0;
    std::string caPath;
    std::uintptr_t control; // a SOCKET
    std::string pending;
};

} // namespace qbk::test
