// Speech latency on loopback: a real speech-dispatcher (espeak-ng into a null
// audio driver, on a private socket) and the SpeechDispatcherOutput the
// program uses. One line at a time, as the queue sends them, 100 lines:
//  - call: how long speak() holds the window thread;
//  - received: from speak() to the server reading the line's text, taken
//    from the server's own log, which stamps each line it reads in
//    microseconds of wall-clock time;
//  - end: from speak() to the done function (the server's END).
// Medians are reported as counters, in milliseconds.

#include "speech/SpeechDispatcherOutput.h"
#include "support/SpeechDispatcherDaemon.h"
#include "support/TestFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qbk {
namespace {

using WallClock = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "[Tue Dec 15 05:21:43 2026 : 903177] speechd:     17:DATA:|text" → its wall time.
bool logTime(const std::string& line, WallClock::time_point& at) {
    std::tm tm{};
    const char* rest = strptime(line.c_str(), "[%a %b %d %H:%M:%S %Y : ", &tm);
    if (!rest) return false;
    long micros = std::strtol(rest, nullptr, 10);
    tm.tm_isdst = -1;
    std::time_t secs = std::mktime(&tm);
    at = WallClock::from_time_t(secs) + std::chrono::microseconds(micros);
    return true;
}

void SpeakToServer(benchmark::State& state) {
    test::TempDataFolder data;
    test::SpeechDispatcherDaemon daemon;
    if (!daemon.start()) {
        state.SkipWithError(("speech-dispatcher did not start: " + daemon.error()).c_str());
        return;
    }
    test::TempDir tmp;
    SpeechDispatcherOutput::Options options;
    options.address = daemon.address();
    options.autospawn = false;
    options.probe.sessionBus = "unix:path=" + (tmp / "no-bus").string();
    SpeechDispatcherOutput out(options, nullptr, nullptr);
    while (out.kind() == SpeechDispatcherOutput::Kind::None)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    constexpr int kPhrases = 100;
    std::vector<double> call, end;
    std::map<std::string, WallClock::time_point> sentAt;
    for (auto _ : state) {
        // A first phrase wakes the module; it is not counted.
        std::atomic<bool> warm{false};
        out.speak("Warming up.", [&] { warm = true; });
        while (!warm)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < kPhrases; ++i) {
            std::string text = "Benchmark phrase number " + std::to_string(i) + ".";
            std::atomic<bool> done{false};
            auto wall = WallClock::now();
            auto t0 = Steady::now();
            bool reports = out.speak(text, [&] { done = true; });
            auto t1 = Steady::now();
            if (!reports) {
                state.SkipWithError("the server did not take the line");
                return;
            }
            sentAt[text] = wall;
            while (!done)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            auto t2 = Steady::now();
            call.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            end.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
        }
    }
    std::vector<double> received;
    std::istringstream log(daemon.log());
    for (std::string line; std::getline(log, line);) {
        auto at = line.find(":DATA:|Benchmark phrase number ");
        if (at == std::string::npos) continue;
        std::string text = line.substr(at + 7);
        while (!text.empty() && (text.back() == '\r' || text.back() == '|'))
            text.pop_back();
        auto it = sentAt.find(text);
        WallClock::time_point when;
        if (it == sentAt.end() || !logTime(line, when)) continue;
        received.push_back(std::chrono::duration<double, std::milli>(when - it->second).count());
    }
    state.counters["call_ms"] = median(call);
    state.counters["received_ms"] = median(received);
    state.counters["end_ms"] = median(end);
    state.counters["phrases"] = static_cast<double>(received.size());
}

BENCHMARK(SpeakToServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace qbk
