/*
 * Builds three side views that the main window shows in turn: a chat whose conversation is a web
 * page, a friends list with a menu of actions, and a leaderboard. In each, show() asks the client
 * for data and fills the controls at once from what is already known. tick() compares the client's
 * revision with the last one seen and redraws when it differs, which is how later answers reach
 * the screen. The chat view also keeps a record of what its page holds, so a loaded page gets
 * scripts, not a new document. Keys arrive in onKey(), which offers them to the shared list-edge,
 * Tab and stray-key routines before the view's own shortcuts.
 */
#include "shell/views/SideViews.h"

#include "res/Paths.h"
#include "shell/access/Accessibility.h"
#include "shell/views/WebPage.h"

#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

namespace qbk {

namespace {

// The program's strings are UTF-8. FromUTF8 gives an empty string for bytes that are not valid
// UTF-8.
wxString wx(const std::string& text) {
    return wxString::FromUTF8(text);
}

// Both conditions are needed before something is sent: a login alone does not count while the
// connection is in another state.
bool connected(const net::OnlineClient& client) {
    return client.loggedIn() && client.state() == net::ConnectionState::Connected;
}

// GetModifiers() counts Shift as well, so Shift+Enter or Control+Escape is not a plain key and
// passes on.
bool plainKey(const wxKeyEvent& event, int code) {
    return event.GetModifiers() == 0 && event.GetKeyCode() == code;
}

bool enterKey(const wxKeyEvent& event) {
    return plainKey(event, WXK_RETURN) || plainKey(event, WXK_NUMPAD_ENTER);
}

// The first entry starts selected. A choice made without entries has no selection (-1) until
// something fills it.
wxChoice* makeChoice(wxWindow* parent, const std::vector<std::string>& entries) {
    auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                wxDefaultValidator, "choice");
    for (const std::string& e : entries)
        choice->Append(wx(e));
    if (!entries.empty()) choice->SetSelection(0);
    return choice;
}

// Single selection, because the views keep and restore one index per list.
wxListBox* makeList(wxWindow* parent) {
    return new wxListBox(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                         wxLB_SINGLE, wxDefaultValidator, "listBox");
}

// A page left this long gives its engine's memory back (the web and network
// processes end); coming back makes it anew from the conversation.
constexpr int kPageReleaseMs = 20000;

// Posts "place:<index>:<text>" for the line the page's reading place is on.
const char* const kAskPlace =
    "(function(){var m=document.getElementById('m'),p=place();"
    "if(p)post('place:'+Array.prototype.indexOf.call(m.children,p)+':'+p.textContent);})();";

} // namespace

// ---- Messages ----

