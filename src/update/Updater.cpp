/*
 * Runs one update attempt on a worker thread and tells the owner how it goes through a callback.
 * start() stores the callback and launches run(), which clears old packages, fetches and judges
 * the manifest, streams the package to disk, compares its digest and, when an install root is set,
 * has it unpacked there. Each stage either ends the run with one final report or hands its result
 * to the next. The stop flag is the one member the destructor and the worker share while both are
 * active; the other members are set before the thread exists.
 */
#include "update/Updater.h"

#include "res/Paths.h"
#include "update/PackageFiles.h"
#include "update/Sha256.h"
#include "update/Version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace qbk::update {

namespace {

// Used both to build a package's name and to recognise old packages for deletion, so a changed
// prefix would leave files under the former one lying in the folder.
constexpr std::string_view kPrefix = "Quellbeck_Setup_";
constexpr std::size_t kManifestLimit = 65'536;

// An absent key, a value that is not a string and a document that is not an object all give an
// empty string, so run() has only emptiness to test. A numeric "version": 2 therefore counts as no
// version.
std::string readKey(const nlohmann::json& doc, const char* key) {
    if (!doc.is_object()) return {};
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Decides what the clean-up may delete, so both ends must match. The strict size test asks for at
// least one character between them: a bare prefix plus suffix is not a package.
bool isPackageName(const std::string& name) {
    const std::string_view suffix = detail::kPackageSuffix;
    return name.size() > kPrefix.size() + suffix.size() && name.starts_with(kPrefix) &&
           name.ends_with(suffix);
}

// The name as UTF-8, for the log and the events.
std::string utf8(const std::filesystem::path& path) {
    // In C++20 u8string() yields char8_t, which does not convert to std::string, hence the copy
    // byte by byte.
    const auto bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}

using detail::freeBytes;

} // namespace

Updater::Updater(std::unique_ptr<HttpFetch> fetcher, Options options)
    : fetcher(std::move(fetcher)), options(std::move(options)) {}

Updater::~Updater() {
    // The flag goes up before the join, or the join would wait for the whole download. Unpacking
    // does not look at the flag, so the join waits until that is over. Must not run inside the
    // callback, where the worker would end up waiting for itself.
    stopFlag.exchange(true);
    if (worker.joinable()) worker.join();
}

std::string Updater::packageName(const std::string& version) {
    return std::string(kPrefix) + version + detail::kPackageSuffix;
}

std::filesystem::path Updater::defaultDownloadFolder() {
    return detail::defaultDownloadFolder();
}

void Updater::start(std::string manifestAddress, std::string currentVersion, Callback cb) {
    // Set before the thread is created, so the worker reads it without a lock. Call start() once
    // per object: assigning over a thread that is still joinable ends the process.
    callback = std::move(cb);
    worker = std::thread([this, address = std::move(manifestAddress),
                          version = std::move(currentVersion)] { run(address, version); });
}

void Updater::report(const Event& event) {
    // Called from the worker and, during unpacking, from the heartbeat thread. The two never
    // overlap, because the worker reports nothing between starting that thread and joining it.
    if (callback) callback(event);
}

bool Updater::prepareFolder(std::string& error) {
    return detail::prepareDownloadFolder(options.downloadFolder, error);
}

void Updater::run(const std::string& manifestAddress, const std::string& currentVersion) {
    auto fail = [&](const std::string& reason) {
        qbk::log("update: failed, " + reason);
        report({Event::Failed, {}, 0, {}, reason});
    };

    // 1. Packages of earlier runs go, whatever this run finds.
    std::string folderError;
    // A bad folder is only remembered here. It becomes a failure once there is something to
    // download; a run that finds nothing new still ends as Nothing.
    const bool folderReady = prepareFolder(folderError);
    if (folderReady) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(options.downloadFolder, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string name = utf8(it->path().filename());
            if (!isPackageName(name)) continue;
            // Separate from the loop's `ec`, so that one file that cannot be removed does not end
            // the clean-up of the others.
            std::error_code removeError;
            if (std::filesystem::remove(it->path(), removeError))
                qbk::log("update: removed the installer " + name);
        }
    }

