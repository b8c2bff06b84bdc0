/*
 * Runs a program in a process group of its own and ends it together with what it spawned in that
 * group. start() keeps the pid in `child`, which doubles as the group id. running() notices an end
 * and reaps it, wait() polls running() until a deadline, and stop() asks with SIGTERM, waits, then
 * kills. A `child` above zero means not yet reaped; reaping stores the exit status and sets it
 * back to -1.
 */
#include "support/ChildProcess.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qbk::test {

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         const std::filesystem::path& output) {
    if (child > 0 || argv.empty()) return false;
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        // An empty value takes the variable out of the child's environment.
        if (value.empty())
            merged.erase(name);
        else
            merged[name] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : merged)
        envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into envStrings, which must stay unchanged until the spawn.
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // A test that crashes or is killed must not leave servers behind: the
    // child gets SIGKILL when the thread that started it ends.
    std::vector<std::string> args;
    // setpriv replaces itself with the program, so the pid stays the same. A program that cannot
    // be run then shows as a failing exit status, not as a failed spawn.
    if (::access("/usr/bin/setpriv", X_OK) == 0)
        args = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char*> argp;
    for (auto& s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = output.empty() ? "/dev/null" : output.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child's pid its group id, which every kill(-child) relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    // The test process may block or ignore signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    child = pid;
    exitStatus = -1;
    return true;
}

bool ChildProcess::running() {
    if (child <= 0) return false;
    siginfo_t info{};
    // Looks without reaping: while the ended child is a zombie its id cannot
    // be reused, so the group kill below reaches only what it left behind.
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        child = -1; // reaped elsewhere
        return false;
    }
    // With WNOHANG, si_pid stays zero while the child still runs.
    if (info.si_pid == 0) return true;
    ::kill(-child, SIGKILL);
    int st = 0;
    ::waitpid(child, &st, 0);
    // Death by a signal becomes 128 plus its number: SIGKILL (9) gives 137.
    exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    child = -1;
    return false;
}

bool ChildProcess::wait(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running()) {
        // Checked after running(), so even zero seconds looks once.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ChildProcess::signal(int sig) {
    if (child > 0) ::kill(-child, sig);
}

// SIGCONT goes first because a stopped process would not act on SIGTERM until continued.
void ChildProcess::stop(double seconds) {
    if (child <= 0) return;
    ::kill(-child, SIGCONT);
    ::kill(-child, SIGTERM);
    if (!wait(seconds)) {
        ::kill(-child, SIGKILL);
        int st = 0;
        ::waitpid(child, &st, 0);
        exitStatus = 128 + SIGKILL;
        child = -1;
    }
}

int runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               double seconds, const std::filesystem::path& output) {
    ChildProcess p;
    if (!p.start(argv, env, output)) return -1;
    // On a time-out the destructor of `p` stops the program; the caller sees the same -1 as for a
    // failed start.
    if (!p.wait(seconds)) return -1;
    return p.status();
}

} // namespace qbk::test
