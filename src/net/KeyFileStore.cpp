/*
 * Loads and saves the sealing key as a raw file, trusting neither the file nor its folder until
 * owner and mode have been checked. load() opens first and then examines the open descriptor;
 * save() checks the folder, fills and syncs a temporary file there, and links it to the final
 * name. When two processes save at once, one link succeeds and the other save returns false, after
 * which load() finds the winner's key.
 */
#include "net/KeyFileStore.h"

#include "res/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbk::net {

namespace {

void refuse(const std::filesystem::path& file, const char* why) {
    log("online: the key file " + file.string() + " " + why + ", not used");
}

bool readAll(int fd, char* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the file: it became shorter after its size was checked, and part of a
        // key is of no use.
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The folder must exist, be ours and be writable by nobody else: anyone who
// can write there could swap the key file between our check and our use.
bool privateFolder(const std::filesystem::path& folder) {
    // ENOENT means a parent is missing, so the parents are made and mkdir is tried again. Other
    // errors, such as the folder already existing, are left for the stat below to judge.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        ::mkdir(folder.c_str(), 0700);
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        log("online: cannot create the folder " + folder.string());
        return false;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        log("online: the folder " + folder.string() +
            " can be written by others, no key file is made there");
        return false;
    }
    return true;
}

} // namespace

KeyFileStore::KeyFileStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path KeyFileStore::defaultFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored, as it would depend on the current directory.
    if (config && *config == '/')
        return std::filesystem::path(config) / "Quellbeck" / "account.key";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".config" / "Quellbeck" / "account.key";
    return {};
}

KeyStore::Outcome KeyFileStore::load(std::string& key) {
    key.clear();
    if (file_.empty()) return Outcome::Unavailable;
    // O_NOFOLLOW: a link could point at a file someone else controls.
    // O_NONBLOCK: opening a FIFO put in its place must not hang.
    int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that does not exist counts as Missing; other failures are Unavailable, so
        // that a caller does not take them for a store with no key yet.
        if (errno == ENOENT) return Outcome::Missing;
        refuse(file_, errno == ELOOP ? "is a link" : "cannot be opened");
        return Outcome::Unavailable;
    }
    struct stat st {};
    Outcome outcome = Outcome::Unavailable;
    // fstat looks at the file already open, so the checks and the read concern the same file even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refuse(file_, "is not a plain file");
    } else if (st.st_uid != ::geteuid()) {
        refuse(file_, "belongs to another user");
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Any group or other bit is refused: 0600 and 0400 pass, 0640 does not.
        refuse(file_, "can be read by others");
    } else if (st.st_size != static_cast<off_t>(keySize)) {
        refuse(file_, "is damaged");
    } else {
        key.resize(keySize);
        if (readAll(fd, key.data(), keySize)) {
            outcome = Outcome::Found;
        } else {
            key.clear();
            refuse(file_, "cannot be read");
        }
    }
    ::close(fd);
    return outcome;
}

bool KeyFileStore::save(std::string_view key) {
    if (file_.empty() || key.size() != keySize) return false;
    std::filesystem::path folder = file_.parent_path();
    if (!privateFolder(folder)) return false;
    // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600.
    std::string temporary = file_.string() + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        log("online: cannot create a key file in " + folder.string());
        return false;
    }
    // The bytes must be on disk before the final name exists, or a crash could leave that name on
    // an incomplete key.
    bool ok = writeAll(fd, key) && ::fsync(fd) == 0;
    // close comes first in the expression, so the descriptor is closed even when the write failed.
    ok = ::close(fd) == 0 && ok;
    // link, unlike rename, never replaces: a key another process made first
    // stays, and so do the tokens sealed with it.
    int linkError = 0;
    if (ok && ::link(temporary.c_str(), file_.c_str()) != 0) {
        // Kept at once, because the unlink below may change errno.
        linkError = errno;
        ok = false;
    }
    ::unlink(temporary.c_str());
    if (!ok) {
        // EEXIST means another process stored its key first, which is no fault to log; false tells
        // the caller to load that one.
        if (linkError != EEXIST) log("online: could not write the key file " + file_.string());
        return false;
    }
    // Syncing the folder makes the new name itself last through a crash. The key is already in
    // place, so a failure here does not change the result.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace qbk::net
