#pragma once
// One check per program start for a newer version on the update site. The
// worker thread fetches the manifest, downloads the offered package into a
// private temporary folder, checks its SHA-256 and, for a per-user install,
// unpacks and checks the program beside the installed versions; it reports
// each stage through the callback (on the worker thread, or a helper of it
// while unpacking: the owner posts it on). The worker touches only its own data, its folder, the
// install root's versions folder and the log; it never switches the running version.

#include "update/HttpFetch.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qbk::update {

class Updater {
public:
    struct Event {
        enum Kind : int {
            Nothing = 0,   // up to date, or no usable manifest
            Found = 1,     // a newer version; a download follows
            Progress = 2,  // download progress in `percent` (-1 unknown) and `bytes`
            Ready = 3,     // checked (and unpacked into a version folder), at `path`
            Failed = 4,    // `message` says why
            Available = 5, // a newer version this install cannot take itself
            Checking = 6,  // downloaded; being unpacked and checked (repeated
                           // every `progressEvery` while it lasts)
        };
        int kind = Nothing;
        std::string version;
        int percent = 0;
        std::string path;
        std::string message;
        std::int64_t bytes = 0; // received so far (kind 2)
    };
    using Callback = std::function<void(const Event&)>;

    struct Options {
        // Where packages go; made when missing (private to the user, 0700, on
        // Linux), and refused when it is a link.
        std::filesystem::path downloadFolder;
        // False for an install the system's package manager owns: a newer
        // version is only announced (kind 5), never downloaded.
        bool canInstall = true;
        // A per-user install's root (Linux): the checked package is unpacked
        // there as a version folder before it is reported ready (`path` is
        // that folder). Empty: the package itself is reported.
        std::filesystem::path installRoot;
        // Versions never taken: the one already installed as current, and one
        // that failed to start before.
        std::vector<std::string> skipVersions;
        // Room left free on each disk written beyond what goes there: the
        // package in the download folder, the program unpacked from it (four
        // times the package at the most) in the install root.
        std::uint64_t reserveBytes = 16ull << 20;
        // Progress is reported at each tenth and at least this often
        // (seconds): well inside the ten seconds a user waits at most while
        // the keys are held back.
        double progressEvery = 8.0;
    };

    // A package larger than this is refused, declared or counted.
    static constexpr std::int64_t kMaxPackageBytes = 256ll << 20;

    Updater(std::unique_ptr<HttpFetch> fetcher, Options options);
    // Sets the stop flag (a download ends at its next chunk) and joins.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Starts the worker, which runs `run` once and ends.
    void start(std::string manifestAddress, std::string currentVersion, Callback callback);
    // The worker's whole job; exactly one final report of kind 0, 3, 4 or 5.
    void run(const std::string& manifestAddress, const std::string& currentVersion);

    // The package's file name for a version: "Quellbeck_Setup_<version>.tar.gz"
    // on Linux, "Quellbeck_Setup_<version>.exe" on Windows.
    static std::string packageName(const std::string& version);
    // The user's temporary folder for downloads: on Linux $TMPDIR (else
    // /tmp) / "quellbeck-<uid>", on Windows the one the system reports.
    static std::filesystem::path defaultDownloadFolder();

private:
    void report(const Event& event);
    bool prepareFolder(std::string& error);

    std::unique_ptr<HttpFetch> fetcher;
    Options options;
    Callback callback;
    std::atomic<bool> stopFlag{false};
    std::thread worker;
};

} // namespace qbk::update
