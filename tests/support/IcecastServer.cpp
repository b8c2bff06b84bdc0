/*
 * Runs icecast2 as a child process on a free loopback port, with an ffmpeg child for each mount
 * feeding it generated sound. start() prepares the log folder and, as root, a command prefix for
 * another user, then tries up to five ports through tryStart(), which writes the configuration and
 * polls the status page. Both startSource() forms build an ffmpeg command line and hand it to
 * launchSource(), which keeps the child in `sources` and polls for the mount. They and setTitle()
 * depend on serverPort, which is 0 until start() has succeeded.
 */
#include "support/IcecastServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

namespace qbk::test {

namespace {

constexpr const char* kUser = "qbk-icecast";
constexpr const char* kSourcePassword = "source-test";
constexpr const char* kAdminPassword = "admin-test";

// Binds to port 0 so that the kernel picks an unused port, reads the choice back, and closes the
// socket so that icecast2 can bind it. Gives 0 when a call fails.
std::uint16_t freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// One plain HTTP GET on loopback; the whole answer, "" when it failed.
std::string httpGet(std::uint16_t port, const std::string& path, const std::string& extra = {}) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra +
                                    "Connection: close\r\n\r\n";
        // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE and end the
        // test process.
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            // The server's close marks the end of the answer. The size is tested before each
            // append, so the result can pass 65536 bytes by less than one buffer.
            while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0 && answer.size() < 65536)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(s);
    return answer;
}

// Percent-encodes each byte outside the unreserved set, so UTF-8 text is encoded byte by byte. For
// '/', 0x2F, the high half is 2 and the low half 15, which gives "%2F". The unsigned char keeps
// bytes above 127 from becoming negative indexes into `hex`.
std::string urlEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

IcecastServer::~IcecastServer() {
    stop();
}

void IcecastServer::stop() {
    // The sources end first, so no ffmpeg is left sending to a server that has gone.
    for (auto& [mount, source] : sources)
        source->stop();
    sources.clear();
    process.stop();
}

std::string IcecastServer::url(const std::string& mount) const {
    return "http://127.0.0.1:" + std::to_string(serverPort) + mount;
}

bool IcecastServer::start(double seconds) {
    if (serverPort != 0) return true;
    // As root, icecast2 is started as its own user rather than left to change
    // user itself: a change of user clears the parent-death signal, and an
    // icecast2 that outlived a crashed test would run on for ever.
    std::vector<std::string> asUser;
    if (::geteuid() == 0) {
        // useradd runs only when the user is missing. The lookup after it supplies the numeric ids
        // in either case.
        if (!::getpwnam(kUser) && runProgram({"useradd", "--system", "--no-create-home", "--shell",
                                              "/usr/sbin/nologin", kUser}) != 0) {
            why = "cannot create the system user " + std::string(kUser);
            return false;
        }
        const passwd* pw = ::getpwnam(kUser);
        if (!pw) {
            why = "no system user " + std::string(kUser);
            return false;
        }
        // setpriv sets the parent-death signal after changing the ids, then becomes the command
        // that follows "--", so the child's pid is that of icecast2 itself.
        asUser = {"setpriv",
                  "--reuid=" + std::to_string(pw->pw_uid),
                  "--regid=" + std::to_string(pw->pw_gid),
                  "--clear-groups",
                  "--pdeathsig",
                  "KILL",
                  "--"};
    }
    const auto logs = dir / "log";
    std::filesystem::create_directories(logs);
    // Under its own user, icecast2 must be able to enter this folder and read icecast.xml. Writing
    // stays with the owner.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    // Only the log folder changes hands, because icecast2 creates access.log and error.log there.
    if (!asUser.empty()) {
        const passwd* pw = ::getpwnam(kUser);
        if (!pw || ::chown(logs.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            why = "cannot give the log folder to " + std::string(kUser);
            return false;
        }
    }
    // The port is free when chosen, not when icecast binds it: another test
    // on this machine may take it first, and then answer in our place. Our
    // server names itself by a location of its own; one that never does is
    // tried again on another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint16_t port = freePort();
        // The process id tells parallel tests apart and the port tells the attempts of one test
        // apart, for example "qbk-test-4242-40001".
        const std::string location =
            "qbk-test-" + std::to_string(::getpid()) + "-" + std::to_string(port);
        // Each attempt may take the full `seconds`. Another one follows only when the child has
        // ended, so no new start happens over a live icecast2.
        if (tryStart(port, location, asUser, logs, seconds)) return true;
        if (process.running()) return false; // ours, but it never answered
    }
    return false;
}

