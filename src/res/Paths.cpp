/*
 * Keeps the start-up folders and language in one record and writes the debug log. initPaths()
 * fills the record from the platform layer; it has no lock, so that call must come before other
 * threads read it. The log's handle, path and byte count share one mutex, since log() may replace
 * the file while other threads are writing. openLog() builds its path from the data folder and so
 * follows initPaths(); until it has run, log() drops its lines.
 */
#include "res/Paths.h"

#include "res/Platform.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace qbk {
namespace {

// Taken when static data are initialised, before the log opens.
const auto startTime = std::chrono::steady_clock::now();

struct Values {
    std::filesystem::path program;
    std::filesystem::path data;
    std::string language = "en";
};

Values& values() {
    static Values v;
    return v;
}

std::mutex& logLock() {
    static std::mutex m;
    return m;
}

// A reference to the pointer, so that callers can replace the handle. Null until a file has been
// opened, and again if one cannot be made.
std::FILE*& logFile() {
    static std::FILE* f = nullptr;
    return f;
}

// Under the log lock.
struct LogState {
    std::filesystem::path path;
    std::uint64_t bytes = 0; // written to the open file
};

LogState& logState() {
    static LogState s;
    return s;
}

// An empty variable counts as unset.
bool set(const char* s) {
    return s && *s;
}

} // namespace

std::filesystem::path dataFolderFrom(const char* qbkDataDir, const char* xdgDataHome,
                                     const char* home, const std::filesystem::path& program) {
    if (set(qbkDataDir)) return qbkDataDir;
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    if (set(xdgDataHome) && xdgDataHome[0] == '/')
        return std::filesystem::path(xdgDataHome) / "Quellbeck";
    if (set(home)) return std::filesystem::path(home) / ".local" / "share" / "Quellbeck";
    return program / "UserData";
}

std::string languageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    // The first set variable wins, as for the C library's message catalogue.
    const char* locale = set(lcAll) ? lcAll : set(lcMessages) ? lcMessages : lang;
    if (!set(locale)) return "en";
    // "fr_CA.UTF-8" -> "fr"; C, C.UTF-8 and POSIX name no language: English.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string_view name(locale);
    // "C" fails on its length and "C.UTF-8" on the dot; "POSIX" begins with two letters, so
    // without its own test it would give "po".
    if (name.size() < 2 || !letter(name[0]) || !letter(name[1]) || name.starts_with("POSIX"))
        return "en";
    std::string code(name.substr(0, 2));
    for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return code;
}

std::uint16_t threadTag(std::uint32_t threadId) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
        // Xor before multiply, as FNV-1a requires; the product wraps modulo 2^64.
        h ^= (threadId >> (8 * i)) & 0xffu;
        h *= 0x100000001b3ull;
    }
    return static_cast<std::uint16_t>(h & 0xffffu);
}

std::string logPrefix(double seconds, std::uint16_t tag) {
    char buf[64];
    // 1.5 seconds and tag 0x2a give "    1.500 [002a] ".
    std::snprintf(buf, sizeof buf, "%9.3f [%04zx] ", seconds, static_cast<std::size_t>(tag));
    return buf;
}

void initPaths() {
    auto& v = values();
    v.program = platform::executableFolder();
    v.data = platform::dataFolderOverride();
    // Needs v.program, which must therefore be set first.
    if (v.data.empty()) v.data = platform::defaultDataFolder(v.program);
    v.language = platform::userLanguage();
}

std::filesystem::path programFolder() {
    return values().program;
}

std::filesystem::path dataFolder() {
    if (!values().data.empty()) platform::makeFolders(values().data);
    return values().data;
}

std::string systemLanguage() {
    return values().language;
}

void openLog() {
    auto path = dataFolder() / "debug.txt";
    std::lock_guard lock(logLock());
    if (logFile()) std::fclose(logFile());
    logFile() = platform::createLogFile(path);
    logState() = {path, 0};
}

std::string logSafeMessage(std::string_view message) {
    std::string out;
    if (message.size() > kMaxLogMessage) {
        // message[cut] exists because the message is longer than the limit. If a three-byte
        // character starts at 2047, byte 2048 is a continuation byte and the cut moves back to
        // 2047. The note is added after the cut, so the result can exceed the limit by its length.
        std::size_t cut = kMaxLogMessage;
        // Not inside a character: back to its first byte.
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xc0) == 0x80)
            --cut;
        out.assign(message.substr(0, cut));
        out += " [cut, " + std::to_string(message.size()) + " bytes]";
    } else {
        out.assign(message);
    }
    // The cast matters: where char is signed, UTF-8 bytes from 0x80 up are negative and would be
    // blanked too.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

void log(std::string_view message) {
    const std::string line = logSafeMessage(message);
    std::lock_guard lock(logLock());
    std::FILE* f = logFile();
    if (!f) return;
    // Read under the lock, so the times in the file never run backwards.
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    auto prefix = logPrefix(seconds, threadTag(platform::currentThreadId()));
    LogState& state = logState();
    const std::uint64_t size = prefix.size() + line.size() + 1;
    // An empty file is never rotated. The size is tested before writing: at 8,388,600 bytes a
    // 20-byte line would pass 8,388,608 and goes into a fresh file.
    if (state.bytes > 0 && state.bytes + size > kMaxLogBytes) {
        // A peer that makes us log at its pace fills two files at most.
        std::fclose(f);
        auto old = state.path;
        old.replace_filename("debug.old.txt");
        std::error_code ec;
        // Replaces an earlier debug.old.txt. If the rename fails, the file created next truncates
        // the full log instead.
        std::filesystem::rename(state.path, old, ec);
        f = logFile() = platform::createLogFile(state.path);
        state.bytes = 0;
        if (!f) return;
    }
    std::fwrite(prefix.data(), 1, prefix.size(), f);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    // Hands each line to the system at once, so it survives a crash of the program.
    std::fflush(f);
    state.bytes += size;
}

} // namespace qbk
