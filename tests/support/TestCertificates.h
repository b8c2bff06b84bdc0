#pragma once
// Certificates for the tests' TLS servers, made with the openssl command: a CA
// ("ca.pem", "ca.key") and a server certificate ("server.pem", "server.key")
// in one folder.

#include <filesystem>
#include <string>

namespace qbk::test {

// Trusted: the server certificate names localhost and 127.0.0.1 and comes
// from ca.pem. WrongHost: from ca.pem, for another host name. UnknownCa: the
// right names, from "other-ca.pem", which no client is told about.
enum class TestCertificate { Trusted, WrongHost, UnknownCa };

// False, with `why`, when openssl failed.
bool makeTestCertificates(const std::filesystem::path& dir, TestCertificate kind, std::string& why);

} // namespace qbk::test
