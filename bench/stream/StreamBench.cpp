// Figures of internet radio on loopback, against a real Icecast fed by
// ffmpeg: the time from the dialog's Enter (the address chosen, remembered
// and handed to the player, as the main window does) to the first sample in
// the mix; how much of the stream comes out (frames delivered against the
// stream's own time); and the CPU the program spends while an MP3 or AAC
// stream plays, side by side with ffplay playing the same stream in the same
// run. The card is mixed on this thread in 5 ms periods at the device's pace;
// the player ticks every 4 ms until its sound plays, then every 250 ms, as
// the window's tick does once nothing else needs it.

#include "audio/AudioEngine.h"
#include "audio/FakeDevices.h"
#include "res/Paths.h"
#include "stream/CurlStreamDownload.h"
#include "stream/FfmpegStreamDecoder.h"
#include "stream/StreamChoice.h"
#include "stream/StreamHistory.h"
#include "stream/StreamPlayer.h"
#include "support/ChildProcess.h"
#include "support/IcecastServer.h"
#include "support/TestFiles.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process, from /proc; -1 when gone.
double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return -1.0;
    // Fields after the command name, which is in parentheses.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Rig {
    std::shared_ptr<qbk::test::FakeState> state = std::make_shared<qbk::test::FakeState>();
    std::unique_ptr<qbk::AudioEngine> engine;
    std::unique_ptr<qbk::StreamPlayer> player;
    Clock::time_point nextTick = Clock::now();

    Rig() {
        engine = std::make_unique<qbk::AudioEngine>(std::make_unique<qbk::test::FakeDevices>(state),
                                                    qbk::AudioEngine::BinauralFactory{});
        engine->start({});
        player = std::make_unique<qbk::StreamPlayer>(
            *engine, [](bool) { return std::make_unique<qbk::CurlStreamDownload>(); },
            [](qbk::StreamCodec codec) -> std::unique_ptr<qbk::StreamAudioDecoder> {
                return qbk::FfmpegStreamDecoder::make(codec);
            });
    }

    // One 5 ms period at the device's pace; true when it held sound.
    bool period(Clock::time_point& next) {
        if (Clock::now() >= nextTick) {
            player->update();
            qbk::StreamPlayer::Event e;
            while (player->pollEvent(e)) {
            }
            nextTick += player->settled() ? 250ms : 4ms;
            if (nextTick < Clock::now()) nextTick = Clock::now();
        }
        bool sound = false;
        if (auto* card = state->card(""))
            for (float v : card->mix(240))
                sound = sound || std::fabs(v) > 1e-4f;
        next += 5ms;
        std::this_thread::sleep_until(next);
        return sound;
    }
};

} // namespace

int main() {
    qbk::test::TempDataFolder data;
    qbk::test::IcecastServer icecast;
    if (!icecast.start() ||
        !icecast.startSource("/bench.mp3", qbk::test::IcecastServer::Codec::Mp3, 440, "MP3") ||
        !icecast.startSource("/bench.aac", qbk::test::IcecastServer::Codec::Aac, 440, "AAC")) {
        std::fprintf(stderr, "cannot start Icecast: %s\n", icecast.error().c_str());
        return 1;
    }
    std::this_thread::sleep_for(3s); // the sources' burst buffers fill
    qbk::StreamHistory history(data.path() / "streams.json");
    for (const char* mount : {"/bench.mp3", "/bench.aac"}) {
        Rig rig;
        const auto enter = Clock::now();
        const qbk::StreamChoice choice = qbk::chooseStream(icecast.url(mount), "", false);
        history.add(choice.address, "");
        rig.player->play(choice.address);
        auto next = Clock::now();
        while (!rig.period(next) && Clock::now() - enter < 30s) {
        }
        const double firstMs =
            std::chrono::duration<double, std::milli>(Clock::now() - enter).count();

        // Ten seconds of playing: the process's CPU (decoding, conversion,
        // network, mixing) and the frames the ring handed to the mix, against
        // the same loop with nothing playing; then ffplay on the same stream.
        double heardShare = 0.0;
        const auto measure = [&](bool playing) {
            if (!playing) rig.player->stop();
            const double cpu0 = cpuSeconds();
            const std::uint64_t frames0 = rig.player->framesPlayed();
            const auto t0 = Clock::now();
            auto at = Clock::now();
            while (Clock::now() - t0 < 10s)
                rig.period(at);
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            if (playing)
                heardShare = static_cast<double>(rig.player->framesPlayed() - frames0) /
                             (seconds * rig.engine->sampleRate());
            return 100.0 * (cpuSeconds() - cpu0) / seconds;
        };
        const double playingCpu = measure(true);
        const double idleCpu = measure(false);

        qbk::test::ChildProcess ffplay;
        double ffplayCpu = -1.0;
        if (ffplay.start({"ffplay", "-nodisp", "-loglevel", "quiet", icecast.url(mount)},
                         {{"SDL_AUDIODRIVER", "dummy"}})) {
            std::this_thread::sleep_for(3s); // past its start and first buffering
            const double c0 = cpuSecondsOf(ffplay.pid());
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(10s);
            const double c1 = cpuSecondsOf(ffplay.pid());
            if (c0 >= 0 && c1 >= 0)
                ffplayCpu =
                    100.0 * (c1 - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
            ffplay.stop();
        }
        std::printf("%s: Enter to first sample in the mix %.0f ms; stream heard %.3f of its time; "
                    "CPU while playing %.1f %% of one core (idle loop %.1f %%, stream alone "
                    "%.1f %%); ffplay %.1f %%; ratio to ffplay %.2f\n",
                    mount + 7, firstMs, heardShare, playingCpu, idleCpu, playingCpu - idleCpu,
                    ffplayCpu, ffplayCpu > 0 ? playingCpu / ffplayCpu : 0.0);
    }
    return 0;
}
