/*
 * Gives tests temporary folders, a data folder of their own and small input files. TempDataFolder
 * changes state of the whole process: it points QBK_DATA_DIR at its folder, then sets up the paths
 * and the log again, and its destructor puts the variable back. Such objects must therefore be
 * nested, not overlap, as each restores the value it found.
 */
#include "support/TestFiles.h"

#include "res/Paths.h"
#include "res/TestSystem.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <system_error>

namespace qbk::test {
namespace {

// The log's "%9.3f [%04zx] " prefix.
constexpr std::size_t kLogPrefix = 17;

// RIFF numbers are stored lowest byte first; shifting gives that order on any machine.
void put16(std::ofstream& out, std::uint16_t v) {
    char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

void put32(std::ofstream& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((v >> (8 * i)) & 0xff);
        out.write(&c, 1);
    }
}

} // namespace

TempDir::TempDir() : dir(makeTempFolder()) {}

TempDir::~TempDir() {
    removeTree(dir);
}

TempDataFolder::TempDataFolder() {
    // Copied before setEnv(), since changing the environment can invalidate the pointer from
    // getenv(). A variable that was not set leaves `previous` empty, so it is later unset, not set
    // to an empty text.
    if (const char* old = std::getenv("QBK_DATA_DIR")) previous = old;
    setEnv("QBK_DATA_DIR", dir.path());
    initPaths();
    openLog();
}

TempDataFolder::~TempDataFolder() {
    if (previous)
        setEnv("QBK_DATA_DIR", previous->c_str());
    else
        unsetEnv("QBK_DATA_DIR");
    initPaths();
    // The log stays open on the removed file; the next TempDataFolder reopens it.
}

// Cuts the prefix off each line: 9 characters of time, a space, 4 digits in brackets and a space
// make 17. Shorter lines are kept whole.
std::vector<std::string> TempDataFolder::logLines() const {
    std::istringstream in(readFile(dir.path() / "debug.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.size() >= kLogPrefix ? line.substr(kLogPrefix) : line);
    return lines;
}

// The prefix is compared with the text after the time and thread part, and only at its start.
bool TempDataFolder::logged(const std::string& prefix) const {
    for (const auto& line : logLines())
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

void TempDataFolder::clearLog() {
    openLog();
}

// Each key becomes one file: "en" with two lines gives en.txt. Binary mode keeps the line ends as
// '\n' on every platform.
std::filesystem::path
writeLangFolder(const std::filesystem::path& folder,
                const std::map<std::string, std::vector<std::string>>& files) {
    std::filesystem::create_directories(folder);
    for (const auto& [code, lines] : files) {
        std::ofstream out(folder / (code + ".txt"), std::ios::binary);
        for (const auto& line : lines)
            out << line << '\n';
    }
    return folder;
}

// Writes 16-bit mono PCM. For 0.5 seconds at 8000 Hz there are 4000 frames and 8000 data bytes;
// the RIFF size is 8036, the 36 being the header bytes after that field, and the file has 8044
// bytes.
void writeWav(const std::filesystem::path& file, double seconds, std::uint32_t rate) {
    std::filesystem::create_directories(file.parent_path());
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    put32(out, 36 + frames * 2);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, frames * 2);
    // A 440 Hz sine at about a tenth of full scale. Samples become signed first, because
    // converting a negative double straight to an unsigned type is undefined.
    for (std::uint32_t i = 0; i < frames; ++i)
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                       3000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / rate))));
}

// A missing file gives an empty string, so logLines() then gives no lines.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace qbk::test
