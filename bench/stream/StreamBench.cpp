// Two figures of internet radio on loopback, against a real Icecast fed by
// ffmpeg: the time from the dialog's Enter (the address chosen, remembered
// and handed to the player, as the main window does) to the first sample in
// the mix, and the CPU the program spends while an MP3 or AAC stream plays.
// The card is mixed on this thread in 5 ms periods at the device's pace and
// the player ticks every 4 ms, as the window's tick does.

#include "audio/AudioEngine.h"
#include "audio/FakeDevices.h"
#include "res/Paths.h"
#include "stream/CurlStreamDownload.h"
#include "stream/FfmpegStreamDecoder.h"
#include "stream/StreamChoice.h"
#include "stream/StreamHistory.h"
#include "stream/StreamPlayer.h"
#include "support/IcecastServer.h"
#include "support/TestFiles.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Rig {
    std::shared_ptr<qbk::test::FakeState> state = std::make_shared<qbk::test::FakeState>();
    std::unique_ptr<qbk::AudioEngine> engine;
    std::unique_ptr<qbk::StreamPlayer> player;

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
        player->update();
        qbk::StreamPlayer::Event e;
        while (player->pollEvent(e)) {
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
        // network, mixing), against the same loop with nothing playing.
        const auto measure = [&](bool playing) {
            if (!playing) rig.player->stop();
            const double cpu0 = cpuSeconds();
            const auto t0 = Clock::now();
            auto at = Clock::now();
            while (Clock::now() - t0 < 10s)
                rig.period(at);
            return 100.0 * (cpuSeconds() - cpu0) /
                   std::chrono::duration<double>(Clock::now() - t0).count();
        };
        const double playingCpu = measure(true);
        const double idleCpu = measure(false);
        std::printf("%s: Enter to first sample in the mix %.0f ms; CPU while playing %.1f %% of "
                    "one core (idle loop %.1f %%, stream alone %.1f %%)\n",
                    mount + 7, firstMs, playingCpu, idleCpu, playingCpu - idleCpu);
    }
    return 0;
}
