#pragma once
// What the main window takes from the system it runs on: the screen reader
// and the program's own voice, the network, stream and token back ends, the
// way a tick reaches the window thread, the watch for a second start and the
// updater. One file per toolkit port builds them (ShellPlatformGtk.cpp,
// ShellPlatformMsw.cpp), chosen in CMake; the main window itself sees none of
// them by name. Window thread, except where a function says otherwise.

#include "speech/SpeechOutput.h"
#include "stream/StreamPlayer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class wxWindow;

namespace qbk {

class AudioEngine;
class InstanceLock;
class Lang;
class Speech;

namespace net {
class TokenProtection;
class Transport;
} // namespace net

// The screen reader behind the speech queue, as the main window drives it.
class ScreenReaderLink {
public:
    virtual ~ScreenReaderLink() = default;
    // What the speech queue speaks through; lives as long as this object.
    virtual SpeechOutput& output() = 0;
    // A screen reader runs and reads the focus itself; the dialogs' own voice
    // is silent then.
    virtual bool screenReaderRuns() = 0;
    // Says `text` at once, ahead of and outside the queue (a view's name).
    virtual void sayFirst(const std::string& text) = 0;
    // The language our own voice reads in.
    virtual void setLanguage(const std::string& code) = 0;
    // The screen reader's typing echo: off while the game view has the focus.
    virtual void setTypingEcho(bool on) = 0;
};

// The window's accessible text: `notify` when a screen reader should say it.
using AccessibleTextSink = std::function<void(const std::string& text, bool notify)>;

// `audio` plays our own voice; `window` is the main window, whose accessible
// text `accessibleText` sets.
std::unique_ptr<ScreenReaderLink> makeScreenReader(AudioEngine& audio, wxWindow& window,
                                                   AccessibleTextSink accessibleText);
std::unique_ptr<net::Transport> makeGameSocket();
std::unique_ptr<net::TokenProtection> makeTokenProtection();
StreamPlayer::DownloadFactory streamDownloads();
StreamPlayer::DecoderFactory streamDecoders();
// The user's documents folder; empty when there is none.
std::filesystem::path documentsFolder();

// Hands the tick thread's ticks to the window thread without queuing a
// toolkit event per tick.
class TickPost {
public:
    virtual ~TickPost() = default;
    // Any thread: `tick` runs on the window thread soon.
    virtual void post() = 0;
    // Window thread: `tick` runs after `wait` unless post() comes first.
    virtual void postIn(std::chrono::milliseconds wait) = 0;
};
std::unique_ptr<TickPost> makeTickPost(wxWindow& window, std::function<void()> tick);

// Calls `poked` on the window thread each time a later start pokes `lock`'s
// holder; the watch ends with the returned object. Null when there is
// nothing to watch.
std::unique_ptr<void, void (*)(void*)> watchPokes(InstanceLock& lock, std::function<void()> poked);

// The update flow of this platform: one check per start, the download, the
// installation. F1 says its state while it holds the keys back.
class UpdateFlow {
public:
    virtual ~UpdateFlow() = default;
    // After the greeting: starts the check (or says in the log why not).
    virtual void start() = 0;
    // What F1 says while an update runs.
    virtual std::string state() const = 0;
};
struct UpdateHooks {
    std::function<void(bool)> setUpdating;          // keys held back or given back
    std::function<void(const std::string&)> notice; // said at the next quiet moment
    std::function<void()> closeNow;                 // the installer runs: the program ends
};
std::unique_ptr<UpdateFlow> makeUpdateFlow(wxWindow& window, Speech& speech, const Lang& lang,
                                           UpdateHooks hooks);

// Started by an update as "--watch-update <version>": watches the new
// version's first start, without the toolkit, and gives the exit code.
// -1 for every other start.
int runUpdateWatcher(int argc, char** argv);

// Before the toolkit starts, and once after: what this port needs set in
// the environment of the process alone.
void beforeToolkit();
void afterToolkit();
// Removes a variable from the process's environment.
void forgetEnvironment(const char* name);

} // namespace qbk
