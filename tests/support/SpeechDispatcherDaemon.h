#pragma once
// A real speech-dispatcher for tests, private to one test: its own copy of the
// system configuration, its own home and runtime folders, a Unix socket in a
// temporary folder, the espeak-ng module speaking into libao's null driver
// (no sound card needed, and the module still reports each phrase's end), and
// a full log whose lines carry microsecond times.
//
// Point a client at it with address() (the SPEECHD_ADDRESS form). Nothing is
// started before start(); everything started is ended on destruction.

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace qbk::test {

class SpeechDispatcherDaemon {
public:
    // `punctuation` ("none", "some", "most", "all") overrides the system's
    // default punctuation mode; with "all" every character of a line shows
    // up as words in the log.
    explicit SpeechDispatcherDaemon(std::string punctuation = {});
    ~SpeechDispatcherDaemon();
    SpeechDispatcherDaemon(const SpeechDispatcherDaemon&) = delete;
    SpeechDispatcherDaemon& operator=(const SpeechDispatcherDaemon&) = delete;

    // Starts the daemon and waits (at most `seconds`) until it accepts a
    // connection. False, with the reason in error(), when it cannot.
    bool start(double seconds = 60.0);
    // Ends it the way a crash would (SIGKILL, its module with it).
    void kill();
    // Ends it cleanly (SIGTERM).
    void stop();
    // Freezes and thaws the daemon (SIGSTOP / SIGCONT): a hung server.
    void freeze();
    void thaw();
    // Freezes and thaws only the espeak-ng module: the server answers, but no
    // phrase ever ends.
    bool freezeModule();
    void thawModule();

    bool running();
    pid_t pid() const { return process.pid(); }
    std::string address() const { return "unix_socket:" + socketPath.string(); }
    const std::filesystem::path& socket() const { return socketPath; }
    const std::string& error() const { return why; }
    // The daemon's log so far, and its file.
    std::string log() const;
    std::filesystem::path logPath() const;
    // Waits until the log holds `text`; false after `seconds`.
    bool waitForLog(const std::string& text, double seconds) const;

private:
    pid_t modulePid() const;

    TempDir dir;
    std::string punctuation;
    std::filesystem::path socketPath;
    ChildProcess process;
    pid_t frozenModule = -1;
    std::string why;
};

} // namespace qbk::test
