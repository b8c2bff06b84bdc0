/*
 * Makes a CA and a server certificate by running openssl step by step, each step using files the
 * one before it wrote: the CA, the extension file, the server's key and request, then the signed
 * certificate. The first failure ends the chain. The three kinds differ only in the host names put
 * into the certificate and in the CA that signs it.
 */
#include "support/TestCertificates.h"

#include "support/ChildProcess.h"

#include <fstream>
#include <vector>

namespace qbk::test {

namespace {

bool writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

bool makeTestCertificates(const std::filesystem::path& dir, TestCertificate kind,
                          std::string& why) {
    const auto log = dir / "openssl.log";
    // Once "openssl" is put in front, argv[1] is the subcommand, so a failure reads "openssl
    // failed: req" or "openssl failed: x509".
    auto run = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), "openssl");
        if (runProgram(argv, {}, 60.0, log) == 0) return true;
        why = "openssl failed: " + argv[1] + " (see " + log.string() + ")";
        return false;
    };
    auto path = [&](const std::string& name) { return (dir / name).string(); };
    // Writes a self-signed certificate and its key under `name`. -nodes leaves the key without a
    // passphrase, so openssl has nothing to ask for; the extensions mark the certificate as one
    // that may sign others.
    auto makeCa = [&](const std::string& name) {
        return run({"req",
                    "-x509",
                    "-new",
                    "-newkey",
                    "ec",
                    "-pkeyopt",
                    "ec_paramgen_curve:prime256v1",
                    "-nodes",
                    "-keyout",
                    path(name + ".key"),
                    "-out",
                    path(name + ".pem"),
                    "-days",
                    "2",
                    "-subj",
                    "/CN=Quellbeck test " + name,
                    "-addext",
                    "basicConstraints=critical,CA:TRUE",
                    "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
    };
    // Trusted gives localhost signed by "ca", WrongHost gives wrong-host.invalid signed by "ca",
    // and UnknownCa gives localhost signed by "other-ca". So each failing kind has just one thing
    // wrong.
    const bool unknown = kind == TestCertificate::UnknownCa;
    const std::string names = kind == TestCertificate::WrongHost ? "DNS:wrong-host.invalid"
                                                                 : "DNS:localhost,IP:127.0.0.1";
    const std::string issuer = unknown ? "other-ca" : "ca";
    // "ca" is made even for UnknownCa, so a client still has a CA file to load and fails on the
    // signature chain. The names go in through the extension file because TLS clients check
    // subjectAltName.
    return makeCa("ca") && (!unknown || makeCa("other-ca")) &&
           writeText(dir / "server.ext", "basicConstraints=CA:FALSE\n"
                                         "keyUsage=critical,digitalSignature\n"
                                         "extendedKeyUsage=serverAuth\n"
                                         "subjectAltName=" +
                                             names + "\n") &&
           run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", path("server.key"), "-out", path("server.csr"), "-subj",
                "/CN=test server"}) &&
           run({"x509", "-req", "-in", path("server.csr"), "-CA", path(issuer + ".pem"), "-CAkey",
                path(issuer + ".key"), "-set_serial", "2", "-days", "2", "-extfile",
                path("server.ext"), "-out", path("server.pem")});
}

} // namespace qbk::test
