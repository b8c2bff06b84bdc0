#pragma once
// The repository's own game server (server/main.py on Debian's Python), on a
// free port of 127.0.0.1 with a fresh data folder: its database and the CA it
// makes on first start live and die with this object. Bots play at `botPace`
// times their human speed (0: at once).

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qbk::test {

class ReferenceServer {
public:
    explicit ReferenceServer(double botPace = 0.0);
    ~ReferenceServer();
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    // Before start(): the share (0..1) of voice frames the server drops
    // instead of relaying them, as a lossy network would.
    void setVoiceDrop(double share) { voiceDrop = share; }
    // Before start(): the share (0..1) of the bots' draws eased back and
    // drawn again; the server's own default otherwise.
    void setBotHesitation(double share) { hesitation = share; }
    // Starts it and waits (at most `seconds`) until it listens. False, with
    // error(), when it cannot.
    bool start(double seconds = 60.0);
    void stop();
    std::uint16_t port() const { return serverPort; }
    std::filesystem::path caFile() const { return dir / "ca.pem"; }
    std::filesystem::path dataFolder() const { return dir.path(); }
    const std::string& error() const { return why; }
    // Runs server/main.py with `args` on this data folder; its exit status.
    int command(const std::vector<std::string>& args);

private:
    double pace;
    double voiceDrop = 0.0;
    double hesitation = -1.0; // below 0: not given
    TempDir dir;
    ChildProcess process;
    std::uint16_t serverPort = 0;
    std::string why;
};

} // namespace qbk::test
