// The updater on Windows under Wine against the HTTPS site of the Linux
// updater tests (a Linux server, through the test server broker): its fetch
// on WinHTTP (manifests and packages fetched, bounded, refused when plain,
// steered to plain, or signed by nobody we trust, a stop that returns at
// once), and its whole run, the installer kept only when its digest matches.

#include "update/Updater.h"
#include "update/WinHttpFetch.h"

#include "support/TestFiles.h"
#include "support/WinHttpsTestServer.h"
#include "update/Sha256.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace qbk;
using qbk::test::WinHttpsTestServer;
using namespace std::chrono_literals;
using Event = update::Updater::Event;
namespace fs = std::filesystem;

// Runs the WinHTTP fetcher, and then the updater built around it, against a local HTTPS server
// whose paths can be told to truncate, stall, redirect or never end. That server and one
// pseudo-random package are static members, made before a suite's first test and shared by its
// tests, so paths and rules set by one test go to the same server as the next one's. Fetch tests
// gather body, length and error into one value. Whole-run tests publish a manifest, start the
// updater, block until an event that ends the run, then check events, log and download folder.
constexpr const char* kManifest = "/telechargement/windows/latest.json";

struct Fetched {
    bool ok = false;
    std::string body;
    std::string error;
    // Stays -1 when the sink is never called, which keeps that apart from the 0 the fetcher passes
    // for a length the server did not declare.
    std::int64_t contentLength = -1;
};

// Fetches into memory with no stop callback. A stopAfter of 0 takes the whole body; any other
// value makes the sink refuse more once that many bytes have arrived.
Fetched fetch(win::WinHttpFetch& fetcher, const std::string& address,
              update::FetchLimits limits = {}, std::size_t stopAfter = 0) {
    Fetched f;
    f.ok = fetcher.fetch(
        address,
        [&](const char* data, std::size_t size, std::int64_t length) {
            // The chunk is appended before the size is tested, so a stopped body can be longer
            // than stopAfter but not shorter.
            f.body.append(data, size);
            f.contentLength = length;
            return stopAfter == 0 || f.body.size() < stopAfter;
        },
        f.error, {}, limits);
    return f;
}

// GoogleTest makes a new fixture object for each test, so what the tests share has to be static.
// The derived fixture is a suite of its own: setup and teardown run again for it, with a new
// server.
class WinUpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new WinHttpsTestServer();
        ASSERT_TRUE(site->start()) << site->error();
        // 300 KiB of noise: several chunks, and no text a mistake could mimic.
        std::mt19937 random(7);
        package.assign(300 * 1024, '\0');
        // The fixed seed gives the same 307200 bytes on every run, and that number appears in the
        // error texts expected further down.
        for (auto& b : package)
            b = static_cast<char>(random());
        // put() returns the digest computed on the site's side, 64 hex digits, which the tests use
        // as the reference for the package.
        packageDigest = site->put("/Quellbeck_Setup_1.44.exe", package);
        ASSERT_EQ(packageDigest.size(), 64u) << site->error();
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }

    static inline WinHttpsTestServer* site = nullptr;
    static inline std::string package;
    static inline std::string packageDigest;
};

TEST_F(WinUpdaterTest, TheManifestAndThePackageArriveWhole) {
    const std::string manifest = R"({"version":"1.44","url":")" +
                                 site->url("/Quellbeck_Setup_1.44.exe") + R"(","sha256":")" +
                                 packageDigest + R"("})";
    ASSERT_FALSE(site->put(kManifest, manifest).empty()) << site->error();
    win::WinHttpFetch fetcher(site->caFile());
    const Fetched m = fetch(fetcher, site->url(kManifest));
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.body, manifest);
    EXPECT_EQ(m.contentLength, static_cast<std::int64_t>(manifest.size()));

    // The package, written as the updater writes it, digested by CNG, and
    // compared with the digest the site's side computed.
    const Fetched p = fetch(fetcher, site->url("/Quellbeck_Setup_1.44.exe"), {true, 256ll << 20});
    ASSERT_TRUE(p.ok) << p.error;
    // A wrong length ends the test here, before the contents are compared byte by byte.
    ASSERT_EQ(p.body.size(), package.size());
    EXPECT_EQ(p.body, package);
    const auto file = std::filesystem::temp_directory_path() / "Quellbeck_Setup_1.44.exe";
    // The temporary stream is closed at the end of this statement, so the file is complete when it
    // is digested on the next line. Without binary mode Windows would write each 0x0A byte as two
    // bytes and change the digest.
    std::ofstream(file, std::ios::binary) << p.body;
    EXPECT_EQ(update::sha256File(file), packageDigest);
    std::filesystem::remove(file);

    // The site sees who asks and that no cache may answer.
    EXPECT_NE(site->log().find("GET /telechargement/windows/latest.json agent=Quellbeck/" +
                               std::string(QBK_PROGRAM_VERSION) + " cache=no-cache"),
              std::string::npos);
}