MessagesWindow::MessagesWindow(wxWindow* parent, const Lang& lang, net::OnlineClient& client,
                               const std::filesystem::path& dataFolder, SwitchCallback switchView,
                               std::function<void()> closeRequest, SpeakCallback speak)
    : SideView(parent, lang.get("platform.view_messages")), lang(lang), client(client),
      switchView(std::move(switchView)), closeRequest(std::move(closeRequest)),
      speak(std::move(speak)), langCode(lang.code) {
    // Made empty: the first show() fills it through refreshContacts().
    contactsChoice = makeChoice(this, {});
    addLabelled(lang.get("platform.messages_contacts"), contactsChoice);

    log("messages: web view default backend");
    // The page is a child of this view, so the callbacks set on it below may hold `this`.
    page = new WebPage(this, dataFolder, "qbk");
    if (page->hasEngine() && !page->hasHandler()) log("messages: no script handler (default)");
    addLabelled(lang.get("platform.messages_conversation"), page, true);
    routeKeys(page);

    // Without wxTE_PROCESS_ENTER the field would send no wxEVT_TEXT_ENTER, and Enter would not
    // reach send().
    line = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                          wxDefaultValidator, "text");
    line->SetMaxLength(500);
    addLabelled(lang.get("platform.messages_write"), line, false, true);

    trackFocus(contactsChoice, "messages: focus on contacts");
    trackFocus(page, "messages: focus on conversation");
    trackFocus(line, "messages: focus on message line");

    // Each choice's handler passes the event on: the view says the new entry.
    contactsChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        e.Skip();
        choose(e.GetSelection());
    });
    line->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { send(); });
    // Runs when the document is ready. The flag is set before syncOwnVoice(), which does nothing
    // while it is false. A further load report is ignored until releasePage() clears the flag. If
    // the lines changed or another contact was chosen while loading, render() has left
    // shown.channel unequal to `selected`, so the conversation is drawn now, before the reading
    // place is looked for in it.
    page->loaded = [this] {
        log("messages: page loaded");
        if (pageLoaded) return;
        pageLoaded = true;
        syncOwnVoice();
        if (shown.channel != selected) render(true);
        if (restoring) restorePlace();
    };
    page->failed = [](const std::string& text) { log("messages: page error " + text); };
    // Takes the answer to kAskPlace and hands every other message to onScriptMessage(). The split
    // is at the first colon after the prefix, so the line's own colons survive: "place:3:Ann: hi"
    // has its second colon at 7, giving index 3 and the text "Ann: hi".
    page->message = [this](const std::string& text) {
        if (text.rfind("place:", 0) != 0) return onScriptMessage(text);
        const std::size_t colon = text.find(':', 6);
        if (colon == std::string::npos) return;
        placeIndex = std::atoi(text.substr(6, colon - 6).c_str());
        placeText = text.substr(colon + 1);
    };
    // The engine's widget is a new one each time the engine is made, so its keys have to be routed
    // again.
    page->engineMade = [this](void* widget) { routeKeys(page, widget); };
    releaseTimer.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { releasePage(); }, releaseTimer.GetId());
    // Hiding starts the countdown to releasePage(), and showing again in time stops it, so a short
    // visit elsewhere keeps the page as it was. The reading place is asked for now, while the page
    // still exists. The index is set to -1 first, so that without an answer no outdated place is
    // restored.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) {
            releaseTimer.Stop();
        } else if (page->hasEngine()) {
            placeIndex = -1;
            if (pageLoaded) page->runScript(kAskPlace);
            releaseTimer.StartOnce(kPageReleaseMs);
        }
    });
    page->focusTold = [this] {
        // Orca takes two focus events that reach it together in either order;
        // the page's own comes a moment after the view's.
        if (pageLoaded && screenReaderRuns && screenReaderRuns())
            page->runScript("setTimeout(enter,300);");
    };
    Bind(wxEVT_CHAR_HOOK, &MessagesWindow::onKey, this);
}

// Expects the view to be visible already, since it ends by taking the focus. The conversation is
// opened again on the client at each visit.
void MessagesWindow::show() {
    log("messages: open");
    client.openConversation(selected);
    // Without an engine (its module would not load) the page is tried again.
    if (!page->hasEngine()) pageRequested = false;
    lastRevision = -1;
    rebuild();
    focusPreferred();
    // Tested after rebuild(), because render() has just called setPage() if no page had been
    // requested. Contacts and the message line still work without the page.
    if (!page->hasEngine()) {
        log("messages: no web engine (" + page->engineError() + ")");
        if (speak) speak(lang.get("platform.messages_no_page"));
    }
}

// Puts the page's state back to the beginning once the engine is gone. With pageLoaded left true,
// render() would send scripts to a page that no longer exists; with pageRequested left true, it
// would wait for a load that never comes. pageOwnVoice at -1 matches neither voice setting, so the
// next page is told which one applies. `restoring` makes the load handler call restorePlace().
void MessagesWindow::releasePage() {
    if (IsShown() || !page->hasEngine()) return;
    log("messages: page released");
    page->release();
    pageRequested = false;
    pageLoaded = false;
    pageOwnVoice = -1;
    shown = PageShown{};
    restoring = true;
}

