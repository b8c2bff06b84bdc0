// The updater's whole run against a real HTTPS server with its own CA:
// manifests newer, same, older and malformed, digests wrong and short, cut,
// stalled and unlengthed downloads, redirects, a full disk, leftovers.

#include "update/Updater.h"
#include "support/ChildProcess.h"
#include "support/HttpsTestServer.h"
#include "support/TestFiles.h"
#include "update/CurlHttpFetch.h"
#include "update/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <random>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace qbk;
using namespace qbk::test;
using Event = update::Updater::Event;
namespace fs = std::filesystem;

// Fixture for whole updater runs over HTTPS. A test puts a manifest on the server, runs an updater
// that believes it is 1.43 until its final report, then compares the events, the log and what is
// left in the download folder. The server and its package are shared by the suite, while each test
// has its own data and download folders. Files and rules on the server outlive a test, so a test
// that reuses a name has to write it again first.
class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new HttpsTestServer();
        // A failed ASSERT leaves only this function, and packageSize and digest then keep their
        // empty values.
        ASSERT_TRUE(server->start()) << server->error();
        // A package of 300 KiB of noise, so that progress has steps to report.
        std::mt19937 random(7);
        std::string bytes(300 * 1024, '\0');
        // The seed is fixed and the generator's sequence is laid down by the standard, so each run
        // serves the same 307,200 bytes.
        for (auto& b : bytes)
            b = static_cast<char>(random());
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before sha256File reads it.
        std::ofstream(server->site() / "pkg.tar.gz", std::ios::binary) << bytes;
        packageSize = bytes.size();
        digest = update::sha256File(server->site() / "pkg.tar.gz");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // Writes a manifest at /m/<name>.json and returns its address.
    std::string manifest(const std::string& name, const std::string& json) {
        fs::create_directories(server->site() / "m");
        // Closed at the semicolon as well: the whole manifest can be served by the time the caller
        // has its address.
        std::ofstream(server->site() / "m" / (name + ".json")) << json;
        return server->url("/m/" + name + ".json");
    }
    // The parts are pasted in without JSON escaping, so they must hold no quotes or backslashes. A
    // test may pass values that break the manifest's rules, such as an empty address or a digest
    // of 63 characters.
    static std::string offer(const std::string& version, const std::string& url,
                             const std::string& sha) {
        return R"({"version":")" + version + R"(","url":")" + url + R"(","sha256":")" + sha +
               R"(","notes":"ignored"})";
    }

    update::Updater::Options options(bool canInstall = true) const {
        update::Updater::Options o;
        // The fixture names this folder but does not create it. Tests that need it in a certain
        // state make it themselves beforehand; in the others the updater has to make it.
        o.downloadFolder = downloads;
        o.canInstall = canInstall;
        return o;
    }
    std::vector<Event> run(const std::string& address, bool canInstall = true,
                           update::CurlHttpFetch::Timeouts timeouts = {}, bool trustCa = true) {
        return runWith(address, options(canInstall), timeouts, trustCa);
    }
    // Runs one check to its end and returns the events in the order they were reported. The
    // events, the mutex and the condition are declared before the updater, so they are destroyed
    // after it and a late callback still finds them.
    std::vector<Event> runWith(const std::string& address, update::Updater::Options o,
                               update::CurlHttpFetch::Timeouts timeouts = {}, bool trustCa = true) {
        std::vector<Event> events;
        std::mutex lock;
        std::condition_variable ended;
        // Without trustCa the fetcher is not told of the server's CA, so the server's certificate
        // cannot be verified.
        update::Updater updater(std::make_unique<update::CurlHttpFetch>(
                                    trustCa ? server->caFile().string() : "", timeouts),
                                std::move(o));
        // The callback comes from the updater's worker thread, so the list is touched only under
        // the lock.
        updater.start(address, "1.43", [&](const Event& e) {
            std::lock_guard guard(lock);
            events.push_back(e);
            ended.notify_all();
        });
        // Closing would stop the run: wait for its final report first.
        std::unique_lock guard(lock);
        // Found, Progress and Checking are steps on the way, and anything else ends the run. A new
        // intermediate kind must be added here, or the wait would end on it and the updater would
        // be closed in the middle of its work. There is no time limit, so each run has to end in a
        // final report.
        ended.wait(guard, [&] {
            return !events.empty() && events.back().kind != Event::Found &&
                   events.back().kind != Event::Progress && events.back().kind != Event::Checking;
        });
        // The list holds at least one event here, so callers may use back(). On the way out the
        // guard is destroyed before the updater, which frees the lock for a worker that still
        // wants to report while it is being joined.
        return events;
    }
    // The kinds as plain ints, so that a whole sequence can be compared, and printed by a failed
    // check, in one expression.
    static std::vector<int> kinds(const std::vector<Event>& events) {
        std::vector<int> out;
        for (const auto& e : events)
            out.push_back(e.kind);
        return out;
    }
    // Lists whatever lies in the download folder, not packages alone. The iterator throws when the
    // folder does not exist, and its order is unspecified, so the tests compare only with an empty
    // list or a single name.
    std::vector<std::string> packagesLeft() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(downloads))
            names.push_back(entry.path().filename().string());
        return names;
    }

    static inline HttpsTestServer* server = nullptr;
    static inline std::size_t packageSize = 0;
    static inline std::string digest;
    TempDataFolder data;
    TempDir tmp;
    // Uses tmp in its initialiser, so it must stay declared after it.
    fs::path downloads = tmp / "downloads";
};

