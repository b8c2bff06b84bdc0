#include "update/Updater.h"

#include "res/Paths.h"
#include "update/Sha256.h"
#include "update/PackageInstall.h"
#include "update/UserInstall.h"
#include "update/Version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qbk::update {

namespace {

constexpr std::string_view kPrefix = "Quellbeck_Setup_";
constexpr std::string_view kSuffix = ".tar.gz";
constexpr std::size_t kManifestLimit = 65'536;

std::string readKey(const nlohmann::json& doc, const char* key) {
    if (!doc.is_object()) return {};
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isPackageName(const std::string& name) {
    return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
           name.ends_with(kSuffix);
}

// Bytes an unprivileged user may still write there; nothing when unknown.
std::optional<std::uint64_t> freeBytes(const std::filesystem::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

} // namespace

Updater::Updater(std::unique_ptr<HttpFetch> fetcher, Options options)
    : fetcher(std::move(fetcher)), options(std::move(options)) {}

Updater::~Updater() {
    stopFlag.exchange(true);
    if (worker.joinable()) worker.join();
}

std::string Updater::packageName(const std::string& version) {
    return std::string(kPrefix) + version + std::string(kSuffix);
}

std::filesystem::path Updater::defaultDownloadFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp && *tmp == '/' ? tmp : "/tmp";
    return base / ("quellbeck-" + std::to_string(::getuid()));
}

void Updater::start(std::string manifestAddress, std::string currentVersion, Callback cb) {
    callback = std::move(cb);
    worker = std::thread([this, address = std::move(manifestAddress),
                          version = std::move(currentVersion)] { run(address, version); });
}

void Updater::report(const Event& event) {
    if (callback) callback(event);
}

// The download folder sits in a temporary folder others can write to: it must
// be ours, a real folder, and closed to everyone else, or a prepared link could
// send the download elsewhere.
bool Updater::prepareFolder(std::string& error) {
    const auto& folder = options.downloadFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot write " + folder.string();
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        error = "cannot write " + folder.string() + " (not a private folder)";
        return false;
    }
    return true;
}

void Updater::run(const std::string& manifestAddress, const std::string& currentVersion) {
    auto fail = [&](const std::string& reason) {
        qbk::log("update: failed, " + reason);
        report({Event::Failed, {}, 0, {}, reason});
    };

    // 1. Packages of earlier runs go, whatever this run finds.
    std::string folderError;
    const bool folderReady = prepareFolder(folderError);
    if (folderReady) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(options.downloadFolder, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!isPackageName(name)) continue;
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
            text.append(data, size);
            return text.size() < kManifestLimit;
        },
        error, [this] { return stopFlag.load(); }, {false, 0});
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
    if (!options.canInstall) {
        qbk::log("update: " + currentVersion + " -> " + offered +
                 ", left to the system's package manager");
        report({Event::Available, offered, 0, {}, {}});
        return;
    }

    qbk::log("update: " + currentVersion + " -> " + offered);
    report({Event::Found, offered, 0, {}, {}});
    if (!folderReady) return fail(folderError);
    if (const auto room = freeBytes(options.downloadFolder); room && *room < options.reserveBytes)
        return fail("not enough free space in " + options.downloadFolder.string());

    const auto path = options.downloadFolder / packageName(offered);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // Created afresh, never through a link someone left in its place.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot write " + path.string());

    std::int64_t bytes = 0;
    int lastPercent = -1;
    auto lastReport = std::chrono::steady_clock::now();
    int writeErrno = 0;
    std::string refused; // why the sink ended the download itself
    const bool downloaded = fetcher->fetch(
        url,
        [&](const char* data, std::size_t size, std::int64_t contentLength) {
            if (stopFlag.load()) return false;
            if (bytes == 0 && contentLength > 0) {
                // Known before a byte lands: the package and the room to
                // unpack it must fit.
                const auto room = freeBytes(options.downloadFolder);
                if (room &&
                    *room < static_cast<std::uint64_t>(contentLength) + options.reserveBytes) {
                    refused = "not enough free space in " + options.downloadFolder.string() +
                              " for " + std::to_string(contentLength) + " bytes";
                    return false;
                }
            }
            if (bytes + static_cast<std::int64_t>(size) > kMaxPackageBytes) {
                refused = "the package is over " + std::to_string(kMaxPackageBytes >> 20) + " MiB";
                return false;
            }
            std::size_t done = 0;
            while (done < size) {
                const ssize_t n = ::write(fd, data + done, size - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    writeErrno = n < 0 ? errno : ENOSPC;
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            bytes += static_cast<std::int64_t>(size);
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
    const bool closed = ::close(fd) == 0;
    if (writeErrno != 0 || (downloaded && !closed)) {
        std::filesystem::remove(path, ignored);
        return fail("cannot write " + path.string() + ": " +
                    std::strerror(writeErrno != 0 ? writeErrno : errno));
    }
    if (!downloaded) {
        std::filesystem::remove(path, ignored);
        if (!refused.empty()) return fail("download: " + refused);
        if (error == "too big")
            return fail("download: the package is over " + std::to_string(kMaxPackageBytes >> 20) +
                        " MiB");
        return fail("download: " + error);
    }

    // 5. The digest, compared exactly as the site wrote it.
    const std::string computed = sha256File(path);
    if (computed != sha256) {
        std::filesystem::remove(path, ignored);
        return fail("SHA-256 " + (computed.empty() ? std::string("?") : computed) + " instead of " +
                    sha256);
    }
    qbk::log("update: " + offered + " downloaded and checked, " + std::to_string(bytes) + " bytes");
    if (options.installRoot.empty()) {
        report({Event::Ready, offered, 0, path.string(), {}});
        return;
    }
    // Unpacked and its program checked here, off the window's thread, before
    // anyone is told it is ready.
    std::error_code ignoredRoot;
    std::filesystem::create_directories(options.installRoot / "versions", ignoredRoot);
    if (const auto room = freeBytes(options.installRoot);
        room && *room < 4 * static_cast<std::uint64_t>(bytes) + options.reserveBytes) {
        std::filesystem::remove(path, ignored);
        return fail("not enough free space in " + options.installRoot.string());
    }
    // Unpacking takes a while on a slow disk: the keys are still held back,
    // so the user keeps hearing that it goes on.
    report({Event::Checking, offered, 0, {}, {}});
    std::mutex heartbeatLock;
    std::condition_variable heartbeatWake;
    bool unpacked = false;
    std::thread heartbeat([&] {
        std::unique_lock lock(heartbeatLock);
        while (!heartbeatWake.wait_for(lock, std::chrono::duration<double>(options.progressEvery),
                                       [&] { return unpacked; }))
            report({Event::Checking, offered, 0, {}, {}});
    });
    std::string installError;
    const bool placed = installPackage(path, options.installRoot, offered, installError);
    {
        std::lock_guard lock(heartbeatLock);
        unpacked = true;
    }
    heartbeatWake.notify_one();
    heartbeat.join();
    std::filesystem::remove(path, ignored);
    if (!placed) return fail(installError);
    report({Event::Ready, offered, 0, (options.installRoot / "versions" / offered).string(), {}});
}
} // namespace qbk::update