void MessagesWindow::restorePlace() {
    restoring = false;
    const std::string text =
        nlohmann::json(placeText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The line at the same index, else the last one with the same text
    // (older lines may have gone meanwhile). A page that took the focus
    // while loading said nothing yet (its voice was not set): it says the
    // place now, as a page entered does.
    page->runScript(
        "(function(i,t){var m=document.getElementById('m'),e=i>=0?m.children[i]:null;"
        "if(i>=0&&(!e||e.textContent!==t)){e=null;for(var k=m.children.length-1;k>=0;k--)"
        "if(m.children[k].textContent===t){e=m.children[k];break;}}"
        "if(e)cur=e;if(own&&document.hasFocus()){away=false;"
        "var f=place()||m.firstElementChild;if(f)reach(f,'enter:');else post('empty');}"
        "})(" +
        std::to_string(placeIndex) + "," + text + ");");
    placeIndex = -1;
}

// The voice is synchronised before the revision test, because a screen reader starting or ending
// does not change the client's revision.
void MessagesWindow::tick() {
    if (!IsShown()) return;
    syncOwnVoice();
    if (static_cast<std::int64_t>(client.revision()) == lastRevision && lang.code == langCode)
        return;
    rebuild();
}

// pageOwnVoice holds what the page was last told: 1 for the program's voice, 0 for a screen
// reader, -1 for nothing yet. The script runs only on a change, not at every tick. Without a
// screenReaderRuns callback the program's voice is on.
void MessagesWindow::syncOwnVoice() {
    if (!pageLoaded) return;
    const int on = screenReaderRuns && screenReaderRuns() ? 0 : 1;
    if (on == pageOwnVoice) return;
    pageOwnVoice = on;
    page->runScript(on ? "ownVoice(true);" : "ownVoice(false);");
}

// The revision is noted before the data is read, so a rise during the rebuild leads to another one
// at the next tick. Contacts come before the page, since refreshContacts() may clear `selected`,
// which render() uses. A new language forces the page to be drawn again.
void MessagesWindow::rebuild() {
    const bool languageChanged = lang.code != langCode;
    if (languageChanged) langCode = lang.code;
    lastRevision = static_cast<std::int64_t>(client.revision());
    refreshContacts();
    render(languageChanged);
}

// The choice is touched only where its texts or selection differ, so an unchanged list does not
// disturb the user or the screen reader. SetSelection() sends no choice event, so choose() does
// not run from here and `selected` has to be set by hand.
void MessagesWindow::refreshContacts() {
    contacts = client.conversationList();
    const ContactsChoice choice = contactsFor(lang, contacts, selected);
    if (choice.texts != contactTexts) {
        contactTexts = choice.texts;
        refill(*contactsChoice, contactTexts);
    }
    if (contactsChoice->GetSelection() != choice.index) contactsChoice->SetSelection(choice.index);
    if (choice.lostSelected) {
        // The conversation left the list (the player left): back to the lobby.
        selected.clear();
        client.openConversation(selected);
    }
}

// Three cases: a loaded page gets a script with the difference from `shown`, a page still loading
// is marked for drawing later, and a page not yet requested gets the lines inside its first
// document. `shown` must match what the page holds, or the next difference would be worked out
// from the wrong lines.
void MessagesWindow::render(bool forced) {
    std::vector<PageLine> lines = channelLines(&client, lang, selected);
    if (pageLoaded) {
        const std::string script = pageUpdate(shown, selected, std::move(lines), forced, lang);
        if (!script.empty()) page->runScript(script);
    } else if (pageRequested) {
        // kNoChannel stands for no conversation, so the load handler finds a mismatch with
        // `selected` and draws.
        shown.channel = kNoChannel; // the load handler renders once the page is there
    } else {
        pageRequested = true;
        page->setPage(pageDocument(lang, lines), "about:blank");
        // The lines are moved only after pageDocument() has read them.
        shown.lines = std::move(lines);
        shown.channel = selected;
    }
}

// The index counts in `contacts`, which refreshContacts() renews together with the choice's
// entries. An index outside it, such as -1 for no selection, is ignored.
void MessagesWindow::choose(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= contacts.size()) return;
    selected = contacts[index].name;
    client.openConversation(selected);
    render(true);
}

// The line is cleared only after the text went to the client. When it is not sendable or the
// connection is down, the text stays for another try.
void MessagesWindow::send() {
    const std::string text = line->GetValue().utf8_string();
    if (!sendable(text)) return;
    if (!connected(client)) {
        if (speak) speak(lang.get("platform.messages_offline"));
        return;
    }
    // An empty `selected` is the lobby and "#table" the table; anything else is the name of the
    // player to tell.
    if (selected.empty())
        client.say(text);
    else if (selected == "#table")
        client.tableSay(text);
    else
        client.tell(selected, text);
    line->Clear();
}

// Carries out what the page reports. Keys pressed inside the page belong to its script, so moves
// out of it, view switches and quitting come back here as messages. For speech the edge sound is
// started first, and a message marked `follows` is queued after the current speech instead of
// cutting it.
void MessagesWindow::onScriptMessage(const std::string& message) {
    log("messages: page says " + message);
    const PageMessage m = pageMessage(message);
    switch (m.kind) {
    case PageMessage::FocusLine:
        focusOn(line);
        break;
    case PageMessage::FocusContacts:
        focusOn(contactsChoice);
        break;
    case PageMessage::SwitchView:
        if (switchView) switchView(m.digit);
        break;
    case PageMessage::Global:
        if (globalAction) globalAction(m.action);
        break;
    case PageMessage::Quit:
        if (closeRequest) closeRequest();
        break;
    case PageMessage::Say:
        if (m.edge != 0 && edgeSound) edgeSound();
        if (ownSay) ownSay(pageSpeech(lang, m), !m.follows);
        break;
    case PageMessage::Nothing:
        break;
    }
}

