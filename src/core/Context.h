#pragma once
// The central record every screen receives: the engines, the shell's hooks and
// the stack of screens. It applies the global shortcuts (help, silence, mixer,
// stream, table and invitation keys) and runs the per-tick update of the
// audible side. Window thread only; no locks.

#include "core/FormField.h"
#include "core/Input.h"
#include "core/Screen.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qbk {

class AudioEngine;
class Lang;
struct Settings;
class Sound;
class Speech;
class Storage;
class StreamHistory;
class StreamPlayer;
namespace net {
class OnlineClient;
}

class Context {
public:
    using FormDone = std::function<void(bool ok, std::vector<FormField> fields)>;

    // The engines must outlive the Context; `storage` may be null.
    Context(AudioEngine& audio, Speech* speech, Lang* lang, Settings* settings, Storage* storage);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    AudioEngine& audio;
    Speech* speech;
    Lang* lang;
    Settings* settings;
    Storage* storage;
    // Hooks filled by the main window; every caller checks that one is set.
    // openSettings, openStream, quit and showForm run after the current key or tick.
    std::function<void()> openSettings;
    std::function<void()> openStream;
    std::function<void()> quit;
    std::function<void()> applySettings; // language, bus volumes, microphone, at once
    std::function<void(const std::string& title, std::vector<FormField> fields, FormDone done)>
        showForm;
    std::function<void(const std::string& text)> copyText; // UTF-8 to the clipboard
    // Writes into the user's Documents folder; true on success.
    std::function<bool(const std::string& fileName, const std::string& content)> saveDocument;
    net::OnlineClient* online = nullptr; // null: online play is unavailable
    // Filled by the casino, which builds on this library: which screens are
    // online screens, and the invite menu above the given online screen.
    std::function<bool(const Screen&)> isOnlineScreen;
    std::function<std::unique_ptr<Screen>(Context&, Screen& onlineScreen)> makeInviteMenu;
    StreamPlayer* stream = nullptr;
    StreamHistory* streamHistory = nullptr;
    // The playing stream was started because the table's host shared it.
    bool tableStream = false;
    std::chrono::steady_clock::time_point lastUpdate;
    std::vector<std::unique_ptr<Screen>> screens; // the last one is the top
    // Taken off the stack, destroyed when the current input or update returns.
    std::vector<std::unique_ptr<Screen>> retired;
    std::unique_ptr<Sound> music;
    std::string musicName;
    int mixerChannel = 0; // 0..5, see the mixer in Context.cpp

    void push(std::unique_ptr<Screen> screen);
    void pop();
    // Removes screens until `target` is on top; never calls quit, even when the
    // target is not on the stack and the stack ends up empty.
    void backTo(const Screen* target);
    void replace(std::unique_ptr<Screen> screen);
    void input(const Input& in);
    // `seconds` since the previous update, at most 0.1.
    void update(double seconds);
    // Nothing under way that the next tick must not be late for: speech is
    // silent, the client and the stream rest and the top screen waits for a
    // key. The ticks may then slow down.
    bool restful() const;
    Screen* top() const;
    Screen* topmostOnlineScreen() const;
    // The screen just above `onlineScreen` (the casino's lobby), else itself.
    Screen* aboveOnlineScreen(Screen* onlineScreen) const;

private:
    // Moves the top screen to `retired`; the stack must not be empty.
    void retireTop();
    void resumeTop();
    void updateMusic();
    void refreshScreenText();
    void forward(const Input& in);
    void destroyRetired();
    void speak(const char* key);
    void speakText(const std::string& text);
    void mixer(Action action);
    // Writes the settings when the mixer changed them since the last save.
    void saveMixer();
    bool invitation(Action action);
    void globalRule(Action action);
    // WhoIsHost, TablePrivate, Spectate and LeaveTable at a table.
    void tableRule(Action action);
    void showShortcuts();

    // The online client's and the stream player's state. With no client the
    // user is never logged in, with no player nothing is playing; the queries
    // that need the objects themselves belong with those classes.
    bool loggedIn() const;
    bool atTable() const;
    bool streamPlaying() const;
    // Drops a table stream the table no longer shares, then the player's tick and events.
    void updateStream();
    bool onlineScreenOnStack() const;

    // Nesting of input/update calls: retired screens die only when the
    // outermost call returns.
    int depth = 0;
    // A mixer change not yet written, and the update seconds since it.
    bool mixerUnsaved = false;
    double mixerUnsavedFor = 0.0;
};

} // namespace qbk