TEST_F(UpdaterTest, ANewerVersionIsDownloadedCheckedAndReported) {
    const auto events = run(manifest("newer", offer("1.44", server->url("/pkg.tar.gz"), digest)));
    // Found, at least one Progress and Ready.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, Event::Found);
    EXPECT_EQ(events.front().version, "1.44");
    const Event& last = events.back();
    ASSERT_EQ(last.kind, Event::Ready) << last.message;
    // The local name is built from the version, not from the address, which ends in pkg.tar.gz.
    EXPECT_EQ(fs::path(last.path), downloads / "Quellbeck_Setup_1.44.tar.gz");
    EXPECT_EQ(update::sha256File(last.path), digest);
    // The updater made this folder itself and must have closed it to group and others; a folder
    // open to others is refused, as AFolderOthersCanWriteIsRefused shows.
    EXPECT_EQ(fs::status(downloads).permissions() & fs::perms::all, fs::perms::owner_all);

    // Each progress report is the first percent at or past a new tens digit.
    std::vector<int> percents;
    for (const auto& e : events)
        if (e.kind == Event::Progress) percents.push_back(e.percent);
    ASSERT_FALSE(percents.empty());
    // Integer division gives the tens digit: 10 then 21 passes (1, 2), while 10 then 19 fails (1,
    // 1).
    for (std::size_t i = 1; i < percents.size(); ++i)
        EXPECT_GT(percents[i] / 10, percents[i - 1] / 10);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(data.logged("update: 1.43 -> 1.44"));
    EXPECT_TRUE(data.logged("update: 1.44 downloaded and checked, " + std::to_string(packageSize) +
                            " bytes"));
    // The site sees who asks and that no cache may answer.
    EXPECT_NE(server->log().find("agent=Quellbeck/1.43 cache=no-cache"), std::string::npos);
}

