#pragma once
// The main window: owns every engine of the program, binds them into the
// Context, drives the audible side with a tick every 4 ms, turns keys into
// actions, paints the game view for sighted onlookers and opens the dialogs.
// Everything here runs on the window thread except the tick thread's loop.

#include "audio/AudioEngine.h"
#include "audio/Sound.h"
#include "casino/Friends.h"
#include "core/Context.h"
#include "games/Storage.h"
#include "net/AccountFile.h"
#include "net/OnlineClient.h"
#include "res/InstanceLock.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "shell/views/SideView.h"
#include "shell/window/KeyMap.h"
#include "shell/window/ShellPlatform.h"
#include "shell/window/ShellRules.h"
#include "shell/window/TickThread.h"
#include "speech/Speech.h"
#include "stream/StreamHistory.h"
#include "stream/StreamPlayer.h"
#include "voice/VoiceChat.h"

#include <wx/eventfilter.h>
#include <wx/frame.h>

#include <wx/timer.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxActivateEvent;
class wxBoxSizer;
class wxCloseEvent;
class wxKeyEvent;
class wxMouseEvent;
class wxPaintEvent;

namespace qbk {

class VoiceWindow;

class MainWindow : public wxFrame {
public:
    using Clock = std::chrono::steady_clock;

    // Builds everything, shows the window and pushes the welcome screen.
    MainWindow();
    ~MainWindow() override;

    // The Context's hooks (openSettings, showForm and quit arrive posted).
    void openSettings();
    void openStream();
    void showForm(const std::string& title, std::vector<FormField> fields, Context::FormDone done);
    void applySettings();
    void copyText(const std::string& text);
    bool saveDocument(const std::string& fileName, const std::string& content);

    // Views: the game view (1) and the side views, opened by Control+digit.
    void showGameView();
    void switchView(int digit);
    void focusView();
    void openMessages();
    void openVoice();
    void openFriends();
    void openLeaderboard();
    // A global shortcut taken in a side view: back to the game view, then the action.
    void globalAction(Action action);
    void edgeSound();
    // The friends view's choice on a player.
    void friendAct(friends::Action action, const std::string& name);

    // Asks before closing, unless the settings say not to.
    void closeQuestion();

    // A later start of the program pokes `lock`'s socket: the window comes
    // to the front and says the program is already running. `lock` must
    // outlive the window.
    void watchSecondStarts(InstanceLock& lock);

private:
    void tick();
    void welcome();
    void stopTicks();
    void sayUserNotices(double seconds);
    void updateTitle();
    void refreshPicture();
    void lookAtScreens();
    void writeAudioDescription();
    void initPicture();
    // Our own voice for the dialogs, silent while a screen reader runs.
    void sayInDialog(const std::string& text, bool interrupt);
    // Cuts what is being said and says `text`, with or without a screen
    // reader: for what moves no focus, which the reader would not say.
    void sayOverReader(const std::string& text);
    // The side view on show, or null in the game view.
    SideView* shownSideView() const;
    bool screenReaderRuns() const;
    // Where the user is, said after a dialog when no screen reader does it.
    void sayWhereAfterDialog();
    // The screen reader's text for the window: the game view's line.
    void showAccessibleText(const std::string& text, bool notify);

    void onPaint(wxPaintEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onKeyDown(wxKeyEvent& event);
    void onKeyUp(wxKeyEvent& event);
    void onActivate(wxActivateEvent& event);
    void onClose(wxCloseEvent& event);
    void act(const KeyDecision& decision, wxKeyEvent& event);
    void onCharHook(wxKeyEvent& event);
    // Creates the side view on first use, then shows it in place of the others.
    void openSideView(int id, SideView*& slot, const std::function<SideView*()>& make);

    // Engines, in order of construction; destroyed in reverse (audio last).
    AudioEngine audio;
    std::unique_ptr<ScreenReaderLink> reader;
    std::unique_ptr<Speech> speech;
    Lang lang;
    Settings settings;
    Storage storage;
    std::unique_ptr<net::Transport> socket;
    std::unique_ptr<net::TokenProtection> tokenProtection;
    std::unique_ptr<net::AccountFile> account;
    std::unique_ptr<net::OnlineClient> online; // says goodbye to the server when destroyed
    std::unique_ptr<Context> context;
    std::unique_ptr<StreamPlayer> stream; // destroyed before the context
    StreamHistory streamHistory;
    std::unique_ptr<VoiceChat> voiceChat;
    std::vector<std::string> tableMembers; // the room voice chat was last given

    // The tick reaches the window thread without a toolkit event per tick.
    std::unique_ptr<TickPost> tickPost;
    std::unique_ptr<void, void (*)(void*)> secondStartWatch{nullptr, nullptr};
    double quietSeconds = 0.0; // speech idle this long
    TickThread tickThread;
    // Wakes the ticks on every event that may start something (a key, a
    // click, a focus change, a posted call); ticks rest after a while with
    // nothing under way.
    struct TickWaker : wxEventFilter {
        explicit TickWaker(TickThread& ticks) : ticks(ticks) {}
        int FilterEvent(wxEvent& event) override;
        TickThread& ticks;
    } tickWaker{tickThread};
    bool tickWakerAdded = false;
    int restfulTicks = 0; // ticks in a row with nothing under way
    static constexpr int kTicksBeforeRest = 25;
    Clock::time_point lastTick;
    // Ticks since the title and the picture were last compared with the screens.
    int ticksSinceLook = 0;
    KeyRouter keys; // holds heldKeys and the software Control+B prefix
    int view = 1;   // 1 game, 2 messages, 3 voice, 4 friends, 10 leaderboard
    // Side views: created hidden on first use, children of the window.
    SideView* messagesView = nullptr;
    SideView* voiceView = nullptr;
    SideView* friendsView = nullptr;
    SideView* leaderboardView = nullptr;
    wxBoxSizer* viewSizer = nullptr;
    ShownPicture shown;
    std::vector<wxRect> itemRects;
    std::string title; // the title last set
    // The game view's accessible text, kept while a side view is shown.
    std::string gameFocusText{kProductName};
    bool accessibleTextReady = false; // the window's accessible side exists
    // A modal dialog or the close question is open, or the window is closing:
    // the tick does nothing and no other dialog opens.
    bool modal = false;
    bool updating = false; // an update is being installed (keys are held back)

    std::unique_ptr<UpdateFlow> updates; // null where the platform has none
    std::string pendingNotice;           // said with the file notices, at a quiet moment
    bool welcomed = false;               // the welcome screen has been pushed
    bool greetingAhead = false;          // the view is named by the greeting, not yet shown
    Clock::time_point shownAt;
    static constexpr std::chrono::milliseconds kWelcomeWait{1500};
};

} // namespace qbk
