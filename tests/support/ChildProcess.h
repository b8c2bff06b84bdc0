#pragma once
// A program a test starts and owns: its own process group (so its children go
// with it), its output in a file, stopped and reaped on destruction, and
// killed when the thread that started it ends (a crashed test leaves nothing).

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qbk::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (looked up in PATH) with our environment plus `env`
    // (an empty value removes the variable); stdout and stderr go to `output`,
    // or nowhere when it is empty. False when it cannot be started.
    bool start(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env = {},
               const std::filesystem::path& output = {});
    pid_t pid() const { return child; }
    // Still running (reaps it when it has ended).
    bool running();
    // The exit status once ended: the code, or 128 + the signal.
    int status() const { return exitStatus; }
    // Waits for the end up to `seconds`; true when it ended.
    bool wait(double seconds);
    // Sends `sig` to the whole process group.
    void signal(int sig);
    // SIGTERM, then SIGKILL after `seconds`; reaps. Also ends the children.
    void stop(double seconds = 5.0);

private:
    pid_t child = -1;
    int exitStatus = -1;
};

// Runs a program to its end (at most `seconds`) and gives its exit status, or
// -1 when it could not be started or did not end in time.
int runProgram(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env = {}, double seconds = 30.0,
               const std::filesystem::path& output = {});

} // namespace qbk::test