    // 2. The manifest, at most 64 KiB.
    std::string text;
    std::string error;
    const bool fetched = fetcher->fetch(
        manifestAddress,
        [&](const char* data, std::size_t size, std::int64_t) {
            // Appended before the size is tested, so the text may pass the limit by part of one
            // chunk. Reaching exactly 65,536 bytes already asks the fetch to stop.
            text.append(data, size);
            return text.size() < kManifestLimit;
        },
        error, [this] { return stopFlag.load(); }, {false, 0});
    // Reported as Nothing rather than Failed: no version has been offered yet, so there is no
    // update that could have failed.
    if (!fetched) {
        qbk::log("update: no manifest (" + error + ")");
        report({Event::Nothing, {}, 0, {}, {}});
        return;
    }

    // 3. Parsed without exceptions; a bad document has no keys.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    const std::string offered = readKey(doc, "version");
    const std::string url = readKey(doc, "url");
    const std::string sha256 = readKey(doc, "sha256");

    // 4. A newer version with an address and a whole digest.
    const bool newer = versionNumber(currentVersion) < versionNumber(offered) && !url.empty() &&
                       sha256.size() == 64;
    const bool skipped = std::find(options.skipVersions.begin(), options.skipVersions.end(),
                                   offered) != options.skipVersions.end();
    // Also taken when the address is missing or the digest is not 64 characters long, so a
    // half-filled manifest ends here however high its version is.
    if (!newer) {
        qbk::log("update: " + currentVersion +
                 " is the latest (site: " + (offered.empty() ? std::string("?") : offered) + ")");
        report({Event::Nothing, {}, 0, {}, {}});
        return;
    }
    if (skipped) {
        // Already the installed one, or one that did not start: taking it
        // again would only loop.
        qbk::log("update: " + offered + " is installed or failed before, not taken again");
        report({Event::Nothing, {}, 0, {}, {}});
        return;
    }
    // The version names the file: it must not reach outside the folder.
    if (!versionFitsFileName(offered)) {
        qbk::log("update: the site offers a version that is not a version: ignored");
        report({Event::Nothing, {}, 0, {}, {}});
        return;
    }
    // Comes after the checks on the offer, so an install that can only announce a version
    // announces one that the others would have gone on to download.
    if (!options.canInstall) {
        qbk::log("update: " + currentVersion + " -> " + offered +
                 ", left to the system's package manager");
        report({Event::Available, offered, 0, {}, {}});
        return;
    }

    qbk::log("update: " + currentVersion + " -> " + offered);
    // Sent before the folder and the disk are judged, so a Failed from here on follows a Found for
    // the same run.
    report({Event::Found, offered, 0, {}, {}});
    if (!folderReady) return fail(folderError);
    // The package's size is not known yet, so only the reserve is asked for; the sink repeats the
    // test with the length. A disk whose free space cannot be told is let through.
    if (const auto room = freeBytes(options.downloadFolder); room && *room < options.reserveBytes)
        return fail("not enough free space in " + utf8(options.downloadFolder));

    const auto path = options.downloadFolder / packageName(offered);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    detail::PackageFile package;
    if (!package.create(path)) return fail("cannot write " + utf8(path));

    std::int64_t bytes = 0;
    // Integer division makes -1 / 10 zero, so 0 to 9 percent is not a new tenth. The first is at
    // 10; if a chunk jumps from 9 to 14, the next one is at 20.
    int lastPercent = -1;
    auto lastReport = std::chrono::steady_clock::now();
    bool writeFailed = false;
    std::string refused; // why the sink ended the download itself
    const bool downloaded = fetcher->fetch(
        url,
        [&](const char* data, std::size_t size, std::int64_t contentLength) {
            if (stopFlag.load()) return false;
            // A count of zero marks the start of the download. A length of zero or less is taken
            // as unknown, and then only the running count limits the size.
            if (bytes == 0 && contentLength > 0) {
                // Known before a byte lands: the package and the room to
                // unpack it must fit.
                const auto room = freeBytes(options.downloadFolder);
                // With the default reserve of 16 MiB, a 40 MiB package needs 56 MiB free.
                if (room &&
                    *room < static_cast<std::uint64_t>(contentLength) + options.reserveBytes) {
                    refused = "not enough free space in " + utf8(options.downloadFolder) + " for " +
                              std::to_string(contentLength) + " bytes";
                    return false;
                }
            }
            // Tested before the write, so the file never grows past the limit; exactly 256 MiB
            // still passes.
            if (bytes + static_cast<std::int64_t>(size) > kMaxPackageBytes) {
                refused = "the package is over " + std::to_string(kMaxPackageBytes >> 20) + " MiB";
                return false;
            }
            if (!package.write(data, size)) {
                writeFailed = true;
                return false;
            }
            // Counted only after a successful write. The total is used again below to estimate the
            // room for unpacking.
            bytes += static_cast<std::int64_t>(size);
            // Multiplied before dividing, in 64 bits: 256 MiB times 100 is about 27 billion, too
            // much for an int. 30 MiB of 120 gives 25.
            const int percent =
                contentLength > 0 ? static_cast<int>(bytes * 100 / contentLength) : -1;
            const auto now = std::chrono::steady_clock::now();
            // Each new tenth, and never a silence longer than progressEvery
            // (a slow download, or one without a length).
            const bool newTenth = percent >= 0 && percent / 10 != lastPercent / 10;
            if (newTenth ||
                now - lastReport >= std::chrono::duration<double>(options.progressEvery)) {
                if (newTenth) lastPercent = percent;
                lastReport = now;
                Event progress{Event::Progress, offered, percent, {}, {}};
                progress.bytes = bytes;
                report(progress);
            }
            return true;
        },
        error, [this] { return stopFlag.load(); }, {true, kMaxPackageBytes});
    const bool closed = package.close();
    // Judged before the fetch result, because a failed write also ends the download and the
    // fetcher's own message would hide the cause.
    if (writeFailed || (downloaded && !closed)) {
        std::filesystem::remove(path, ignored);
        return fail("cannot write " + utf8(path) + ": " + package.error());
    }
    if (!downloaded) {
        std::filesystem::remove(path, ignored);
        // The sink's reason comes before the fetcher's, which can only know that the sink stopped.
        if (!refused.empty()) return fail("download: " + refused);
        if (error == "too big")
            return fail("download: the package is over " + std::to_string(kMaxPackageBytes >> 20) +
                        " MiB");
        return fail("download: " + error);
    }