// The first routine that uses the key ends the handling, and an event left unskipped goes no
// further. Skip() at the end is what lets typing and other keys reach the control and the main
// window.
void MessagesWindow::onKey(wxKeyEvent& event) {
    log("messages: key " + std::to_string(event.GetKeyCode()) + " raw " +
        std::to_string(event.GetRawKeyCode()) + " modifiers " +
        std::to_string(event.GetModifiers()));
    if (listEdge(event, lastFocus, lang, speak, edgeSound) || tabKey(event) || strayKey(event))
        return;
    const int digit = sideViewDigit(event);
    // This view's own digit moves to its first control; the other digits switch views.
    if (digit == 2) return contactsChoice->SetFocus();
    if (digit >= 0) {
        if (switchView) switchView(digit);
        return;
    }
    if (plainKey(event, WXK_ESCAPE)) {
        if (switchView) switchView(1);
        return;
    }
    event.Skip();
}

// ---- Friends ----

FriendsWindow::FriendsWindow(wxWindow* parent, const Lang& lang, net::OnlineClient& client,
                             SwitchCallback switchView, SpeakCallback speak,
                             FriendAction friendAction)
    : SideView(parent, lang.get("platform.view_friends")), lang(lang), client(client),
      switchView(std::move(switchView)), speak(std::move(speak)),
      friendAction(std::move(friendAction)) {
    section = makeChoice(this, friendsSections(lang, client.accounts()));
    addLabelled(lang.get("platform.friends_section"), section);
    people = makeList(this);
    addLabelled(lang.get("platform.friends_people"), people, true, true);
    routeKeys(people);
    trackFocus(section);
    trackFocus(people);
    // Asks for fresh data but rebuilds at once from what the client already has. The answers show
    // up later through tick().
    section->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        e.Skip();
        this->client.requestFriends();
        this->client.requestAllPlayers();
        rebuild();
    });
    Bind(wxEVT_CHAR_HOOK, &FriendsWindow::onKey, this);
}

void FriendsWindow::show() {
    log("friends: tab open");
    client.requestFriends();
    client.requestAllPlayers();
    rebuild();
    focusPreferred();
}

// The fourth section's text is made from client.accounts(), so it can change while the view is
// open. It is rewritten only when different, to leave the choice alone otherwise.
void FriendsWindow::tick() {
    if (!IsShown() || static_cast<std::int64_t>(client.revision()) == lastRevision) return;
    lastRevision = static_cast<std::int64_t>(client.revision());
    const std::string all = friendsSections(lang, client.accounts())[3];
    if (section->GetString(3).utf8_string() != all) section->SetString(3, wx(all));
    rebuild();
}

// Keeps `rows` and the list box in step: entry i of the list is rows[i], which actions() relies
// on. When rowsChange() asks for no refill, single entries are rewritten in place and the
// selection stays. A refill replaces all entries, so the selection is set again afterwards. `rows`
// is replaced last, because the comparison needs the old ones.
void FriendsWindow::rebuild() {
    std::vector<FriendsRow> fresh = friendsRows(&client, lang, section->GetSelection());
    const RowsChange change = rowsChange(rows, fresh, people->GetSelection());
    if (!change.refill) {
        for (std::size_t i : change.rewrite)
            people->SetString(static_cast<unsigned>(i), wx(fresh[i].text));
    } else {
        std::vector<std::string> texts;
        for (const FriendsRow& row : fresh)
            texts.push_back(row.text);
        refill(*people, texts);
        if (!texts.empty()) people->SetSelection(change.select);
    }
    rows = std::move(fresh);
}

