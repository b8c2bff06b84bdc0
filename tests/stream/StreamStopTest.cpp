// A stop while the station's name is being looked up, with a name server
// that never answers: the test runs in its own user, network and mount
// namespaces (it re-executes itself under unshare), where /etc/resolv.conf
// points at a UDP socket of the test on 127.0.0.1:53. The socket holds every
// query unanswered until the stop has returned, so the lookup cannot have
// ended first; a query sent again (the resolver's 30 s retry) would show the
// stop waited for it.

#include "audio/AudioEngine.h"
#include "audio/FakeDevices.h"
#include "stream/CurlStreamDownload.h"
#include "stream/FfmpegStreamDecoder.h"
#include "stream/StreamPlayer.h"
#include "support/TestFiles.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

namespace qbk {
namespace {

constexpr const char* kInside = "QBK_STREAM_STOP_TEST_INSIDE";

// The name server of the namespace: takes queries and answers only when told.
class SilentNameServer {
public:
    SilentNameServer() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            why = std::string("cannot bind 127.0.0.1:53: ") + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    ~SilentNameServer() {
        answerAll();
        if (fd >= 0) ::close(fd);
    }
    bool ok() const { return fd >= 0; }
    const std::string& error() const { return why; }

    // Takes the queries that arrived; waits up to `guardMs` for the first
    // one when `wait` (a guard so a broken case ends, not a measure).
    void take(bool wait, int guardMs = 30'000) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, wait && queries.empty() ? guardMs : 0) > 0) {
            Query q;
            q.fromLength = sizeof q.from;
            const ssize_t n = ::recvfrom(fd, q.packet, sizeof q.packet, 0,
                                         reinterpret_cast<sockaddr*>(&q.from), &q.fromLength);
            if (n < 12) continue;
            q.size = static_cast<std::size_t>(n);
            const unsigned id = (static_cast<unsigned char>(q.packet[0]) << 8) |
                                static_cast<unsigned char>(q.packet[1]);
            // The same query from the same port again: the resolver's retry.
            if (!seen.insert({id, ntohs(q.from.sin_port)}).second) ++retries;
            queries.push_back(q);
        }
    }
    std::size_t count() const { return queries.size(); }
    int retriesSeen() const { return retries; }

    // "No such name" to every query held, so the lookup threads end.
    void answerAll() {
        for (Query& q : queries) {
            q.packet[2] = static_cast<char>(q.packet[2] | 0x80); // a response
            q.packet[3] = static_cast<char>((q.packet[3] & 0xF0) | 3);
            ::sendto(fd, q.packet, q.size, 0, reinterpret_cast<sockaddr*>(&q.from), q.fromLength);
        }
        queries.clear();
    }

private:
    struct Query {
        char packet[512];
        std::size_t size = 0;
        sockaddr_in from{};
        socklen_t fromLength = 0;
    };
    int fd = -1;
    std::string why;
    std::vector<Query> queries;
    std::set<std::pair<unsigned, unsigned>> seen;
    int retries = 0;
};

// Inside the namespaces: loopback up, and our own resolv.conf.
std::string prepareNamespace(const std::filesystem::path& folder) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &r) != 0) return "cannot read the loopback's flags";
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    const bool up = ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
    ::close(s);
    if (!up) return std::string("cannot bring the loopback up: ") + std::strerror(errno);
    const auto conf = folder / "resolv.conf";
    std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n";
    if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return std::string("cannot mount our resolv.conf: ") + std::strerror(errno);
    return {};
}

class StreamStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv(kInside), nullptr) << "not in the test's namespaces";
        const std::string why = prepareNamespace(folder.path());
        ASSERT_TRUE(why.empty()) << why;
        ASSERT_TRUE(names.ok()) << names.error();
        ASSERT_TRUE(engine.start({}));
    }

    std::unique_ptr<StreamPlayer> makePlayer() {
        return std::make_unique<StreamPlayer>(
            engine,
            [](bool publicOnly) {
                return std::make_unique<CurlStreamDownload>("", StreamTimeouts{}, publicOnly);
            },
            [](StreamCodec codec) -> std::unique_ptr<StreamAudioDecoder> {
                return FfmpegStreamDecoder::make(codec);
            });
    }

    test::TempDataFolder data;
    test::TempDir folder;
    SilentNameServer names;
    std::shared_ptr<test::FakeState> state = std::make_shared<test::FakeState>();
    AudioEngine engine{std::make_unique<test::FakeDevices>(state), AudioEngine::BinauralFactory{}};
};

TEST_F(StreamStopTest, EveryStopReturnsWhileTheNameIsLookedUp) {
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<StreamPlayer>&)> act;
    } cases[] = {
        {"stop", [](auto& p) { p->stop(); }},
        {"another station", [](auto& p) { p->play("http://other.example.net/live"); }},
        {"a table's stream", [](auto& p) { p->play("http://other.example.net/live", true); }},
        {"closing", [](auto& p) { p.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<StreamPlayer> player = makePlayer();
        player->play("http://radio.example.net:8000/live");
        names.take(true);
        ASSERT_GT(names.count(), 0u) << "the lookup never reached the name server";
        c.act(player);
        // Back from the stop with every query still held.
        names.take(false);
        EXPECT_EQ(names.retriesSeen(), 0);
        if (player) {
            StreamPlayer::Event e;
            EXPECT_FALSE(player->pollEvent(e)) << e.text;
            player->stop();
        }
        names.take(false);
        EXPECT_EQ(names.retriesSeen(), 0);
        names.answerAll();
    }
    EXPECT_FALSE(data.logged("stream: failed"));
}

} // namespace
} // namespace qbk

// Runs the tests again inside new user, network and mount namespaces, which
// an ordinary user may make too; when they cannot be made the test fails.
int main(int argc, char** argv) {
    if (!std::getenv(qbk::kInside)) {
        char self[PATH_MAX] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            std::perror("readlink /proc/self/exe");
            return 1;
        }
        ::setenv(qbk::kInside, "1", 1);
        std::vector<char*> args = {const_cast<char*>("unshare"),
                                   const_cast<char*>("--user"),
                                   const_cast<char*>("--map-root-user"),
                                   const_cast<char*>("--net"),
                                   const_cast<char*>("--mount"),
                                   const_cast<char*>("--"),
                                   self};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
        std::perror("cannot run unshare for the test's namespaces");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
