// The main window's back ends on Linux with wxGTK: speech-dispatcher (Orca
// behind it) with espeak-ng as our own voice, Boost.Beast, libcurl, FFmpeg's
// module, the desktop's keyring, and GLib's main loop for the ticks.
#include "shell/window/ShellPlatform.h"

#include "audio/AudioEngine.h"
#include "audio/Sound.h"
#include "net/AesGcmProtection.h"
#include "net/BeastWebSocket.h"
#include "net/CurlSetup.h"
#include "res/InstanceLock.h"
#include "res/Paths.h"
#include "shell/window/ShellRules.h"
#include "shell/window/UserUpdateFlow.h"
#include "speech/BrlapiDisplay.h"
#include "speech/EspeakFallback.h"
#include "speech/SpeechDispatcherOutput.h"
#include "stream/CurlStreamDownload.h"
#include "stream/ModuleStreamDecoder.h"
#include "update/CurlHttpFetch.h"
#include "update/UserInstall.h"

#include <wx/window.h>

#include <glib-unix.h>
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qbk {

namespace {

class SpeechDispatcherLink final : public ScreenReaderLink {
public:
    SpeechDispatcherLink(AudioEngine& audio, AccessibleTextSink accessibleText)
        : audio(audio), reader(SpeechDispatcherOutput::Options{}, makeVoice(),
                               std::make_unique<BrlapiDisplay>()) {
        reader.accessibleText = std::move(accessibleText);
    }
    ~SpeechDispatcherLink() override { reader.accessibleText = nullptr; }

    SpeechOutput& output() override { return reader; }
    bool screenReaderRuns() override {
        return reader.kind() == SpeechDispatcherOutput::Kind::SpeechDispatcherOrca;
    }
    void sayFirst(const std::string& text) override { reader.sayFirst(text); }
    void setLanguage(const std::string& code) override {
        // The voices read our texts in the language they are written in.
        voice->setLanguage(code);
        reader.setLanguage(code);
    }
    void setTypingEcho(bool) override {} // Orca echoes what the focused control says

private:
    std::unique_ptr<SpeechOutput> makeVoice() {
        // Without a speech server the reader speaks with our own voice, played
        // on the notification bus so that it follows the user's devices and
        // volumes.
        auto fallback = std::make_unique<EspeakFallback>(
            [this](EspeakFallback::Samples samples, unsigned rate) {
                voiceLine =
                    audio.makeBufferSound(std::move(samples), rate, SoundKind::Notification);
                if (voiceLine) voiceLine->start();
            },
            [this] {
                if (voiceLine) voiceLine->stop();
            },
            "en");
        voice = fallback.get();
        return fallback;
    }

    AudioEngine& audio;
    std::unique_ptr<Sound> voiceLine; // the fallback voice's line while it plays
    EspeakFallback* voice = nullptr;  // the reader's fallback voice, owned by it
    SpeechDispatcherOutput reader;
};

// A GLib source that runs the tick when the tick thread marks it ready:
// g_source_set_ready_time may be called from any thread and wakes the window
// thread's main loop.
class GlibTickPost final : public TickPost {
public:
    explicit GlibTickPost(std::function<void()> tick) {
        static GSourceFuncs funcs = {nullptr,
                                     nullptr,
                                     [](GSource* source, GSourceFunc, gpointer) -> gboolean {
                                         g_source_set_ready_time(source, -1);
                                         reinterpret_cast<Source*>(source)->post->tick();
                                         return G_SOURCE_CONTINUE;
                                     },
                                     nullptr,
                                     nullptr,
                                     nullptr};
        this->tick = std::move(tick);
        source = g_source_new(&funcs, sizeof(Source));
        reinterpret_cast<Source*>(source)->post = this;
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_attach(source, nullptr);
    }
    ~GlibTickPost() override {
        g_source_destroy(source);
        g_source_unref(source);
    }
    void post() override { g_source_set_ready_time(source, 0); }
    void postIn(std::chrono::milliseconds wait) override {
        g_source_set_ready_time(source, g_source_get_time(source) +
                                            std::chrono::microseconds(wait).count());
    }

private:
    struct Source {
        GSource base;
        GlibTickPost* post;
    };
    GSource* source = nullptr;
    std::function<void()> tick;
};

} // namespace

std::unique_ptr<ScreenReaderLink> makeScreenReader(AudioEngine& audio, wxWindow&,
                                                   AccessibleTextSink accessibleText) {
    return std::make_unique<SpeechDispatcherLink>(audio, std::move(accessibleText));
}

std::unique_ptr<net::Transport> makeGameSocket() {
    return std::make_unique<net::BeastWebSocket>();
}

std::unique_ptr<net::TokenProtection> makeTokenProtection() {
    return net::makeUserTokenProtection();
}

StreamPlayer::DownloadFactory streamDownloads() {
    // QBK_CA_FILE: a CA trusted besides the system's (a self-hosted or test site).
    const char* ca = std::getenv("QBK_CA_FILE");
    return [caFile = std::string(ca ? ca : "")](bool publicOnly) {
        return std::make_unique<CurlStreamDownload>(caFile, StreamTimeouts{}, publicOnly);
    };
}

StreamPlayer::DecoderFactory streamDecoders() {
    return [](StreamCodec codec) -> std::unique_ptr<StreamAudioDecoder> {
        return makeModuleStreamDecoder(codec);
    };
}

std::filesystem::path documentsFolder() {
    // g_get_user_special_dir reads the XDG user-dirs configuration, as
    // xdg-user-dir DOCUMENTS does.
    return documentsFolderFrom(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS),
                               std::getenv("XDG_DOCUMENTS_DIR"), std::getenv("HOME"));
}

