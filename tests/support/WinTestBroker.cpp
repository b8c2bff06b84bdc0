/*
 * Finds the broker that ctest started and opens connections to it. The port comes from a file
 * named by an environment variable, and connectToWinTestBroker() starts Winsock, reads that port
 * and connects over loopback. Failures come back as 0 or INVALID_SOCKET with the reason in why.
 * freshTempFile() stands apart and only makes up names.
 */
#include "support/WinTestBroker.h"

#include <atomic>
#include <cstdlib>
#include <fstream>

// winsock2.h before windows.h, which would bring the old one.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

namespace qbk::test {

std::uint16_t winTestBrokerPort(std::string& why) {
    const char* file = std::getenv("QBK_WIN_TEST_SERVERS");
    if (!file || !*file) {
        why = "QBK_WIN_TEST_SERVERS is not set: run the test through ctest";
        return 0;
    }
    // A Unix path: Wine's drive Z: is the Unix root.
    std::string path = file;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    std::ifstream in(path);
    int port = 0;
    // Reading into an int lets the range be checked before narrowing: 70000 is refused here, where
    // a cast to 16 bits would give 4464.
    if (!(in >> port) || port <= 0 || port > 65535) {
        why = "no broker port in " + path;
        return 0;
    }
    return static_cast<std::uint16_t>(port);
}

std::uintptr_t connectToWinTestBroker(std::string& why) {
    WSADATA data;
    // Winsock has to be started before the first socket() call; a process may do so more than
    // once.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        why = "no Winsock";
        return INVALID_SOCKET;
    }
    const std::uint16_t broker = winTestBrokerPort(why);
    if (broker == 0) return INVALID_SOCKET;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(broker);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The caller owns the socket once it is returned; on failure it is closed here.
    if (s == INVALID_SOCKET ||
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = "cannot reach the test server broker on port " + std::to_string(broker);
        if (s != INVALID_SOCKET) ::closesocket(s);
        return INVALID_SOCKET;
    }
    return static_cast<std::uintptr_t>(s);
}

// No file is created, only a name such as "<prefix>1234-1.pem". The process id keeps programs
// running side by side apart, the atomic counter keeps calls within one program apart.
std::filesystem::path freshTempFile(const std::string& prefix, const std::string& extension) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    static std::atomic<int> counter{0};
    return std::filesystem::path(std::wstring(folder, length)) /
           (prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) +
            extension);
}

} // namespace qbk::test
