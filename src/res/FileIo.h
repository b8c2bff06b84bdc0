#pragma once
// Whole-file reads and atomic replacement for the program's files (settings,
// account, games, streams, language files, documents).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qbk {

enum class ReadResult {
    Ok,
    Missing,      // no such file
    Denied,       // exists, but we may not read it
    NotPlainFile, // a FIFO, a device, a socket
    Folder,       // a folder where the file should be
    TooLarge,     // above the caller's limit
    Failed,       // any other error while opening or reading
};

// "is missing", "cannot be read (permission denied)", ... for log lines.
std::string_view describe(ReadResult result);

// Reads a plain file of at most `limit` bytes. Never blocks on a FIFO and
// never reads a device: a link to one is refused like the thing itself.
// `out` is empty unless the result is Ok.
ReadResult readFile(const std::filesystem::path& file, std::string& out, std::size_t limit);

// Same with a limit of 16 MiB; true when Ok.
bool readFile(const std::filesystem::path& file, std::string& out);

struct WriteOptions {
    // For the new file, before the umask. The user's files (settings, chat
    // partners, scores, the log) are nobody else's to read.
    mode_t mode = 0600;
    // Runs once the temporary file is complete and before it replaces the
    // target; false abandons the write. For tests that interrupt a save at
    // its most delicate point.
    std::function<bool()> beforeReplace;
    // Filled with the reason when the write fails.
    std::string* error = nullptr;
};

// Writes `text` to a new temporary file of a unique name beside the target
// (created exclusively, never through a link), flushes it to disk, then
// renames it over the target, so that a crash or a failed write at any point
// leaves either the old file or the new one, never a mix, and two writers
// each leave a whole file. A copy replaces the rename when the rename is
// impossible. A target kept from writes (below) is refused. False when the
// target was not replaced.
bool writeFileAtomic(const std::filesystem::path& file, std::string_view text,
                     const WriteOptions& options = {});
bool writeFileAtomic(const std::filesystem::path& file, std::string_view text,
                     const std::function<bool()>& beforeReplace);

// A file size limit (RLIMIT_FSIZE) reached makes a write fail with EFBIG, a
// failed save like a full disk, instead of ending the program. At start.
void ignoreFileSizeSignal();

// True for the name writeFileAtomic gives its temporary file: the target's
// name, ".tmp-" and twelve lower-case hexadecimal digits.
bool isTemporaryName(std::string_view name);

// From now on every writeFileAtomic to `file` fails: a file the program could
// not read must not be replaced by one made without it. For the whole run.
void keepFromWrites(const std::filesystem::path& file);

} // namespace qbk