// Each of these manifests is read but gives nothing to install: the run reports a single Nothing,
// and only the log tells the reason.
TEST_F(UpdaterTest, NothingToDo) {
    // Versions compare part by part as numbers: 1.5 is older than 1.43 because 5 is less than 43.
    // An offer of 2.0 with an unusable digest or address counts as no update, although its version
    // is newer. In the last case the version itself is refused, since it would become part of a
    // file name.
    struct Case {
        const char* name;
        std::string json;
        const char* logged;
    } cases[] = {
        {"same", offer("1.43", "https://x/p", std::string(64, 'a')),
         "update: 1.43 is the latest (site: 1.43)"},
        {"older", offer("1.5", "https://x/p", std::string(64, 'a')),
         "update: 1.43 is the latest (site: 1.5)"},
        {"short_digest", offer("2.0", "https://x/p", std::string(63, 'a')),
         "update: 1.43 is the latest (site: 2.0)"},
        {"no_url", offer("2.0", "", std::string(64, 'a')),
         "update: 1.43 is the latest (site: 2.0)"},
        {"malformed", "{\"version\": \"9.0\", ", "update: 1.43 is the latest (site: ?)"},
        {"not_an_object", "[\"9.0\"]", "update: 1.43 is the latest (site: ?)"},
        {"path_in_version", offer("9.0/../../evil", "https://x/p", std::string(64, 'a')),
         "update: the site offers a version that is not a version"},
    };
    for (const auto& c : cases) {
        // Several cases expect the same log line, so a line left from the case before would let
        // the next one pass wrongly.
        data.clearLog();
        const auto events = run(manifest(c.name, c.json));
        EXPECT_EQ(kinds(events), std::vector<int>{Event::Nothing}) << c.name;
        EXPECT_TRUE(data.logged(c.logged)) << c.name;
    }
    EXPECT_TRUE(packagesLeft().empty());
}

// When the manifest cannot be fetched the run also ends in Nothing, not in Failed: that kind is
// kept for a download that was begun or an offer that was taken up.
TEST_F(UpdaterTest, NoManifest) {
    server->setRule("/m/gone.json", R"({"status":404})");
    // Leading spaces are legal JSON, so these 70,002 bytes would parse as an empty object; only
    // their number can be the reason to stop.
    std::string big(70'000, ' ');
    big += "{}";
    // An expected text without its closing parenthesis is just the start of the message. The
    // numbers are libcurl's: 60 is a certificate that could not be verified, 7 a connection that
    // could not be made. The ftp address is turned down as an address, without such a number.
    struct Case {
        std::string address;
        bool trustCa;
        const char* logged;
    } cases[] = {
        {server->url("/m/gone.json"), true, "update: no manifest (HTTP 404)"},
        {manifest("huge", big), true, "update: no manifest (stopped)"},
        {server->url("/m/huge.json"), false, "update: no manifest (request, error 60"},
        {"ftp://localhost/x", true, "update: no manifest (bad address)"},
        {"https://127.0.0.1:1/x", true, "update: no manifest (request, error 7"},
    };
    for (const auto& c : cases) {
        data.clearLog();
        const auto events = run(c.address, true, {}, c.trustCa);
        EXPECT_EQ(kinds(events), std::vector<int>{Event::Nothing}) << c.address;
        EXPECT_TRUE(data.logged(c.logged)) << c.logged;
    }
}

TEST_F(UpdaterTest, FailedDownloadsAreReportedAndLeaveNothing) {
    // An upper-case digest is accepted in the manifest, so Found is reported, but it is compared
    // letter by letter with the lower-case one computed from the file and fails there.
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // 100,000 of 307,200 bytes: libcurl reports a body shorter than announced as error 18.
    server->setRule("/cut.tar.gz", R"({"truncate":100000})");
    server->setRule("/missing.tar.gz", R"({"status":404})");
    server->setRule("/stalled.tar.gz", R"({"stall":20})");
    // Rules go by path, so the package is copied under another name for each one. pkg.tar.gz
    // itself keeps no rule and stays usable by the other tests.
    std::filesystem::copy_file(server->site() / "pkg.tar.gz", server->site() / "cut.tar.gz",
                               fs::copy_options::overwrite_existing);
    std::filesystem::copy_file(server->site() / "pkg.tar.gz", server->site() / "stalled.tar.gz",
                               fs::copy_options::overwrite_existing);
    struct Case {
        const char* name;
        std::string url;
        std::string sha;
        std::string message; // the start of the failure's text
    } cases[] = {
        {"upper_case_digest", server->url("/pkg.tar.gz"), upper,
         "SHA-256 " + digest + " instead of " + upper},
        {"cut", server->url("/cut.tar.gz"), digest, "download: read, error 18"},
        {"missing", server->url("/missing.tar.gz"), digest, "download: HTTP 404"},
        {"stalled", server->url("/stalled.tar.gz"), digest, "download: read, error 28"},
        {"refused", "https://127.0.0.1:1/p.tar.gz", digest, "download: request, error 7"},
    };
    for (const auto& c : cases) {
        data.clearLog();
        // The timeouts are set short so that the stalled case ends by libcurl's time limit, error
        // 28, instead of waiting out the server's stall.
        const auto events =
            run(manifest(c.name, offer("1.44", c.url, c.sha)), true, {10'000, 1'000});
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.front().kind, Event::Found) << c.name;
        EXPECT_EQ(events.back().kind, Event::Failed) << c.name;
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with". The rest of the message may vary.
        EXPECT_EQ(events.back().message.rfind(c.message, 0), 0u)
            << c.name << ": " << events.back().message;
        EXPECT_TRUE(data.logged("update: failed, " + c.message)) << c.name;
        // What had been written before the failure must be gone too, as with the cut download.
        EXPECT_TRUE(packagesLeft().empty()) << c.name;
    }
}

