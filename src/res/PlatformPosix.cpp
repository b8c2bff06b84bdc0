#include "res/Paths.h"
#include "res/Platform.h"

#include <cstdlib>
#include <fcntl.h>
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

std::FILE* createLogFile(const std::filesystem::path& file) {
    // O_NOFOLLOW: a link placed under the name must not make us truncate
    // the file it points to. Close-on-exec, so that helpers the program
    // starts do not inherit it.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0644);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

std::uint32_t currentThreadId() {
    return static_cast<std::uint32_t>(gettid());
}

} // namespace qbk::platform