void FriendsWindow::actions() {
    const int at = people->GetSelection();
    if (at < 0 || static_cast<std::size_t>(at) >= rows.size()) return;
    // A copy, not a reference: events go on being handled while the menu is open, and a tick()
    // then may replace `rows`.
    const FriendsRow row = rows[at];
    // A row without a name is no person to act on, so its text is spoken and no menu opens.
    if (row.name.empty()) {
        if (speak) speak(row.text);
        return;
    }
    const std::vector<friends::Action> offered = friends::friendActions(client, row.name, true);
    wxMenu menu;
    // Ids follow the order of `offered`: the third action has i = 2 and the id wxID_HIGHEST + 3,
    // and the subtraction after the menu closes gives 2 again.
    for (std::size_t i = 0; i < offered.size(); ++i)
        menu.Append(wxID_HIGHEST + 1 + static_cast<int>(i),
                    wx(lang.format(friends::actionKey(offered[i]), {{"name", row.name}})));
    log("friends: actions of " + row.name);
    // Opened from the keyboard, a menu may select nothing: the first action
    // is selected at once, so the screen reader reads it as the menu opens.
    auto selectFirst = [&menu](wxMenuEvent& event) {
        if (event.GetMenu() == &menu) selectFirstEntry(menu);
        event.Skip();
    };
    // Without a screen reader the program says the actions as they are
    // selected, the first as the menu it opens.
    bool opening = true;
    // The menu stays open if the view is hidden meanwhile, so IsShown() keeps it from speaking
    // then. Only the first action said carries the menu's name in front.
    auto highlighted = [&](wxMenuEvent& event) {
        event.Skip();
        const wxMenuItem* item = menu.FindItem(event.GetId());
        if (!item || !ownSay || !IsShown()) return;
        std::string line = item->GetItemLabelText().utf8_string();
        if (opening) line = lang.get("platform.role_menu") + ", " + line;
        opening = false;
        ownSay(line, true);
    };
    // Both handlers refer to local variables, so they must be unbound before the function ends.
    // They are named variables because Unbind() has to be given the same function objects as
    // Bind().
    Bind(wxEVT_MENU_OPEN, selectFirst);
    Bind(wxEVT_MENU_HIGHLIGHT, highlighted);
    // Waits here until the user picks an action or closes the menu.
    const int chosen = GetPopupMenuSelectionFromUser(menu, people->GetPosition());
    Unbind(wxEVT_MENU_HIGHLIGHT, highlighted);
    Unbind(wxEVT_MENU_OPEN, selectFirst);
    focusOn(people);
    const int index = chosen - (wxID_HIGHEST + 1);
    log("friends: action " + std::to_string(chosen == wxID_NONE ? -1 : index));
    // wxID_NONE means closed without a pick. The range test also protects the access to `offered`
    // from any other id.
    if (chosen == wxID_NONE || index < 0 || static_cast<std::size_t>(index) >= offered.size()) {
        sayFocusAgain(); // closed: back on the list, which no focus event says
        return;
    }
    const friends::Action action = offered[index];
    if (friendAction) friendAction(action, row.name);
    // The server answers a friend request's change with a notice only; the
    // list asked for again after it shows the change (one connection keeps
    // the order of the two).
    using A = friends::Action;
    if (action != A::Message && action != A::Join && action != A::Invite) client.requestFriends();
}

// Enter depends on where the focus is: on the section it goes down to the people, on the list it
// opens the actions. Without a connection it gives the notice in both places.
void FriendsWindow::onKey(wxKeyEvent& event) {
    if (listEdge(event, lastFocus, lang, speak, edgeSound) || tabKey(event) || strayKey(event))
        return;
    const int digit = sideViewDigit(event);
    if (digit == 4) return section->SetFocus();
    if (digit >= 0) {
        if (switchView) switchView(digit);
        return;
    }
    if (enterKey(event)) {
        if (!connected(client)) {
            if (speak) speak(lang.get("platform.friends_not_connected"));
        } else if (lastFocus == section) {
            people->SetFocus();
        } else {
            actions();
        }
        return;
    }
    if (plainKey(event, WXK_ESCAPE)) {
        if (switchView) switchView(1);
        return;
    }
    event.Skip();
}

// ---- Leaderboard ----

namespace {

// The order matches the entries the constructor puts in the choices, since pick() uses the
// selected index here directly. A change to one must be made in the other.
const char* const kModes[] = {"online", "offline"};
const char* const kPeriods[] = {"week", "all"};
const char* const kGame = "archery";

// No selection (-1) or an index past the table falls back to the first value, so the result is
// always one of `values`.
std::string pick(const wxChoice* choice, const char* const* values, int count) {
    const int at = choice->GetSelection();
    return values[at < 0 || at >= count ? 0 : at];
}

} // namespace

