/*
 * Runs the Python game server as a child process and finds out where it listens: it is started
 * with port 0, and start() polls the port file named on its command line until a usable number
 * appears. Bot pace, voice drop and hesitation are read when start() builds the arguments, so they
 * must be set before it. command() runs the same script separately on the same data folder.
 */
#include "support/ReferenceServer.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace qbk::test {

namespace {

// __FILE__ may be relative to the build folder; the tests run elsewhere.
std::filesystem::path serverMain() {
    return std::filesystem::path(QBK_SOURCE_DIR) / "server" / "main.py";
}

// The last 2000 bytes at most, to keep the error text short; a file that cannot be read gives an
// empty string.
std::string tail(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

} // namespace

ReferenceServer::ReferenceServer(double botPace) : pace(botPace) {}

ReferenceServer::~ReferenceServer() {
    stop();
}

bool ReferenceServer::start(double seconds) {
    const auto portFile = dir / "port";
    // A port file left by an earlier start would be read at once and give the old port.
    std::filesystem::remove(portFile);
    std::vector<std::string> args{"/usr/bin/python3", serverMain().string(),
                                  "--host",           "127.0.0.1",
                                  "--port",           "0",
                                  "--data",           dir.path().string(),
                                  "--port-file",      portFile.string(),
                                  "--bot-pace",       std::to_string(pace),
                                  "--voice-drop",     std::to_string(voiceDrop)};
    // The option is left out, not passed as a negative number, so that the server uses its own
    // default.
    if (hesitation >= 0.0)
        args.insert(args.end(), {"--bot-hesitation", std::to_string(hesitation)});
    if (!process.start(args, {}, dir / "server.log")) {
        why = "could not start /usr/bin/python3";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(portFile);
        int port = 0;
        // Until the server has written the file, the read fails and the loop goes round again. The
        // range check keeps the cast to 16 bits from changing the number.
        if (in >> port && port > 0 && port < 65536) {
            serverPort = static_cast<std::uint16_t>(port);
            return true;
        }
        // A server that has ended will not write its port, so the rest of the time is not waited
        // out.
        if (!process.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "the game server did not start: " + tail(dir / "server.log");
    process.stop();
    return false;
}

void ReferenceServer::stop() {
    process.stop();
}

int ReferenceServer::command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", serverMain().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--data", dir.path().string()});
    return runProgram(argv, {}, 60.0, dir / "command.log");
}

} // namespace qbk::test
