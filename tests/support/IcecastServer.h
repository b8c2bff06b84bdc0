#pragma once
// A real Icecast2 server for the stream tests, on 127.0.0.1 with its own
// configuration in a temporary folder, and ffmpeg sources feeding it a sine
// tone as MP3 or ADTS AAC. Icecast refuses to run as root: when the test runs
// as root, icecast2 is started as a system user created for it ("qbk-icecast").

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qbk::test {

class IcecastServer {
public:
    IcecastServer() = default;
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // False, with error(), when it cannot start within `seconds`.
    bool start(double seconds = 30.0);
    void stop();
    std::uint16_t port() const { return serverPort; }
    // "http://127.0.0.1:<port><mount>"
    std::string url(const std::string& mount) const;

    enum class Codec { Mp3, Aac };
    // Starts ffmpeg sending a sine of `hertz` to `mount` in real time, with the
    // station name `name`; false when the mount does not come up.
    bool startSource(const std::string& mount, Codec codec, int hertz, const std::string& name,
                     double seconds = 30.0);
    // A source of any rate and channel count from an ffmpeg "lavfi" input
    // (e.g. a tone between silences); it ends when the input does.
    struct Source {
        Codec codec = Codec::Mp3;
        std::string lavfi;
        int sampleRate = 44100;
        int channels = 2;
        std::string bitrate = "128k";
    };
    bool startSource(const std::string& mount, const Source& source, const std::string& name,
                     double seconds = 30.0);
    void stopSource(const std::string& mount);
    // Sets the mount's song title (the admin's metadata update).
    bool setTitle(const std::string& mount, const std::string& title);
    const std::string& error() const { return why; }

private:
    bool mountUp(const std::string& mount);
    // Starts ffmpeg feeding `mount` and waits until the mount is up.
    bool launchSource(const std::string& mount, std::unique_ptr<ChildProcess> source,
                      const std::vector<std::string>& argv, double seconds);
    // One start on `port`; true once the server answering there is ours.
    // `asUser`: the command prefix that runs icecast2 as its own user, if any.
    bool tryStart(std::uint16_t port, const std::string& location,
                  const std::vector<std::string>& asUser, const std::filesystem::path& logs,
                  double seconds);

    TempDir dir;
    ChildProcess process;
    std::map<std::string, std::unique_ptr<ChildProcess>> sources;
    std::uint16_t serverPort = 0;
    std::string why;
};

} // namespace qbk::test
