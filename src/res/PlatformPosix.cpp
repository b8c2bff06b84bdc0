#include "res/Paths.h"
#include "res/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qbk::platform {

std::filesystem::path executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path defaultDataFolder(const std::filesystem::path& program) {
    return dataFolderFrom(nullptr, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), program);
}

std::filesystem::path dataFolderOverride() {
    const char* value = std::getenv("QBK_DATA_DIR");
    return value ? value : "";
}

std::string userLanguage() {
    return languageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
}

void makeFolders(const std::filesystem::path& path) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

std::FILE* createLogFile(const std::filesystem::path& file) {
    // O_NOFOLLOW: a link placed under the name must not make us truncate
    // the file it points to. Close-on-exec, so that helpers the program
    // starts do not inherit it.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0600);
    if (fd < 0) return nullptr;
    // A log left by an older version may be readable by others.
    ::fchmod(fd, 0600);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

std::FILE* openForReading(const std::filesystem::path& file) {
    // "e": close-on-exec.
    return std::fopen(file.c_str(), "rbe");
}

std::uint32_t currentThreadId() {
    return static_cast<std::uint32_t>(gettid());
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

} // namespace qbk::platform