bool IcecastServer::tryStart(std::uint16_t port, const std::string& location,
                             const std::vector<std::string>& asUser,
                             const std::filesystem::path& logs, double seconds) {
    std::ofstream config(dir / "icecast.xml");
    config << "<icecast>\n"
              "<location>"
           << location
           << "</location><admin>test@example.org</admin>\n"
              "<limits><clients>20</clients><sources>4</sources><queue-size>524288</queue-size>"
              "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
              "<source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>"
              "<burst-size>65535</burst-size></limits>\n"
              "<authentication><source-password>"
           << kSourcePassword << "</source-password><admin-user>admin</admin-user><admin-password>"
           << kAdminPassword
           << "</admin-password></authentication>\n"
              "<hostname>127.0.0.1</hostname>\n"
              "<listen-socket><port>"
           << port
           << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
              "<fileserve>1</fileserve>\n"
              "<paths><basedir>/usr/share/icecast2</basedir><logdir>"
           << logs.string()
           << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
              "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
              "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
              "<loglevel>3</loglevel></logging>\n"
              "<security><chroot>0</chroot></security>\n</icecast>\n";
    // Closing flushes the text to disk; icecast2 could otherwise read a cut configuration.
    config.close();
    // The prefix is empty unless the test runs as root, and "icecast2" is then the program itself.
    std::vector<std::string> argv = asUser;
    argv.insert(argv.end(), {"icecast2", "-c", (dir / "icecast.xml").string()});
    if (!process.start(argv, {}, dir / "icecast.out")) {
        why = "cannot start icecast2";
        return false;
    }
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
        // The quotes make the match exact: without them, a location ending in "-4000" would also
        // be found inside one ending in "-40001".
        if (httpGet(port, "/status-json.xsl").find("\"" + location + "\"") != std::string::npos) {
            // Set only once the answer is known to be ours, so a failed attempt leaves the port at
            // 0.
            serverPort = port;
            return true;
        }
        if (!process.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "icecast2 did not start: " + readFile(dir / "icecast.out") + readFile(logs / "error.log");
    return false;
}

// Looks for the mount's full listen URL in the status page. The closing quote keeps "/a" from
// matching "/ab". Icecast builds that URL from the configured hostname, which therefore has to
// stay the same as the host in url().
bool IcecastServer::mountUp(const std::string& mount) {
    const std::string answer = httpGet(serverPort, "/status-json.xsl");
    return answer.find(url(mount) + "\"") != std::string::npos;
}

bool IcecastServer::startSource(const std::string& mount, Codec codec, int hertz,
                                const std::string& name, double seconds) {
    auto source = std::make_unique<ChildProcess>();
    // -re makes ffmpeg read the tone at its natural speed; without it the sound would be sent as
    // fast as it can be encoded. -nostdin keeps ffmpeg away from the test's terminal.
    std::vector<std::string> argv = {
        "ffmpeg",       "-nostdin",
        "-hide_banner", "-loglevel",
        "warning",      "-re",
        "-f",           "lavfi",
        "-i",           "sine=frequency=" + std::to_string(hertz) + ":sample_rate=44100",
        "-ac",          "2",
        "-ice_name",    name};
    if (codec == Codec::Mp3)
        argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type",
                                 "audio/mpeg", "-f", "mp3"});
    else
        argv.insert(argv.end(),
                    {"-c:a", "aac", "-b:a", "96k", "-content_type", "audio/aac", "-f", "adts"});
    // The output comes last because ffmpeg applies the options before it to it. The password is
    // the one written to icecast.xml.
    argv.push_back("icecast://source:" + std::string(kSourcePassword) +
                   "@127.0.0.1:" + std::to_string(serverPort) + mount);
    return launchSource(mount, std::move(source), argv, seconds);
}

