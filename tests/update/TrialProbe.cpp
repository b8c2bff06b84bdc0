// Stands in for a new version's program in the per-user install's Windows
// tests. Copied into versions\<version>\quellbeck.exe, it notes how it was
// started in started.txt beside itself, then does what behaviour.txt beside
// it says: "exit" ends at once with 3, "hang" stays, "confirm" makes itself
// current as the program does once its main menu is up.
#include "update/UserInstall.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main() {
    namespace fs = std::filesystem;
    std::wstring name(32768, L'\0');
    name.resize(::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    const fs::path folder = fs::path(name).parent_path();
    {
        std::ofstream out(folder / "started.txt", std::ios::app | std::ios::binary);
        const char* after = std::getenv("QBK_AFTER_UPDATE");
        const char* failed = std::getenv("QBK_UPDATE_FAILED");
        out << "after=" << (after ? after : "") << " failed=" << (failed ? failed : "") << "\n";
    }
    std::string behaviour;
    std::ifstream(folder / "behaviour.txt") >> behaviour;
    if (behaviour == "exit") return 3;
    if (behaviour == "hang") {
        ::Sleep(60000);
        return 0;
    }
    if (behaviour == "confirm") {
        const auto root = qbk::update::userInstallRoot(folder);
        if (!root || !qbk::update::confirmTrial(*root, folder)) return 4;
    }
    return 0;
}