TEST_F(WinUpdaterTest, RefusalsInTheProgramsOwnWords) {
    site->put("/ok.json", "{}");
    site->put("/declared.bin", package);
    // The declared length is over the limit of the matching case: 300000000 against 256 << 20 =
    // 268435456. The package behind it has only 307200 bytes, so the refusal comes from the
    // declaration and not from what was received.
    site->setRule("/declared.bin", R"({"length":300000000})");
    site->setRule("/endless.bin", R"({"endless":true})");
    site->setRule("/gone.json", R"({"status":404})");
    site->setRule("/moved.json", R"({"redirect":"/ok.json"})");
    // Redirects to itself, so the fetch can end only by giving up on the chain.
    site->setRule("/loop.json", R"({"redirect":"/loop.json"})");
    // Same host name and port as a plain address. The case that uses it directly expects "bad
    // address", an error without the "request" prefix of the failures met while connecting or
    // following redirects.
    const std::string plain = "http://localhost:" + std::to_string(site->port());
    site->setRule("/to_plain.json", R"({"redirect":")" + plain + R"(/ok.json"})");
    site->setRule("/to_file.json", R"({"redirect":"file:///C:/windows/win.ini"})");
    struct Case {
        std::string address;
        update::FetchLimits limits;
        bool trustCa;
        bool ok;
        std::string error; // its start
    };
    // The redirect to plain HTTP appears twice, with default limits and with the first limit field
    // set to true, and must be refused with the same words both times.
    const Case cases[] = {
        {site->url("/ok.json"), {}, true, true, ""},
        {site->url("/moved.json"), {}, true, true, ""},
        {site->url("/gone.json"), {}, true, false, "HTTP 404"},
        {site->url("/declared.bin"), {true, 256ll << 20}, true, false, "too big"},
        {site->url("/endless.bin"), {true, 1 << 20}, true, false, "too big"},
        {site->url("/loop.json"), {}, true, false, "request, error 12156: too many redirects"},
        // Whoever answers a plain request would choose what is installed.
        {plain + "/ok.json", {}, true, false, "bad address"},
        {site->url("/to_plain.json"),
         {},
         true,
         false,
         "request, error 12156: a redirect from HTTPS to HTTP"},
        {site->url("/to_plain.json"),
         {true, 0},
         true,
         false,
         "request, error 12156: a redirect from HTTPS to HTTP"},
        {site->url("/to_file.json"), {}, true, false, "request, error 12156: a redirect to"},
        {site->url("/ok.json"),
         {},
         false,
         false,
         "request, error 12175: certificate verify failed (unable to get local issuer "
         "certificate)"},
        {"ftp://localhost/x", {}, true, false, "bad address"},
        {"https://" + std::string(300, 'a') + "/x", {}, true, false, "bad address"},
        {site->url("/" + std::string(3000, 'p')), {}, true, false, "bad address"},
        {"https://127.0.0.1:1/x", {}, true, false, "request, error 12029"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 80));
        // A new fetcher for each case lets the trusted CA differ from row to row and keeps one
        // case's connection state out of the next.
        win::WinHttpFetch fetcher(c.trustCa ? site->caFile() : "");
        const Fetched f = fetch(fetcher, c.address, c.limits);
        EXPECT_EQ(f.ok, c.ok) << f.error;
        // rfind with position 0 is a starts-with test. An empty expected text matches whatever the
        // error holds, so the successful rows are judged by ok alone.
        EXPECT_EQ(f.error.rfind(c.error, 0), 0u) << f.error;
    }
    // The manifest's bound: the sink stops at 64 KiB.
    win::WinHttpFetch fetcher(site->caFile());
    // No size limit is passed here; the sink's own refusal ends the endless body, and the error is
    // therefore "stopped" and not "too big".
    const Fetched big = fetch(fetcher, site->url("/endless.bin"), {}, 65'536);
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.error, "stopped");
    EXPECT_GE(big.body.size(), 65'536u);
}

TEST_F(WinUpdaterTest, ACertificateForAnotherHostOrFromAStrangerIsRefused) {
    struct Case {
        WinHttpsTestServer::Certificate certificate;
        const char* reason;
    };
    const Case cases[] = {
        {WinHttpsTestServer::Certificate::WrongHost, "(hostname mismatch)"},
        {WinHttpsTestServer::Certificate::UnknownCa, "(unable to get local issuer certificate)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The certificate is chosen when the server is constructed, so each case needs a server of
        // its own beside the suite's shared one.
        WinHttpsTestServer other(c.certificate);
        ASSERT_TRUE(other.start()) << other.error();
        other.put(kManifest, "{}");
        win::WinHttpFetch fetcher(other.caFile());
        const Fetched f = fetch(fetcher, other.url(kManifest));
        EXPECT_FALSE(f.ok);
        EXPECT_EQ(f.error,
                  std::string("request, error 12175: certificate verify failed ") + c.reason);
        // Not a byte of the answer was taken.
        EXPECT_TRUE(f.body.empty());
    }
}

TEST_F(WinUpdaterTest, CutStalledAndDrippingBodiesEnd) {
    site->put("/cut.bin", package);
    // The answer breaks off after 100000 bytes of a 307200-byte package. The expected error quotes
    // both numbers, so a short body is reported as a failure and not taken as a complete one.
    site->setRule("/cut.bin", R"({"truncate":100000})");
    site->put("/stalled.bin", package);
    site->setRule("/stalled.bin", R"({"stall":30})");
    site->put("/drip.bin", package);
    site->setRule("/drip.bin", R"({"drip":200})");
    site->put("/nolength.bin", package);
    site->setRule("/nolength.bin", R"({"noLength":true})");
    struct Case {
        const char* path;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"/cut.bin", false, "read, error 12030: 100000 of 307200 bytes"},
        {"/stalled.bin", false, "read, error 12002"},
        {"/drip.bin", false, "read, error 12002"},
        {"/nolength.bin", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // These tests replace the fetcher's default settings with their own; the other tests
        // construct it with the CA file alone.
        win::WinHttpFetch fetcher(site->caFile(), {10'000, 2'000, 4096});
        const Fetched f = fetch(fetcher, site->url(c.path), {true, 256ll << 20});
        EXPECT_EQ(f.ok, c.ok) << f.error;
        EXPECT_EQ(f.error.rfind(c.error, 0), 0u) << f.error;
        if (c.ok) {
            EXPECT_EQ(f.body, package);
            EXPECT_EQ(f.contentLength, 0); // unknown
        }
    }
}

// The program's close sets the stop flag while a download waits for bytes
// that do not come: the fetch returns at once, not at the 30 s stall limit.
TEST_F(WinUpdaterTest, AStopEndsAWaitingFetchAtOnce) {
    site->put("/slow.bin", package);
    site->setRule("/slow.bin", R"({"stall":60})");
    win::WinHttpFetch fetcher(site->caFile());
    std::atomic<bool> stop{false};
    std::atomic<bool> began{false};
    // The async policy forces a separate thread. A deferred task would not start until get(), and
    // the loop waiting for began would never end.
    auto done = std::async(std::launch::async, [&] {
        std::string error;
        const bool ok = fetcher.fetch(
            site->url("/slow.bin"), [](const char*, std::size_t, std::int64_t) { return true; },
            error,
            [&] {
                // The fetcher polls this callback while it works, so the first call shows that the
                // fetch is under way. Both flags are atomic because the test thread uses them at
                // the same time.
                began = true;
                return stop.load();
            },
            {true, 256ll << 20});
        return std::make_pair(ok, error);
    });
    // Past the request, into the body's wait (the headers come at once).
    while (!began)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    // If this assertion fails, the future's destructor still waits for the fetch to end. The
    // future is declared after the flags and the fetcher, so it is destroyed before them and the
    // thread does not outlive what it refers to.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    const auto [ok, error] = done.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "stopped");
}

// The updater's whole run as the Windows program makes it: the installer in
// a folder named outside ASCII, kept only when its digest is the manifest's,
// leftovers of earlier runs removed whatever is found.
class WinUpdaterRun : public WinUpdaterTest {
protected:
    // Plays one complete update from version 1.43 and returns its events in order. Locals are
    // destroyed in reverse: the guard releases the mutex first, then the updater goes, and only
    // then the mutex, condition and events that its callback refers to.
    std::vector<Event> run(const std::string& manifest, const std::string& caFile) {
        site->put("/m.json", manifest);
        std::vector<Event> events;
        std::mutex lock;
        std::condition_variable ended;
        update::Updater::Options options;
        options.downloadFolder = downloads;
        update::Updater updater(std::make_unique<win::WinHttpFetch>(caFile), options);
        updater.start(site->url("/m.json"), "1.43", [&](const Event& e) {
            std::lock_guard guard(lock);
            events.push_back(e);
            ended.notify_all();
        });
        std::unique_lock guard(lock);
        // Any kind other than Found or Progress ends the run. The predicate is tested before
        // sleeping, so a run that finishes before this line is not missed.
        ended.wait(guard, [&] {
            return !events.empty() && events.back().kind != Event::Found &&
                   events.back().kind != Event::Progress;
        });
        return events;
    }
    // The values are inserted without JSON escaping, so they must not contain quotes or
    // backslashes.
    static std::string offer(const std::string& version, const std::string& url,
                             const std::string& sha) {
        return R"({"version":")" + version + R"(","url":")" + url + R"(","sha256":")" + sha +
               R"("})";
    }
    // Names come in no guaranteed order, and the iterator throws if the folder does not exist, so
    // this is called after a run.
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(downloads))
            names.push_back(entry.path().filename().string());
        return names;
    }

    test::TempDataFolder data;
    // Must stay declared before downloads, whose initializer builds on it.
    test::TempDir tmp;
    fs::path downloads = tmp / fs::path(u8"t\u00e9l\u00e9chargements-\u6f22");
};