TEST_F(UpdaterTest, WithoutALengthTheDownloadCompletesSilently) {
    server->setRule("/nolength.tar.gz", R"({"noLength":true})");
    fs::copy_file(server->site() / "pkg.tar.gz", server->site() / "nolength.tar.gz",
                  fs::copy_options::overwrite_existing);
    const auto events =
        run(manifest("nolength", offer("1.44", server->url("/nolength.tar.gz"), digest)));
    // No length means no percentage, and this download is over before a report of plain bytes is
    // due, so no Progress comes between the two. ASlowDownloadIsHeardFromAndADripEnds covers the
    // longer case.
    EXPECT_EQ(kinds(events), (std::vector<int>{Event::Found, Event::Ready}));
}

TEST_F(UpdaterTest, ARedirectIsFollowedOnlyWhileItStaysOnHttps) {
    server->setRule("/moved.tar.gz", R"({"redirect":"/pkg.tar.gz"})");
    const auto events = run(manifest("moved", offer("1.44", server->url("/moved.tar.gz"), digest)));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Event::Ready) << events.back().message;

    // Whoever answers a plain request would choose what is installed: the
    // manifest, its redirects and a package's redirects stay on HTTPS.
    const std::string plain = "http://localhost:" + std::to_string(server->port());
    // A valid offer of a newer version: if the plain address were followed, the run would report
    // Found and not just Nothing.
    manifest("plain", offer("1.44", server->url("/pkg.tar.gz"), digest));
    server->setRule("/m/to_plain.json", R"({"redirect":")" + plain + R"(/m/plain.json"})");
    server->setRule("/pkg_to_plain.tar.gz", R"({"redirect":")" + plain + R"(/pkg.tar.gz"})");
    data.clearLog();
    EXPECT_EQ(kinds(run(server->url("/m/to_plain.json"))), std::vector<int>{Event::Nothing});
    // libcurl's error 1 is a protocol that is not supported or not allowed, here the http target
    // of the redirect.
    EXPECT_TRUE(data.logged("update: no manifest (request, error 1"));
    data.clearLog();
    // Given directly, a plain address is refused as an address, like the ftp one in NoManifest.
    EXPECT_EQ(kinds(run(plain + "/m/plain.json")), std::vector<int>{Event::Nothing});
    EXPECT_TRUE(data.logged("update: no manifest (bad address)"));
    const auto steered =
        run(manifest("pkg_plain", offer("1.44", server->url("/pkg_to_plain.tar.gz"), digest)));
    // The manifest came over HTTPS, so the offer is Found; it is the package's redirect that
    // fails.
    ASSERT_EQ(kinds(steered), (std::vector<int>{Event::Found, Event::Failed}));
    EXPECT_EQ(steered.back().message.rfind("download: request, error 1", 0), 0u)
        << steered.back().message;
    // The search starts at the last mention of the redirecting path, because the redirect followed
    // earlier in this test left a rightful request for /pkg.tar.gz in the log.
    EXPECT_EQ(server->log().find("GET /pkg.tar.gz agent=Quellbeck/1.43 cache=no-cache\n",
                                 server->log().rfind("/pkg_to_plain.tar.gz")),
              std::string::npos);
}

