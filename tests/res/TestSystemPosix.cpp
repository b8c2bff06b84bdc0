/*
 * Carries out the tests' system requests with POSIX calls, plus Linux's /proc and gettid; the
 * environment changes apply to the whole process and last until unset.
 */
#include "res/TestSystem.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace qbk::test {

void setEnv(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void setEnv(const char* name, const std::filesystem::path& value) {
    ::setenv(name, value.c_str(), 1);
}

void unsetEnv(const char* name) {
    ::unsetenv(name);
}

void readTimeZone() {
    ::tzset();
}

std::filesystem::path makeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbk-res-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable string.
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

void removeTree(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error_code overload does not throw on file system errors, which matters in a destructor.
    std::filesystem::remove_all(folder, ec);
}

std::filesystem::path runningExecutable() {
    char exe[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return {};
    return exe;
}

std::uint32_t threadId() {
    return static_cast<std::uint32_t>(::gettid());
}

} // namespace qbk::test

#include <sys/stat.h>

namespace qbk::test {

// Opening a FIFO to read normally blocks until a writer comes.
std::string placeNonFile(const std::filesystem::path& file) {
    ::mkfifo(file.c_str(), 0600);
    return "is not a plain file";
}

std::string placeLinkToDevice(const std::filesystem::path& file) {
    std::filesystem::create_symlink("/dev/zero", file);
    return "is not a plain file";
}

void placeLink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
}

std::filesystem::path pointSystemDefaultsAt(const std::filesystem::path& home) {
    setEnv("XDG_DATA_HOME", home);
    setEnv("LC_ALL", "fr_FR.UTF-8");
    return home / "Quellbeck";
}

void forgetSystemDefaults() {
    unsetEnv("XDG_DATA_HOME");
    unsetEnv("LC_ALL");
}

} // namespace qbk::test