std::unique_ptr<TickPost> makeTickPost(wxWindow&, std::function<void()> tick) {
    return std::make_unique<GlibTickPost>(std::move(tick));
}

std::unique_ptr<void, void (*)(void*)> watchPokes(InstanceLock& lock, std::function<void()> poked) {
    auto none = std::unique_ptr<void, void (*)(void*)>(nullptr, nullptr);
    if (lock.pokeSocket() < 0) return none;
    struct Watch {
        InstanceLock* lock;
        std::function<void()> poked;
    };
    const unsigned id = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, lock.pokeSocket(), G_IO_IN,
        [](int, GIOCondition, gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            if (watch->lock->takePokes() > 0) watch->poked();
            return G_SOURCE_CONTINUE;
        },
        new Watch{&lock, std::move(poked)},
        [](gpointer data) { delete static_cast<Watch*>(data); });
    return {reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)), [](void* source) {
                g_source_remove(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(source)));
            }};
}

std::unique_ptr<UpdateFlow> makeUpdateFlow(wxWindow& window, Speech& speech, const Lang& lang,
                                           UpdateHooks hooks) {
    UpdateSystem system;
    system.fetch = [] {
        return std::make_unique<update::CurlHttpFetch>(net::extraCaFromEnvironment());
    };
    // The package was unpacked beside the running version; the program starts
    // its own watcher, which starts the new one.
    system.install = [](const std::filesystem::path& root, const std::string& version,
                        const std::string&, std::string& error) {
        return update::startTrial(root, version, programFolder() / "quellbeck", error);
    };
    return std::make_unique<UserUpdateFlow>(window, speech, lang, std::move(hooks),
                                            std::move(system));
}

int runUpdateWatcher(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--watch-update") == 0)
        return update::watchUpdateMain(argv[2]);
    return -1;
}

namespace {
bool ownGlSetting = false;
} // namespace

void beforeToolkit() {
    // Nothing here draws with OpenGL, yet GTK probes it for its visuals at
    // start, which maps the software renderer (some 50 MiB) into a process
    // that never uses it. GTK reads the setting once, as it starts; the
    // programs we open later must not inherit it. A user's own setting stays.
    ownGlSetting = std::getenv("GDK_GL") == nullptr;
    if (ownGlSetting) ::setenv("GDK_GL", "disable", 1);
}

void afterToolkit() {
    if (ownGlSetting) ::unsetenv("GDK_GL");
}

void forgetEnvironment(const char* name) {
    ::unsetenv(name);
}

} // namespace qbk