TEST_F(UpdaterTest, APackageIsBoundedInSizeAndByTheFreeSpace) {
    // 300,000,000 bytes are over 256 MiB, which is 268,435,456, while the file behind the name has
    // only 307,200. So the announced length alone has to be enough for the refusal.
    server->setRule("/declared.tar.gz", R"({"length":300000000})");
    server->setRule("/endless.tar.gz", R"({"endless":true})");
    fs::copy_file(server->site() / "pkg.tar.gz", server->site() / "declared.tar.gz",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(server->site() / "pkg.tar.gz", server->site() / "endless.tar.gz",
                  fs::copy_options::overwrite_existing);
    auto noRoom = options();
    // 2^60 bytes to be left free is more than a test machine's disk offers, so even the small
    // package finds no room.
    noRoom.reserveBytes = 1ull << 60;
    struct Case {
        const char* name;
        update::Updater::Options options;
        const char* message;
    } cases[] = {
        {"declared", options(), "download: the package is over 256 MiB"},
        {"endless", options(), "download: the package is over 256 MiB"},
        {"pkg", noRoom, "not enough free space in "},
    };
    for (const auto& c : cases) {
        const auto events = runWith(
            manifest(std::string("big_") + c.name,
                     offer("1.44", server->url("/" + std::string(c.name) + ".tar.gz"), digest)),
            c.options);
        ASSERT_EQ(kinds(events).back(), Event::Failed) << c.name;
        EXPECT_EQ(events.back().message.rfind(c.message, 0), 0u) << events.back().message;
        EXPECT_TRUE(packagesLeft().empty()) << c.name;
    }
}

TEST_F(UpdaterTest, ASlowDownloadIsHeardFromAndADripEnds) {
    // Without a length, at about 100 KiB/s: the bytes so far, at least as
    // often as asked, growing.
    server->setRule("/slow_nolength.tar.gz", R"({"noLength":true,"drip":102400})");
    fs::copy_file(server->site() / "pkg.tar.gz", server->site() / "slow_nolength.tar.gz",
                  fs::copy_options::overwrite_existing);
    // 300 KiB at 100 KiB/s take about three seconds. With a report every half second about five
    // fit in, and asking for three leaves slack for a busy machine.
    auto often = options();
    often.progressEvery = 0.5;
    const auto events = runWith(
        manifest("slow", offer("1.44", server->url("/slow_nolength.tar.gz"), digest)), often);
    ASSERT_EQ(events.back().kind, Event::Ready) << events.back().message;
    std::vector<std::int64_t> received;
    for (const auto& e : events)
        if (e.kind == Event::Progress) {
            // -1 stands for a percentage that cannot be known; the bytes field carries the news
            // instead.
            EXPECT_EQ(e.percent, -1);
            received.push_back(e.bytes);
        }
    ASSERT_GE(received.size(), 3u);
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    // The first report came while data was still missing, so it was not merely sent at the end.
    EXPECT_LT(received.front(), static_cast<std::int64_t>(packageSize));
    EXPECT_LE(received.back(), static_cast<std::int64_t>(packageSize));

    // Below the useful rate for the whole window: ended, nothing left.
    server->setRule("/drip.tar.gz", R"({"drip":200})");
    fs::copy_file(server->site() / "pkg.tar.gz", server->site() / "drip.tar.gz",
                  fs::copy_options::overwrite_existing);
    // At 200 bytes a second the package would take 1536 seconds. Data keeps arriving, so it is the
    // low rate that must end the download and not silence; libcurl gives both the same error 28.
    const auto dripped = run(manifest("drip", offer("1.44", server->url("/drip.tar.gz"), digest)),
                             true, {10'000, 2'000, 4096});
    ASSERT_EQ(kinds(dripped).back(), Event::Failed);
    EXPECT_EQ(dripped.back().message.rfind("download: read, error 28", 0), 0u)
        << dripped.back().message;
    EXPECT_TRUE(packagesLeft().empty());
}

TEST_F(UpdaterTest, AVersionInstalledOrFailedBeforeIsNotTakenAgain) {
    auto skipping = options();
    // The offer is otherwise the one that ANewerVersionIsDownloadedCheckedAndReported installs, so
    // this list alone turns Found into Nothing.
    skipping.skipVersions = {"1.44"};
    const auto events =
        runWith(manifest("skip", offer("1.44", server->url("/pkg.tar.gz"), digest)), skipping);
    EXPECT_EQ(kinds(events), std::vector<int>{Event::Nothing});
    EXPECT_TRUE(data.logged("update: 1.44 is installed or failed before, not taken again"));
}

TEST_F(UpdaterTest, APackageIsUnpackedAndCheckedBeforeItIsReady) {
    // A per-user install: the package is checked as a program of the offered
    // version before the window hears that it is ready.
    const fs::path root = tmp / "install";
    fs::create_directories(root / "versions" / "1.43");
    // The link's target is relative to root, and it is compared in that form below.
    fs::create_directory_symlink("versions/1.43", root / "current");
    // Packs a small program folder and returns the archive's digest. The folder is called
    // quellbeck-1.44 whatever `says` holds, so a wrong version shows only in the mark inside the
    // program file.
    auto makePackage = [&](const std::string& name, const std::string& says) {
        const fs::path top = tmp / ("pkg_" + name) / "quellbeck-1.44";
        fs::create_directories(top / "Lang");
        std::ofstream(top / "Lang" / "en.txt") << "[language]\n";
        std::ofstream(top / "quellbeck") << "#!/bin/sh\n# QBK_PROGRAM_VERSION=" << says << "\n";
        fs::permissions(top / "quellbeck", fs::perms::owner_all);
        const fs::path out = server->site() / (name + ".tar.gz");
        // With -C the archive's paths begin at quellbeck-1.44 and not at the temporary folder.
        // EXPECT is used because an ASSERT cannot return from a lambda that yields a value.
        EXPECT_EQ(runProgram({"tar", "-czf", out.string(), "-C", top.parent_path().string(),
                              "quellbeck-1.44"}),
                  0);
        return update::sha256File(out);
    };
    auto installing = options();
    installing.installRoot = root;
    struct Case {
        const char* name;
        const char* says;
        int last;
        const char* message;
    } cases[] = {
        {"right", "1.44", Event::Ready, ""},
        {"older", "1.43", Event::Failed, "the package holds version 1.43, not 1.44"},
    };
    for (const auto& c : cases) {
        const std::string sha = makePackage(c.name, c.says);
        // The case before may have unpacked this version already; each one starts without it.
        // Removing a folder that does not exist is no error.
        fs::remove_all(root / "versions" / "1.44");
        const auto events = runWith(
            manifest(std::string("unpack_") + c.name,
                     offer("1.44", server->url("/" + std::string(c.name) + ".tar.gz"), sha)),
            installing);
        ASSERT_EQ(kinds(events).back(), c.last) << c.name << ": " << events.back().message;
        // Heard before the end, whatever it is.
        EXPECT_EQ(events[events.size() - 2].kind, Event::Checking) << c.name;
        EXPECT_EQ(events.back().message, c.message);
        // With an install root, Ready names the unpacked version's folder and not the archive, as
        // it does without one.
        if (c.last == Event::Ready) EXPECT_EQ(fs::path(events.back().path), root / "versions/1.44");
        // Ready means only that the version lies prepared: the installed one stays current in both
        // cases.
        EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.43") << c.name;
        // The archive is removed after a success as well, once its contents are unpacked.
        EXPECT_TRUE(packagesLeft().empty()) << c.name;
    }
}

TEST_F(UpdaterTest, ASystemInstallOnlyHearsOfTheNewVersion) {
    const auto events =
        run(manifest("system", offer("1.44", server->url("/pkg.tar.gz"), digest)), false);
    // Available takes the place of Found and is the final report; no download follows, although
    // the offer is complete.
    ASSERT_EQ(kinds(events), std::vector<int>{Event::Available});
    EXPECT_EQ(events[0].version, "1.44");
    EXPECT_TRUE(packagesLeft().empty());
}

TEST_F(UpdaterTest, LeftoversGoAtTheNextStartWhateverIsFound) {
    fs::create_directories(downloads);
    // The folder must be private before the run, since one that others can write is refused.
    // Replacing the permissions makes this independent of the umask.
    fs::permissions(downloads, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(downloads / "Quellbeck_Setup_1.40.tar.gz") << "old";
    std::ofstream(downloads / "notes.txt") << "kept";
    // The site offers the running version, so the cleaning cannot depend on an update being found.
    run(manifest("same2", offer("1.43", "https://x/p", std::string(64, 'a'))));
    // Only files named like a downloaded package are removed; anything else in the folder stays.
    EXPECT_EQ(packagesLeft(), std::vector<std::string>{"notes.txt"});
    EXPECT_TRUE(data.logged("update: removed the installer Quellbeck_Setup_1.40.tar.gz"));
}

TEST_F(UpdaterTest, AFolderOthersCanWriteIsRefused) {
    fs::create_directories(downloads);
    // Set explicitly, because the umask would normally take the write permission for others away
    // from a new folder.
    fs::permissions(downloads, fs::perms::all, fs::perm_options::replace);
    const auto events =
        run(manifest("open_folder", offer("1.44", server->url("/pkg.tar.gz"), digest)));
    // The offer is reported before the folder is looked at, and no Progress follows: the refusal
    // comes before any download.
    ASSERT_EQ(kinds(events), (std::vector<int>{Event::Found, Event::Failed}));
    EXPECT_NE(events.back().message.find("not a private folder"), std::string::npos);
}

TEST_F(UpdaterTest, AFullDiskFailsTheDownload) {
    // A file size limit makes write() fail as a full disk does.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Past the limit the system sends SIGXFSZ, which ends the process by default; with the signal
    // ignored, write() returns an error instead.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again. It holds for each file this process writes: the short manifest and log stay below 64
    // KiB, the 300 KiB package does not.
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto events = run(manifest("full", offer("1.44", server->url("/pkg.tar.gz"), digest)));
    // Put back before the checks, as a failed ASSERT leaves the test at once and would pass the
    // limit on to the tests after it.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Event::Failed);
    EXPECT_EQ(events.back().message.rfind("cannot write ", 0), 0u) << events.back().message;
    EXPECT_TRUE(packagesLeft().empty());
}

TEST_F(UpdaterTest, ClosingTheProgramStopsADownloadAtOnce) {
    server->setRule("/slow.tar.gz", R"({"stall":60})");
    fs::copy_file(server->site() / "pkg.tar.gz", server->site() / "slow.tar.gz",
                  fs::copy_options::overwrite_existing);
    std::vector<Event> events;
    std::mutex lock;
    {
        // Built here and not through runWith, which waits for the final report, while this test
        // has to close the updater before there is one. The list and its lock stand outside the
        // block because the worker still reports during the destructor.
        update::Updater updater(std::make_unique<update::CurlHttpFetch>(server->caFile().string()),
                                options());
        updater.start(manifest("slow", offer("1.44", server->url("/slow.tar.gz"), digest)), "1.43",
                      [&](const Event& e) {
                          std::lock_guard guard(lock);
                          events.push_back(e);
                      });
        // Wait for the download to begin, then close while it waits for data.
        for (int i = 0; i < 3000; ++i) {
            {
                // Held only for the look, so that the callback can get in during the sleep. The
                // loop gives up after 3000 rounds of 10 ms, about 30 seconds.
                std::lock_guard guard(lock);
                if (!events.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } // the destructor returns only once the worker has ended
    std::lock_guard guard(lock);
    // The stop itself is reported: Failed arrives while the destructor waits for the worker, so it
    // is in the list by now.
    ASSERT_EQ(kinds(events), (std::vector<int>{Event::Found, Event::Failed}));
    EXPECT_EQ(events.back().message, "download: stopped");
}

} // namespace