    // 5. The digest, compared exactly as the site wrote it.
    const std::string computed = sha256File(path);
    // A digest that could not be computed is empty and cannot equal one of 64 characters, so an
    // unreadable file ends here too.
    if (computed != sha256) {
        std::filesystem::remove(path, ignored);
        return fail("SHA-256 " + (computed.empty() ? std::string("?") : computed) + " instead of " +
                    sha256);
    }
    qbk::log("update: " + offered + " downloaded and checked, " + std::to_string(bytes) + " bytes");
    // Without an install root the package itself is the result and stays on disk at the reported
    // path; the next run's clean-up removes it.
    if (options.installRoot.empty()) {
        report({Event::Ready, offered, 0, utf8(path), {}});
        return;
    }
    // Unpacked and its program checked here, off the window's thread, before
    // anyone is told it is ready.
    std::error_code ignoredRoot;
    // Made first, so that the root exists when its free space is asked for.
    std::filesystem::create_directories(options.installRoot / "versions", ignoredRoot);
    // Four times the package plus the reserve: 40 MiB downloaded needs 176 MiB free with the
    // default reserve.
    if (const auto room = freeBytes(options.installRoot);
        room && *room < 4 * static_cast<std::uint64_t>(bytes) + options.reserveBytes) {
        std::filesystem::remove(path, ignored);
        return fail("not enough free space in " + utf8(options.installRoot));
    }
    // Unpacking takes a while on a slow disk: the keys are still held back,
    // so the user keeps hearing that it goes on.
    report({Event::Checking, offered, 0, {}, {}});
    std::mutex heartbeatLock;
    std::condition_variable heartbeatWake;
    bool unpacked = false;
    // The wait returns false on a timeout, which sends another Checking, and true once `unpacked`
    // is set. With the default 8 seconds, a 20 second unpacking gives the report above and two
    // more, at 8 and 16 seconds.
    std::thread heartbeat([&] {
        std::unique_lock lock(heartbeatLock);
        while (!heartbeatWake.wait_for(lock, std::chrono::duration<double>(options.progressEvery),
                                       [&] { return unpacked; }))
            report({Event::Checking, offered, 0, {}, {}});
    });
    std::string installError;
    const bool placed = detail::placePackage(path, options.installRoot, offered, installError);
    {
        // Set under the lock: otherwise the change could fall between the heartbeat's test and its
        // sleep, the wake-up would be lost and the join would last up to a full interval.
        std::lock_guard lock(heartbeatLock);
        unpacked = true;
    }
    heartbeatWake.notify_one();
    // Joined before the final report, so no Checking can follow it, and before the locals the
    // thread refers to go away.
    heartbeat.join();
    std::filesystem::remove(path, ignored);
    if (!placed) return fail(installError);
    report({Event::Ready, offered, 0, utf8(options.installRoot / "versions" / offered), {}});
}
} // namespace qbk::update
