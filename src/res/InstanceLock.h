#pragma once
// One running copy per data folder, so that two copies never fight over one
// set of files. The first start holds a lock on "instance.lock" in the data
// folder for its whole run and listens on "instance.sock" beside it; a later
// start finds the lock taken, pokes the running copy through the socket (it
// comes to the front and says so) and ends. The lock goes with the process,
// however it ends.

#include <filesystem>
#include <string>
#include <vector>

namespace qbk {

class InstanceLock {
public:
    explicit InstanceLock(std::filesystem::path folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this object now holds the lock (or already did). False when
    // another copy holds it. A lock file that cannot be made is no reason to
    // refuse to start: that counts as held, and problem() says why for the log
    // (acquire runs before the log may be opened).
    bool acquire();
    const std::string& problem() const { return problem_; }

    // Holder only: the listening socket for the event loop to watch, or -1
    // (a data folder path too long for a socket address).
    int pokeSocket() const { return listener_; }
    // Holder only: accepts the waiting pokes; how many there were.
    int takePokes();

    // Holder only: removes the temporary files that saves of a copy killed
    // mid-write left in the folder (no other copy can be writing them while
    // the lock is held) and returns their names. Nothing when the lock could
    // not really be taken.
    std::vector<std::string> removeLeftovers();

    // A later start: asks the holder to come to the front. False when nobody
    // answered.
    static bool poke(const std::filesystem::path& folder);

private:
    std::filesystem::path folder_;
    int lockFd_ = -1;
    int listener_ = -1;
    bool held_ = false;
    std::string problem_;
};

} // namespace qbk