TEST_F(WinUpdaterRun, ANewerInstallerIsDownloadedCheckedAndReported) {
    fs::create_directories(downloads);
    // Plants a leftover from an earlier version; the run must delete it and log its name.
    std::ofstream(downloads / "Quellbeck_Setup_1.40.exe") << "old";
    const auto events =
        run(offer("1.44", site->url("/Quellbeck_Setup_1.44.exe"), packageDigest), site->caFile());
    // At least one Found, one Progress and one Ready.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, Event::Found);
    EXPECT_EQ(events.front().version, "1.44");
    ASSERT_EQ(events.back().kind, Event::Ready) << events.back().message;
    const fs::path installer = downloads / "Quellbeck_Setup_1.44.exe";
    // The event carries its path as UTF-8 in a plain string. Converting with string() would go
    // through the Windows code page, which may not hold the folder's characters.
    EXPECT_EQ(events.back().path,
              std::string(reinterpret_cast<const char*>(installer.u8string().c_str())));
    EXPECT_EQ(update::sha256File(installer), packageDigest);
    EXPECT_EQ(fs::file_size(installer), package.size());
    std::vector<int> percents;
    for (const auto& e : events)
        if (e.kind == Event::Progress) percents.push_back(e.percent);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(data.logged("update: removed the installer Quellbeck_Setup_1.40.exe"));
    EXPECT_TRUE(data.logged("update: 1.43 -> 1.44"));
    EXPECT_TRUE(data.logged("update: 1.44 downloaded and checked, " +
                            std::to_string(package.size()) + " bytes"));
    // Comparing the whole listing proves both that the old installer is gone and that no partial
    // file remains beside the new one.
    EXPECT_EQ(left(), std::vector<std::string>{"Quellbeck_Setup_1.44.exe"});
}

