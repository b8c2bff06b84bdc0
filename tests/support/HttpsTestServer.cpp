/*
 * Runs a Python HTTPS server as a child process and steers it through files in one temporary
 * folder. start() puts the certificates, the site folder and an empty rule set in place before the
 * launch, then polls the port file for the number that url() needs. setRule() replaces the rule
 * file, and log() reads back what the child printed.
 */
#include "support/HttpsTestServer.h"

#include "support/TestCertificates.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace qbk::test {

HttpsTestServer::~HttpsTestServer() {
    process.stop();
}

bool HttpsTestServer::start(double seconds) {
    // A second call keeps the running server. The port stays 0 until it has been read from the
    // file.
    if (serverPort != 0) return true;
    if (!makeTestCertificates(dir.path(), TestCertificate::Trusted, why)) return false;
    std::filesystem::create_directories(site());
    std::ofstream(dir / "rules.json") << "{}";
    const auto script =
        std::filesystem::path(QBK_SOURCE_DIR) / "tests" / "support" / "https_test_server.py";
    const auto portFile = dir / "port";
    if (!process.start({"/usr/bin/python3", script.string(), "--cert",
                        (dir / "server.pem").string(), "--key", (dir / "server.key").string(),
                        "--root", site().string(), "--rules", (dir / "rules.json").string(),
                        "--port-file", portFile.string()},
                       {}, dir / "server.log")) {
        why = "cannot start /usr/bin/python3";
        return false;
    }
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = readFile(portFile);
        if (!text.empty()) {
            serverPort = static_cast<std::uint16_t>(std::stoi(text));
            return true;
        }
        // A child that has ended will write no port, so the wait stops early and its log becomes
        // the error.
        if (!process.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "the HTTPS test server did not start: " + readFile(dir / "server.log");
    return false;
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(serverPort) + path;
}

void HttpsTestServer::setRule(const std::string& path, const std::string& rule) {
    // Unreadable text gives a discarded value here instead of an exception, and the rules then
    // begin as an empty object. A malformed `rule` does throw, before any file is touched.
    auto rules = nlohmann::json::parse(readFile(dir / "rules.json"), nullptr, false);
    if (!rules.is_object()) rules = nlohmann::json::object();
    if (rule.empty())
        rules.erase(path);
    else
        rules[path] = nlohmann::json::parse(rule);
    // Written aside and renamed, so a reader finds either the old rules or the new ones, never
    // half a file.
    const auto tmp = dir / "rules.json.tmp";
    std::ofstream(tmp) << rules.dump();
    std::filesystem::rename(tmp, dir / "rules.json");
}

std::string HttpsTestServer::log() const {
    return readFile(dir / "server.log");
}

} // namespace qbk::test
