#pragma once
// The way to tests/support/win_test_servers.py for a Windows test under Wine:
// the broker's port from the file QBK_WIN_TEST_SERVERS names, and a fresh
// file in the user's temporary folder for what a server hands over (its CA).

#include <cstdint>
#include <filesystem>
#include <string>

namespace qbk::test {

// 0, with `why`, when the port file is missing or holds no port.
std::uint16_t winTestBrokerPort(std::string& why);

// A connected socket (a SOCKET) to the broker, or ~0 with `why`.
std::uintptr_t connectToWinTestBroker(std::string& why);

// A name not used before in this process, in the user's temporary folder.
std::filesystem::path freshTempFile(const std::string& prefix, const std::string& extension);

} // namespace qbk::test
