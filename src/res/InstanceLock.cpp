/*
 * Keeps one running copy per folder with an flock on a lock file, and lets later starts signal the
 * holder through a Unix socket beside it. acquire() takes the lock first and touches the socket
 * file only after that, so a start that finds the lock taken leaves the holder's socket alone. A
 * poke carries no data: poke() connects and closes, and takePokes() counts the connections that
 * were waiting. held_ can be true without a real lock, which is why removeLeftovers() goes by
 * lockFd_.
 */
#include "res/InstanceLock.h"

#include "res/FileIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qbk {
namespace {

// False when the path does not fit a socket address.
bool socketAddress(const std::filesystem::path& folder, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    std::string path = (folder / "instance.sock").string();
    // The terminating zero must fit as well, so a path that exactly fills sun_path is refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

InstanceLock::InstanceLock(std::filesystem::path folder) : folder_(std::move(folder)) {}

InstanceLock::~InstanceLock() {
    if (listener_ >= 0) {
        ::close(listener_);
        // The socket file goes while the lock is still held. Once the lock is free another start
        // may bind its own socket at this path, and a late unlink would remove that one.
        sockaddr_un address;
        if (socketAddress(folder_, address)) ::unlink(address.sun_path);
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool InstanceLock::acquire() {
    if (held_) return true;
    auto file = folder_ / "instance.lock";
    lockFd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        problem_ = "start: cannot make " + file.string() + " (" + std::strerror(errno) +
                   "), a second copy would not be noticed";
        // Held in name only: lockFd_ stays -1, so no listener is made and removeLeftovers()
        // deletes nothing.
        held_ = true;
        return true;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }
    held_ = true;
    sockaddr_un address;
    if (!socketAddress(folder_, address)) return true;
    // We hold the lock, so a socket file left there is from a copy that died.
    ::unlink(address.sun_path);
    // Non-blocking, so that accept4 in takePokes() fails once the queue is empty instead of
    // waiting for the next poke.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ >= 0 &&
        (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
         ::listen(listener_, 4) != 0)) {
        ::close(listener_);
        listener_ = -1;
    }
    return true;
}

std::vector<std::string> InstanceLock::removeLeftovers() {
    std::vector<std::string> removed;
    if (lockFd_ < 0) return removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Our saves make plain files; anything else of that name is not ours.
        if (!isTemporaryName(name) || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (::unlink(it->path().c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

int InstanceLock::takePokes() {
    int count = 0;
    if (listener_ < 0) return 0;
    for (;;) {
        int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR) continue;
            return count;
        }
        ::close(peer);
        ++count;
    }
}

bool InstanceLock::poke(const std::filesystem::path& folder) {
    sockaddr_un address;
    if (!socketAddress(folder, address)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A connection counts as soon as the listener queues it; true does not mean that the holder
    // has already taken the poke.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace qbk