void IcecastServer::stopSource(const std::string& mount) {
    // A mount without a source is ignored.
    auto it = sources.find(mount);
    if (it == sources.end()) return;
    it->second->stop();
    sources.erase(it);
}

bool IcecastServer::setTitle(const std::string& mount, const std::string& title) {
    const std::string credentials = "admin:" + std::string(kAdminPassword);
    // Basic authentication of the test's own admin account.
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Base64: `bits` is the number of bits waiting, less 6, so a character is due whenever it
    // reaches 0. A first byte 'a' (97) brings it from -6 to 2, and 97 >> 2 = 24 gives 'Y'. The two
    // bits left over join the next byte.
    std::string encoded;
    int value = 0;
    int bits = -6;
    for (unsigned char c : credentials) {
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            encoded += b64[(value >> bits) & 0x3F];
            bits -= 6;
        }
    }
    // Two or four bits may remain, and they are padded with zeros on the right. Sixteen bytes are
    // 128 bits: 21 characters and 2 bits over, so a 22nd character is added here and two '=' make
    // it 24.
    if (bits > -6) encoded += b64[((value << 8) >> (bits + 8)) & 0x3F];
    while (encoded.size() % 4)
        encoded += '=';
    // Both values are encoded, so a space or '&' in a title stays part of the title.
    const std::string answer = httpGet(serverPort,
                                       "/admin/metadata?mount=" + urlEncode(mount) +
                                           "&mode=updinfo&song=" + urlEncode(title),
                                       "Authorization: Basic " + encoded + "\r\n");
    // The status line has the code between spaces, as in "HTTP/1.0 200 OK". A failed connection
    // gives an empty answer and so false.
    return answer.find(" 200 ") != std::string::npos;
}

bool IcecastServer::startSource(const std::string& mount, const Source& format,
                                const std::string& name, double seconds) {
    auto source = std::make_unique<ChildProcess>();
    // The rate and channel count stand after the input, so they convert whatever the lavfi graph
    // produces into the format asked for.
    std::vector<std::string> argv = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-re", "-f", "lavfi", "-i",
        format.lavfi, "-ar", std::to_string(format.sampleRate), "-ac",
        std::to_string(format.channels), "-b:a", format.bitrate, "-ice_name", name,
        // Each packet as it is made, not 32 KiB at a time.
        "-flush_packets", "1"};
    if (format.codec == Codec::Mp3)
        argv.insert(argv.end(), {"-c:a", "libmp3lame", "-content_type", "audio/mpeg", "-f", "mp3"});
    else
        argv.insert(argv.end(), {"-c:a", "aac", "-content_type", "audio/aac", "-f", "adts"});
    argv.push_back("icecast://source:" + std::string(kSourcePassword) +
                   "@127.0.0.1:" + std::to_string(serverPort) + mount);
    return launchSource(mount, std::move(source), argv, seconds);
}

bool IcecastServer::launchSource(const std::string& mount, std::unique_ptr<ChildProcess> source,
                                 const std::vector<std::string>& argv, double seconds) {
    const auto out = dir / ("ffmpeg" + std::to_string(sources.size()) + ".out");
    if (!source->start(argv, {}, out)) {
        why = "cannot start ffmpeg";
        return false;
    }
    // Stored before the wait, so the child stays owned even when the mount never comes up. After
    // such a failure the entry remains until the source is stopped or replaced.
    sources[mount] = std::move(source);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
        if (mountUp(mount)) return true;
        // An ffmpeg that has ended cannot bring the mount up any more, so the rest of the time is
        // not waited out.
        if (!sources[mount]->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "the mount " + mount + " did not come up: " + readFile(out) +
          readFile(dir / "log" / "error.log");
    return false;
}

} // namespace qbk::test