LeaderboardWindow::LeaderboardWindow(wxWindow* parent, const Lang& lang, net::OnlineClient& client,
                                     Storage& storage, SwitchCallback switchView,
                                     SpeakCallback speak)
    : SideView(parent, lang.get("platform.view_leaderboard")), lang(lang), client(client),
      storage(storage), switchView(std::move(switchView)), speak(std::move(speak)) {
    mode = makeChoice(this, {lang.get("platform.leaderboard_mode_online"),
                             lang.get("platform.leaderboard_mode_offline")});
    addLabelled(lang.get("platform.leaderboard_mode"), mode);
    game = makeChoice(this, {gameName(lang, kGame)});
    addLabelled(lang.get("platform.leaderboard_game"), game);
    period = makeChoice(
        this, {lang.get("platform.leaderboard_week"), lang.get("platform.leaderboard_all")});
    addLabelled(lang.get("platform.leaderboard_period"), period);
    list = makeList(this);
    addLabelled(lang.get("platform.leaderboard_list"), list, true, true);
    routeKeys(list);
    for (wxWindow* w : {static_cast<wxWindow*>(mode), static_cast<wxWindow*>(game),
                        static_cast<wxWindow*>(period), static_cast<wxWindow*>(list)})
        trackFocus(w);
    // A skipped event goes on to the shared view, which says the new entry. Leaving it unskipped
    // keeps the notice from being spoken over.
    mode->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        // Offline, the notice says it all; otherwise the view says the entry.
        if (choice().mode == "online" && !this->client.loggedIn() && this->speak)
            this->speak(this->lang.get("platform.leaderboard_not_connected"));
        else
            e.Skip();
        request();
    });
    game->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        e.Skip();
        request();
    });
    period->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        e.Skip();
        request();
    });
    Bind(wxEVT_CHAR_HOOK, &LeaderboardWindow::onKey, this);
}

// The game is constant, whatever its control says, because that choice has a single entry.
LeaderboardChoice LeaderboardWindow::choice() const {
    return {pick(mode, kModes, 2), kGame, pick(period, kPeriods, 2)};
}

void LeaderboardWindow::show() {
    log("leaderboard: open");
    // The login decides the mode only at the first opening; later visits keep what the user chose.
    // SetSelection() sends no event, so the request() below has to do the loading.
    if (!opened) {
        opened = true;
        mode->SetSelection(client.loggedIn() ? 0 : 1);
    }
    request();
    focusPreferred();
}

// Draws at once from what the client or the storage holds. An online answer arrives later and is
// drawn by tick(). Offline mode sends nothing.
void LeaderboardWindow::request() {
    const LeaderboardChoice c = choice();
    if (c.mode == "online") client.requestLeaderboard(c.game, c.period);
    render();
}

void LeaderboardWindow::tick() {
    if (!IsShown() || static_cast<std::int64_t>(client.revision()) == lastRevision) return;
    lastRevision = static_cast<std::int64_t>(client.revision());
    render();
}

void LeaderboardWindow::render() {
    const LeaderboardChoice c = choice();
    std::vector<std::string> fresh;
    if (c.mode == "online") {
        fresh = onlineLeaderboardLines(&client, lang, c);
    } else {
        // Seconds since the system clock's epoch, given to the offline list along with the period.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        fresh = offlineLeaderboardLines(lang, storage.scores(c.game), storage.highScore(c.game),
                                        c.period, now);
    }
    // Equal lines leave the list box untouched, so the selection stays and a screen reader has
    // nothing new to read.
    if (fresh == lines) return;
    lines = fresh;
    const int at = list->GetSelection();
    refill(*list, lines);
    // Keeps the old position within the new list: with 9 selected and 5 lines left, min(9, 4)
    // selects 4, and no selection (-1) becomes 0. An empty list is skipped, as its last index
    // would be -1.
    if (!lines.empty())
        list->SetSelection(std::min(std::max(at, 0), static_cast<int>(lines.size()) - 1));
}

void LeaderboardWindow::onKey(wxKeyEvent& event) {
    if (listEdge(event, lastFocus, lang, speak, edgeSound) || tabKey(event) || strayKey(event))
        return;
    const int digit = sideViewDigit(event);
    if (digit == 0) return mode->SetFocus();
    if (digit >= 0) {
        if (switchView) switchView(digit);
        return;
    }
    // Enter has a use here only to explain why the online list is not updating; in other cases it
    // passes on.
    if (enterKey(event) && choice().mode == "online" && !connected(client)) {
        if (speak) speak(lang.get("platform.leaderboard_not_connected"));
        return;
    }
    if (plainKey(event, WXK_ESCAPE)) {
        if (switchView) switchView(1);
        return;
    }
    event.Skip();
}

} // namespace qbk