TEST_F(WinUpdaterRun, AnInstallerThatDoesNotVerifyIsNotKept) {
    // The right digest in the wrong letter case: the package itself is intact, yet the run must
    // fail, because the comparison is case-sensitive.
    std::string upper = packageDigest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    site->put("/cut.exe", package);
    site->setRule("/cut.exe", R"({"truncate":100000})");
    struct Case {
        std::string manifest;
        std::string message; // its start
    };
    const Case cases[] = {
        {offer("1.44", site->url("/Quellbeck_Setup_1.44.exe"), upper),
         "SHA-256 " + packageDigest + " instead of " + upper},
        {offer("1.44", site->url("/cut.exe"), packageDigest),
         "download: read, error 12030: 100000 of 307200 bytes"},
        // Plain HTTP may carry the installer (its digest came over HTTPS).
        {offer("1.44", "http://127.0.0.1:1/x.exe", packageDigest),
         "download: request, error 12029"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Without this, a line logged by the previous case could satisfy the log check below.
        data.clearLog();
        const auto events = run(c.manifest, site->caFile());
        ASSERT_FALSE(events.empty());
        // Each manifest is accepted first, so the failure comes from the download or the digest
        // and not from the offer.
        EXPECT_EQ(events.front().kind, Event::Found);
        EXPECT_EQ(events.back().kind, Event::Failed);
        EXPECT_EQ(events.back().message.rfind(c.message, 0), 0u) << events.back().message;
        EXPECT_TRUE(data.logged("update: failed, " + c.message));
        EXPECT_TRUE(left().empty());
    }
}

TEST_F(WinUpdaterRun, AManifestFromASiteNobodyVouchesForIsNoManifest) {
    const auto events =
        run(offer("1.44", site->url("/Quellbeck_Setup_1.44.exe"), packageDigest), "");
    // The offer is valid and newer, so the certificate alone decides. An unreachable manifest
    // gives a single Nothing event, not Failed, and the reason appears only in the log.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.back().kind, Event::Nothing);
    EXPECT_TRUE(data.logged("update: no manifest (request, error 12175: certificate verify "
                            "failed (unable to get local issuer certificate))"));
}

} // namespace
