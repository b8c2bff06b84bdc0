#pragma once
// The messages view (a web page of the conversation and a line to write in),
// the friends view and the leaderboard view. Window thread only.

#include "casino/Friends.h"
#include "games/Storage.h"
#include "net/OnlineClient.h"
#include "shell/views/SideView.h"
#include "shell/views/ViewRules.h"

#include <wx/timer.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class wxChoice;
class wxListBox;
class wxTextCtrl;

namespace qbk {

class WebPage;

class MessagesWindow : public SideView {
public:
    // `dataFolder`: the web engine's own data and cache.
    MessagesWindow(wxWindow* parent, const Lang& lang, net::OnlineClient& client,
                   const std::filesystem::path& dataFolder, SwitchCallback switchView,
                   std::function<void()> closeRequest, SpeakCallback speak);

    void show() override;
    void tick() override;

    std::function<void(Action)> globalAction;

private:
    void rebuild();
    void refreshContacts();
    void render(bool forced);
    void choose(int index);
    void send();
    void onScriptMessage(const std::string& message);
    // Tells the page whether it reads itself with our own voice.
    void syncOwnVoice();
    void onKey(wxKeyEvent& event);
    // The view has been left a while: the page's engine and its processes go.
    void releasePage();
    // The page made anew reads on from the line its reading place was on.
    void restorePlace();

    const Lang& lang;
    net::OnlineClient& client;
    SwitchCallback switchView;
    std::function<void()> closeRequest;
    SpeakCallback speak;

    wxChoice* contactsChoice = nullptr;
    WebPage* page = nullptr;
    wxTextCtrl* line = nullptr;

    std::vector<net::ConversationView> contacts;
    std::vector<std::string> contactTexts;
    std::string selected;
    PageShown shown;
    std::string langCode;
    std::int64_t lastRevision = -1;
    bool pageRequested = false;
    bool pageLoaded = false;
    int pageOwnVoice = -1; // what the page was last told: 0 off, 1 on, -1 nothing yet
    wxTimer releaseTimer;  // runs while the view is hidden and the page has an engine
    // The page's reading place as the view was left: the line's index and
    // text (-1: none), kept for a page made anew.
    int placeIndex = -1;
    std::string placeText;
    bool restoring = false; // the page was made anew and has not loaded yet
};

class FriendsWindow : public SideView {
public:
    using FriendAction = std::function<void(friends::Action, const std::string&)>;

    FriendsWindow(wxWindow* parent, const Lang& lang, net::OnlineClient& client,
                  SwitchCallback switchView, SpeakCallback speak, FriendAction friendAction);

    void show() override;
    void tick() override;

private:
    void rebuild();
    void actions();
    void onKey(wxKeyEvent& event);

    const Lang& lang;
    net::OnlineClient& client;
    SwitchCallback switchView;
    SpeakCallback speak;
    FriendAction friendAction;

    wxChoice* section = nullptr;
    wxListBox* people = nullptr;
    std::vector<FriendsRow> rows;
    std::int64_t lastRevision = -1;
};

class LeaderboardWindow : public SideView {
public:
    LeaderboardWindow(wxWindow* parent, const Lang& lang, net::OnlineClient& client,
                      Storage& storage, SwitchCallback switchView, SpeakCallback speak);

    void show() override;
    void tick() override;

private:
    LeaderboardChoice choice() const;
    void request();
    void render();
    void onKey(wxKeyEvent& event);

    const Lang& lang;
    net::OnlineClient& client;
    Storage& storage;
    SwitchCallback switchView;
    SpeakCallback speak;

    wxChoice* mode = nullptr;
    wxChoice* game = nullptr;
    wxChoice* period = nullptr;
    wxListBox* list = nullptr;
    std::vector<std::string> lines;
    std::int64_t lastRevision = -1;
    bool opened = false;
};

} // namespace qbk
