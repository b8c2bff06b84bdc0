#pragma once
// One check per program start for a newer version on the update site. The
// worker thread fetches the manifest, downloads the offered package into a
// private temporary folder, checks its SHA-256 and reports each stage through
// the callback (on the worker thread: the owner posts it on). The worker
// touches only its own data, its folder and the log.

#include "update/HttpFetch.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qbk::update {

class Updater {
public:
    struct Event {
        enum Kind : int {
            Nothing = 0,   // up to date, or no usable manifest
            Found = 1,     // a newer version; a download follows
            Progress = 2,  // download progress in `percent`
            Ready = 3,     // the package is downloaded and checked, at `path`
            Failed = 4,    // `message` says why
            Available = 5, // a newer version this install cannot take itself
        };
        int kind = Nothing;
        std::string version;
        int percent = 0;
        std::string path;
        std::string message;
    };
    using Callback = std::function<void(const Event&)>;

    struct Options {
        // Where packages go; made private to the user (0700) when missing.
        std::filesystem::path downloadFolder;
        // False for an install the system's package manager owns: a newer
        // version is only announced (kind 5), never downloaded.
        bool canInstall = true;
    };

    Updater(std::unique_ptr<HttpFetch> fetcher, Options options);
    // Sets the stop flag (a download ends at its next chunk) and joins.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Starts the worker, which runs `run` once and ends.
    void start(std::string manifestAddress, std::string currentVersion, Callback callback);
    // The worker's whole job; exactly one final report of kind 0, 3, 4 or 5.
    void run(const std::string& manifestAddress, const std::string& currentVersion);

    // The package's file name for a version: "Quellbeck_Setup_<version>.tar.gz".
    static std::string packageName(const std::string& version);
    // The user's temporary folder for downloads: $TMPDIR (else /tmp) /
    // "quellbeck-<uid>".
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
