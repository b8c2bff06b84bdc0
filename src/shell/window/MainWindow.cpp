#include "shell/window/MainWindow.h"

#include "shell/views/VoiceWindow.h"

#include "casino/OnlineScreen.h"
#include "core/WelcomeScreen.h"
#include "games/MenuLinks.h"
#include "net/FoldName.h"
#include "res/FileIo.h"
#include "res/Paths.h"
#include "res/UserNotices.h"
#include "shell/access/Accessibility.h"
#include "shell/dialogs/DialogVoice.h"
#include "shell/dialogs/FormDialog.h"
#include "shell/dialogs/QuestionDialog.h"
#include "shell/dialogs/SettingsDialog.h"
#include "shell/dialogs/StreamDialog.h"
#include "shell/views/SideViews.h"
#include "shell/window/KeyEvents.h"
#include "shell/window/PicturePainter.h"

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace qbk {

MainWindow::MainWindow()
    : wxFrame(nullptr, wxID_ANY, kProductName, wxDefaultPosition, wxSize(640, 480),
              wxDEFAULT_FRAME_STYLE | wxWANTS_CHARS, "frame"),
      reader(makeScreenReader(
          audio, *this,
          [this](const std::string& text, bool notify) { showAccessibleText(text, notify); })),
      socket(makeGameSocket()), tickThread([this] {
          // Tick thread.
          tickPost->post();
      }) {
    // wxGTK's frame client area does not take the keyboard focus by itself.
    SetCanFocus(true);
    lastTick = Clock::now();
    title = kProductName;

    tokenProtection = makeTokenProtection();
    account = std::make_unique<net::AccountFile>(dataFolder() / "account.json", *tokenProtection);
    online = std::make_unique<net::OnlineClient>(*socket, *account,
                                                 net::ServerAddress::fromEnvironment());
    settings.load();
    storage.load();
    lang.loadIfChanged(chooseLanguage(settings.language));
    reader->setLanguage(lang.code);
    audio.start(std::vector<std::string>(settings.outputs.begin(), settings.outputs.end()));

    speech = std::make_unique<Speech>(audio, reader->output());
    speech->queued = [this] { tickThread.wake(); };
    // At a table the ticks rest between the server's messages.
    socket->setEventWaker([this] { tickThread.wake(); });

    context = std::make_unique<Context>(audio, speech.get(), &lang, &settings, &storage);
    context->online = online.get();
    voiceChat = std::make_unique<VoiceChat>(audio, *socket);
    context->openSettings = [this] { CallAfter(&MainWindow::openSettings); };
    stream = std::make_unique<StreamPlayer>(audio, streamDownloads(), streamDecoders());
    streamHistory.load();
    context->stream = stream.get();
    context->streamHistory = &streamHistory;
    context->openStream = [this] { CallAfter(&MainWindow::openStream); };
    context->quit = [this] { CallAfter([this] { Close(true); }); };
    context->applySettings = [this] { applySettings(); };
    context->showForm = [this](const std::string& formTitle, std::vector<FormField> fields,
                               Context::FormDone done) {
        CallAfter([this, formTitle, fields = std::move(fields), done = std::move(done)]() mutable {
            showForm(formTitle, std::move(fields), std::move(done));
        });
    };
    context->copyText = [this](const std::string& text) { copyText(text); };
    context->saveDocument = [this](const std::string& name, const std::string& content) {
        return saveDocument(name, content);
    };

    // The game view's accessible text starts as the product name; setting it
    // once silently also makes ATK notify every later change. It never goes
    // empty: Orca takes a focused panel without a name for layout, remembers
    // that, and then ignores every line the name carries.
    setFocusText(*this, kProductName, false);
    accessibleTextReady = true;

    initPicture();
    Bind(wxEVT_KEY_DOWN, &MainWindow::onKeyDown, this);
    Bind(wxEVT_KEY_UP, &MainWindow::onKeyUp, this);
    Bind(wxEVT_CHAR, [](wxKeyEvent&) {}); // characters have no meaning in the game view
    Bind(wxEVT_ACTIVATE, &MainWindow::onActivate, this);
    Bind(wxEVT_CHAR_HOOK, &MainWindow::onCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainWindow::onClose, this);
    // The screen reader's own typing echo is off while the game view has the
    // keys, and back on when they go to another window of ours.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        if (event.GetEventObject() == this) {
            focusGained(*this);
            reader->setTypingEcho(false);
        }
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        if (event.GetEventObject() == this && event.GetWindow()) reader->setTypingEcho(true);
        event.Skip();
    });

    applySettings();
    // The first line after the window activates is part of the focus a
    // screen reader presents then: shown as a rename instead, it could land
    // while the reader is still presenting the view, which the reader then
    // notes as said under its new name and never says.
    gameFocusText = WelcomeScreen::greeting(lang);
    setFocusText(*this, gameFocusText, false);
    greetingAhead = true;
    Centre();
    if (settings.maximize) Maximize();
    Show();
    SetFocus();

    writeAudioDescription();

    tickPost = makeTickPost(*this, [this] { tick(); });
    lastTick = Clock::now();
    wxEvtHandler::AddFilter(&tickWaker);
    tickWakerAdded = true;
    tickThread.start();

    // The greeting waits for the window to be active: a line shown before
    // the window manager gives it the focus reaches Orca before the view is
    // its focus, and Orca drops it. Without a window manager nobody
    // activates us; then it starts after a moment anyway.
    shownAt = Clock::now();
}

void MainWindow::welcome() {
    if (welcomed) return;
    welcomed = true;
    installCasino(*context);
    MainMenuLinks links = offlineMenuLinks();
    links.online = [](Context&) { return std::make_unique<OnlineScreen>(casinoLinks()); };
    context->push(std::make_unique<WelcomeScreen>(std::move(links)));
    UpdateHooks hooks;
    hooks.setUpdating = [this](bool on) {
        updating = on;
        if (on) keys.clearHeld();
    };
    hooks.notice = [this](const std::string& text) { pendingNotice = text; };
    hooks.closeNow = [this] { Close(true); };
    updates = makeUpdateFlow(*this, *speech, lang, std::move(hooks));
    if (updates) updates->start();
}

void MainWindow::showAccessibleText(const std::string& text, bool notify) {
    // Under a side view the game view is only an ancestor, whose name
    // Orca says on the way to the focus: a game line there misleads.
    if (view != 1 || !accessibleTextReady) return;
    // The greeting given before the window was shown stays until a line is
    // shown: the welcome screen's empty title must not rename the view while
    // a screen reader is presenting it.
    if (!notify && greetingAhead) return;
    greetingAhead = false;
    gameFocusText = text.empty() ? std::string(kProductName) : text;
    setFocusText(*this, gameFocusText, notify);
    // Orca speaks a new name only for its focus. The focus told again
    // after the name costs nothing when the view is its focus already,
    // and when Orca missed it (a window activation it never saw), it
    // hears the line as the name of its new focus instead of losing it.
    if (notify && IsActive() && FindFocus() == this) notifyFocus(*this);
}

void MainWindow::stopTicks() {
    // Called on close and again by the destructor; the toolkit asserts on a
    // filter removed twice.
    if (tickWakerAdded) wxEvtHandler::RemoveFilter(&tickWaker);
    tickWakerAdded = false;
    socket->setEventWaker({}); // the receive thread outlives the tick thread
    tickThread.stop();
    secondStartWatch.reset();
    tickPost.reset();
}

MainWindow::~MainWindow() {
    updates.reset(); // a download stops at its next chunk
    stopTicks();
    stream.reset();   // its worker stops at once
    delete voiceView; // reads voice chat; a child window may be deleted early
    voiceView = nullptr;
    voiceChat.reset();
    context.reset(); // and every screen with it
    online.reset();  // "bye" while the socket still exists
    speech.reset();
    accessibleTextReady = false;
    // The rest goes in reverse order of construction, the audio engine last.
}

void MainWindow::watchSecondStarts(InstanceLock& lock) {
    secondStartWatch = watchPokes(lock, [this] {
        log("start: a second copy was started; this one comes to the front");
        if (IsIconized()) Iconize(false);
        Raise();
        SetFocus();
        speech->say(lang.get("platform.already_running"));
    });
}

void MainWindow::tick() {
    tickThread.ticked();
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - lastTick).count();
    lastTick = now;
    if (modal) {
        // Only the dialogs' own voice runs meanwhile, at the full rate.
        reader->output().poll();
        restfulTicks = 0;
        tickThread.wake();
        return;
    }
    if (!welcomed && now - shownAt >= kWelcomeWait) welcome();
    // Resting ticks come every 250 ms: the connection's clock (pings the
    // server waits for) must not run slow between them.
    context->update(std::min(seconds, tickThread.isResting() ? 0.5 : 0.1));
    followRoom(*voiceChat, *online, tableMembers);
    sayUserNotices(seconds);
    // A tick that finds nothing under way is nearly free, but waking for it
    // is not: after about 0.1 s of quiet the ticks slow down until an event
    // or a spoken line wakes them.
    if (welcomed && context->restful()) {
        if (++restfulTicks >= kTicksBeforeRest) {
            // The tick thread sleeps; the window's own loop keeps a slow tick
            // for what takes its time (device changes, the quiet second).
            tickThread.rest();
            // An event queued since restful() looked finds the ticks awake.
            if (!online->idle()) tickThread.wake();
            tickPost->postIn(TickThread::longestWait);
        }
    } else {
        restfulTicks = 0;
        tickThread.wake();
    }
    // Building the title and the picture costs more than the rest of an idle
    // tick: what changes by itself is looked for every 48 ms, after a key at once,
    // and at each slow tick.
    if (++ticksSinceLook >= 12 || tickThread.isResting()) lookAtScreens();
}

int MainWindow::TickWaker::FilterEvent(wxEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_KEY_DOWN || type == wxEVT_CHAR_HOOK || type == wxEVT_KEY_UP ||
        type == wxEVT_CHAR || type == wxEVT_SET_FOCUS || type == wxEVT_ACTIVATE ||
        type == wxEVT_LEFT_DOWN || type == wxEVT_CLOSE_WINDOW || type == wxEVT_ASYNC_METHOD_CALL ||
        type == wxEVT_THREAD || type == wxEVT_TIMER ||
        (event.IsCommandEvent() && type != wxEVT_UPDATE_UI))
        ticks.wake();
    return Event_Skip;
}

void MainWindow::lookAtScreens() {
    ticksSinceLook = 0;
    updateTitle();
    refreshPicture();
    for (SideView* side : {messagesView, voiceView, friendsView, leaderboardView})
        if (side) side->tick();
}

void MainWindow::sayUserNotices(double seconds) {
    // Problems with the user's files wait for a quiet second after the first
    // screen has spoken: a screen that opens by cutting speech would cut them.
    quietSeconds = speech->idle() ? quietSeconds + seconds : 0.0;
    if (quietSeconds < 1.0 || speech->recentLines().empty()) return;
    for (const std::string& key : takeUserNotices())
        speech->say(lang.get(key));
    if (!pendingNotice.empty()) {
        speech->say(pendingNotice);
        pendingNotice.clear();
    }
}

void MainWindow::updateTitle() {
    std::string wanted;
    if (view == 1)
        wanted = gameViewTitle(*context);
    else if (const ViewEntry* entry = viewForId(view))
        wanted = lang.get(entry->name);
    if (wanted == title) return;
    title = wanted;
    SetTitle(wxString::FromUTF8(title));
}

void MainWindow::refreshPicture() {
    if (view != 1) return;
    ShownPicture fresh;
    if (Screen* top = context->top()) top->picture(*context, fresh.picture);
    fresh.lines = speech->recentLines();
    if (takeIfChanged(shown, std::move(fresh))) Refresh(false);
}

void MainWindow::initPicture() {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &MainWindow::onPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        Refresh(false);
        event.Skip();
    });
    Bind(wxEVT_LEFT_DOWN, &MainWindow::onLeftDown, this);
}

void MainWindow::onPaint(wxPaintEvent&) {
    // GTK 3 already draws every window through its own back buffer; on other
    // ports wxAutoBufferedPaintDC adds one.
    wxAutoBufferedPaintDC dc(this);
    paintPicture(dc, *this, shown, lang, view == 1, itemRects);
}

void MainWindow::onLeftDown(wxMouseEvent& event) {
    if (view == 1 && !modal) {
        const wxPoint at = event.GetPosition();
        for (std::size_t i = 0; i < itemRects.size(); ++i) {
            if (!itemRects[i].Contains(at)) continue;
            if (Screen* top = context->top()) top->click(*context, static_cast<int>(i));
            break;
        }
    }
    event.Skip();
}

void MainWindow::onKeyDown(wxKeyEvent& event) {
    if (keys.late(static_cast<std::uint32_t>(event.GetTimestamp()))) {
        log("keys: a key handed back late by a view, dropped");
        return;
    }
    const KeyFacts facts = factsOf(event);
    // The keys are held back while an update runs; F1 still says how far it is.
    if (updating && facts.code == WXK_F1 && heldModifiers(facts) == 0) {
        speech->sayNow(updates ? updates->state() : std::string());
        return;
    }
    act(keys.press(facts, Clock::now(), updating), event);
}

void MainWindow::onKeyUp(wxKeyEvent& event) {
    if (keys.late(static_cast<std::uint32_t>(event.GetTimestamp()))) {
        log("keys: a key handed back late by a view, dropped");
        return;
    }
    const KeyFacts facts = factsOf(event);
    act(keys.release(facts, updating), event);
}

void MainWindow::act(const KeyDecision& decision, wxKeyEvent& event) {
    if (!decision.log.empty()) log(decision.log);
    if (decision.kind == KeyDecision::Deliver && shownSideView()) {
        if (!decision.input.down) {
            // The key went down in the game view before the side view came
            // (the Control of Control+2), or in a control that left it: its
            // release is nothing to the hidden game view, and the focus stays.
            log("keys: a release under a side view, dropped");
            return;
        }
        // The focus slipped out of the side view to the frame (GTK moves it
        // there on a key a control leaves unused): the game view behind is
        // hidden and must not act on it. The focus goes back to the view,
        // which says where it is.
        log("keys: stray key under a side view, focus back to the view");
        focusView();
        return;
    }
    switch (decision.kind) {
    case KeyDecision::Skip:
        event.Skip();
        break;
    case KeyDecision::Consume:
        break;
    case KeyDecision::CloseQuestion:
        closeQuestion();
        break;
    case KeyDecision::OpenSettings:
        // After this key, as the menu's item does it.
        CallAfter(&MainWindow::openSettings);
        break;
    case KeyDecision::SwitchView:
        if (decision.notifyFocus) notifyFocus(*this);
        switchView(decision.digit);
        break;
    case KeyDecision::Deliver:
        context->input(decision.input);
        // What the key said leaves now, not at the next tick.
        speech->update(0.0);
        lookAtScreens();
        break;
    }
}

void MainWindow::onActivate(wxActivateEvent& event) {
    if (!event.GetActive())
        keys.clearHeld();
    else if (!modal)
        focusView();
    if (event.GetActive() && !welcomed) CallAfter(&MainWindow::welcome);
    event.Skip();
}

void MainWindow::onClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        event.Veto();
        CallAfter(&MainWindow::closeQuestion);
        return;
    }
    // Closing for good: the tick stops here, before the window goes.
    modal = true;
    stopTicks();
    Destroy();
}

void MainWindow::closeQuestion() {
    if (modal) return;
    if (!settings.confirmQuit) {
        log("close: no question (Settings)");
        Close(true);
        return;
    }
    if (IsIconized()) Iconize(false);
    Raise();
    modal = true;
    speech->stop();
    keys.clearHeld();
    QuestionDialog question(this, lang, lang.get("platform.close_title"),
                            lang.get("platform.close_confirm"));
    question.speakWith(
        [this](const std::string& text, bool interrupt) { sayInDialog(text, interrupt); });
    const bool yes = question.ask();
    modal = false;
    lastTick = Clock::now(); // the time in the box never reaches the screens
    if (yes) {
        log("close: confirmed");
        Close(true);
    } else {
        focusView();
        sayWhereAfterDialog();
    }
}

bool MainWindow::screenReaderRuns() const {
    return reader->screenReaderRuns();
}

void MainWindow::sayInDialog(const std::string& text, bool interrupt) {
    if (text.empty() || screenReaderRuns()) return;
    if (interrupt) reader->output().stop();
    reader->output().speak(text, nullptr);
}

void MainWindow::sayOverReader(const std::string& text) {
    reader->output().stop();
    reader->output().speak(text, nullptr);
}

SideView* MainWindow::shownSideView() const {
    if (view == 1) return nullptr;
    for (SideView* side : {messagesView, voiceView, friendsView, leaderboardView})
        if (side && side->IsShown()) return side;
    return nullptr;
}

void MainWindow::sayWhereAfterDialog() {
    if (screenReaderRuns()) return; // the reader says the focus it returns to
    if (view != 1) {
        if (SideView* side = shownSideView()) side->sayFocusAgain();
        return;
    }
    if (Screen* top = context->top()) top->announce(*context);
}

void MainWindow::applySettings() {
    if (lang.loadIfChanged(chooseLanguage(settings.language))) {
        reader->setLanguage(lang.code);
    }
    audio.applyVolumes(settings.effectsPercent, settings.notificationsPercent,
                       settings.musicPercent, settings.streamPercent, settings.voiceChatPercent,
                       settings.binaural);
    if (voiceChat) {
        voiceChat->setMicGain(static_cast<float>(settings.micPercent) / 100.0f);
        // Silence alone would not tell the user the microphone is gone.
        if (!voiceChat->setMicrophone(settings.micInput, settings.micChannel))
            sayOverReader(lang.get("platform.voice_no_mic"));
    }
}

void MainWindow::copyText(const std::string& text) {
    wxClipboardLocker locker;
    if (!locker) return;
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
}

bool MainWindow::saveDocument(const std::string& fileName, const std::string& content) {
    return writeDocument(documentsFolder(), fileName, content);
}

void MainWindow::writeAudioDescription() {
    const std::string description = audio.describe();
    log("audio: " + description);
    writeFileAtomic(dataFolder() / "audio.txt", description + "\n");
}

void MainWindow::openSettings() {
    if (modal) return;
    modal = true;
    speech->stop();
    keys.clearHeld();
    const std::string oldCode = lang.code;
    const auto oldOutputs = settings.outputs;
    std::optional<PrivacyValues> privacy;
    if (online->loggedIn() && online->privacyKnown()) {
        const net::Privacy& p = online->privacy();
        privacy = PrivacyValues{p.messages, p.invites, p.joins, p.presence, p.tables};
    }
    SettingsDialog dialog(this, lang, settings, audio.listOutputs(), audio.listInputs(), privacy);
    dialog.speakWith(
        [this](const std::string& text, bool interrupt) { sayInDialog(text, interrupt); });
    const bool ok = dialog.ShowModal() == wxID_OK;
    modal = false;
    if (ok) {
        // Every field the dialog edits, and the two it passes through
        // unchanged (latencyMs, firstRunDone).
        settings = dialog.draft;
        settings.save();
        if (privacy && dialog.privacy != *privacy) {
            const PrivacyValues& v = dialog.privacy;
            online->setPrivacy({v[0], v[1], v[2], v[3], v[4]});
        }
        rerouteChanged(audio, oldOutputs, settings.outputs);
        applySettings();
        SetFocus();
        if (lang.code != oldCode && context->top())
            context->top()->enter(*context, true);
        else
            sayWhereAfterDialog();
    } else {
        SetFocus();
        sayWhereAfterDialog();
    }
    lastTick = Clock::now();
}

void MainWindow::openStream() {
    if (modal) return;
    modal = true;
    speech->stop();
    keys.clearHeld();
    bool allowTable = false;
    if (online->loggedIn() && online->atTable())
        allowTable = online->admin() ||
                     net::foldName(online->currentTable().host) == net::foldName(online->name());
    // A refusal is said even while a screen reader runs: it moves no focus,
    // so the reader itself would say nothing.
    StreamDialog dialog(
        this, lang, streamHistory, [this](const std::string& text) { sayOverReader(text); },
        allowTable);
    dialog.speakWith(
        [this](const std::string& text, bool interrupt) { sayInDialog(text, interrupt); });
    const bool ok = dialog.ShowModal() == wxID_OK;
    modal = false;
    focusView();
    lastTick = Clock::now();
    if (!ok) {
        sayWhereAfterDialog();
        return;
    }
    streamHistory.add(dialog.address, "");
    if (dialog.shareWithTable) {
        online->shareStream(dialog.address);
    } else {
        // A station a table's host shared stays as guarded as it was then.
        stream->play(dialog.address, streamHistory.publicOnly(dialog.address));
        context->tableStream = false;
    }
}

void MainWindow::showForm(const std::string& formTitle, std::vector<FormField> fields,
                          Context::FormDone done) {
    if (modal) {
        if (done) done(false, {});
        return;
    }
    modal = true;
    speech->stop();
    keys.clearHeld();
    FormDialog dialog(this, lang, formTitle, std::move(fields));
    dialog.speakWith(
        [this](const std::string& text, bool interrupt) { sayInDialog(text, interrupt); });
    const bool ok = dialog.ShowModal() == wxID_OK;
    modal = false;
    focusView();
    sayWhereAfterDialog();
    lastTick = Clock::now();
    if (!done) return;
    if (ok)
        done(true, dialog.result());
    else
        done(false, {});
}

void MainWindow::showGameView() {
    if (IsIconized()) Iconize(false);
    if (view != 1) setFocusText(*this, gameFocusText, false);
    view = 1;
    Refresh(false);
    bool focused = FindFocus() == this;
    for (SideView* side : {messagesView, voiceView, friendsView, leaderboardView}) {
        if (!side) continue;
        // The keys follow to the game view, not stay in the hidden page; the
        // focus came from the view, so it is told as on any way back.
        if (side->IsShown() && side->handFocusTo(*this)) focused = false;
        side->Hide();
    }
    if (viewSizer) Layout();
    updateTitle();
    const std::string name = lang.get("platform.view_game");
    if (focused) {
        speech->stop();
        speech->say(name);
        if (Screen* top = context->top()) top->announce(*context);
    } else {
        speech->stop();
        reader->sayFirst(name);
        SetFocus();
    }
}

void MainWindow::switchView(int digit) {
    const ViewEntry* entry = viewForDigit(digit);
    if (!entry || modal) return;
    switch (entry->id) {
    case 1:
        return showGameView();
    case 2:
        return openMessages();
    case 3:
        return openVoice();
    case 4:
        return openFriends();
    case 10:
        return openLeaderboard();
    }
}

void MainWindow::focusView() {
    SideView* side = shownSideView();
    if (side && side->preferred())
        side->focusPreferred();
    else
        SetFocus();
}

void MainWindow::openSideView(int id, SideView*& slot, const std::function<SideView*()>& make) {
    if (modal) return;
    if (!slot) {
        if (!viewSizer) {
            viewSizer = new wxBoxSizer(wxVERTICAL);
            SetSizer(viewSizer);
        }
        slot = make();
        slot->edgeSound = [this] { edgeSound(); };
        slot->ownVoice = [this](wxWindow& control, bool moved) {
            // A new value cuts the old; a new focus follows the view's name.
            sayInDialog(moved ? describeControl(lang, control) : controlValue(lang, control),
                        !moved);
        };
        slot->ownSay = [this](const std::string& text, bool interrupt) {
            sayInDialog(text, interrupt);
        };
        slot->screenReaderRuns = [this] { return screenReaderRuns(); };
        slot->sayAgain = [this](wxWindow& control) {
            sayOverReader(describeControl(lang, control));
        };
        slot->sayValue = [this](wxWindow& control) { sayOverReader(controlValue(lang, control)); };
        slot->sayBack = [this](wxWindow& control) {
            sayInDialog(describeControl(lang, control), true);
        };
        slot->echoTyping(lang);
        viewSizer->Add(slot, 1, wxEXPAND);
    }
    keys.clearHeld();
    speech->stop();
    const ViewEntry* entry = viewForId(id);
    if (entry) reader->sayFirst(lang.get(entry->name));
    view = id;
    for (SideView* side : {messagesView, voiceView, friendsView, leaderboardView})
        if (side && side != slot) side->Hide();
    updateTitle();
    slot->Show();
    Layout();
    slot->show();
    setFocusText(*this, kProductName, false);
}

void MainWindow::openMessages() {
    openSideView(2, messagesView, [this] {
        auto* messages = new MessagesWindow(
            this, lang, *online, dataFolder() / "WebView2", [this](int d) { switchView(d); },
            [this] { CallAfter(&MainWindow::closeQuestion); },
            [this](const std::string& text) { speech->sayNow(text); });
        messages->globalAction = [this](Action action) { globalAction(action); };
        return messages;
    });
}

void MainWindow::openVoice() {
    openSideView(3, voiceView, [this] {
        auto* voice = new VoiceWindow(
            this, lang, *online, *voiceChat, [this](int d) { switchView(d); },
            [this](const std::string& text) { speech->sayNow(text); });
        voice->allVolume() = [this] { return settings.voiceChatPercent; };
        voice->setAllVolume() = [this](int percent) {
            settings.voiceChatPercent = percent;
            settings.save();
            applySettings();
        };
        voice->saveMicGain() = [this] {
            settings.micPercent = static_cast<int>(std::lround(voiceChat->micGain() * 100.0f));
            settings.save();
        };
        return voice;
    });
}

void MainWindow::openFriends() {
    openSideView(4, friendsView, [this] {
        return new FriendsWindow(
            this, lang, *online, [this](int d) { switchView(d); },
            [this](const std::string& text) { speech->sayNow(text); },
            [this](friends::Action action, const std::string& name) { friendAct(action, name); });
    });
}

void MainWindow::openLeaderboard() {
    openSideView(10, leaderboardView, [this] {
        return new LeaderboardWindow(
            this, lang, *online, storage, [this](int d) { switchView(d); },
            [this](const std::string& text) { speech->sayNow(text); });
    });
}

void MainWindow::globalAction(Action action) {
    if (modal) return;
    if (view != 1) showGameView();
    context->input({action, true, false});
    context->input({action, false, false});
}

void MainWindow::edgeSound() {
    if (settings.borderSound)
        audio.play(soundPath("Menus/edge"), SoundKind::Effect, 0.0f, 1.0f, 1.0f);
}

void MainWindow::onCharHook(wxKeyEvent& event) {
    // The game view takes its keys itself; a side view's controls get every
    // key but the program's own shortcuts.
    const Action action = view == 1 ? Action::None : sideViewShortcut(factsOf(event));
    if (action == Action::None) {
        event.Skip();
        return;
    }
    globalAction(action);
}

void MainWindow::friendAct(friends::Action action, const std::string& name) {
    switch (action) {
    case friends::Action::Message: {
        FormField field;
        field.label = lang.get("platform.field_message");
        showForm(lang.format("platform.friends_write_title", {{"name", name}}), {field},
                 [this, name](bool ok, const std::vector<FormField>& fields) {
                     if (ok && !fields.empty() && !fields[0].value.empty())
                         online->tell(name, fields[0].value);
                     focusView();
                 });
        return;
    }
    case friends::Action::Remove: {
        if (modal) return;
        modal = true;
        keys.clearHeld();
        QuestionDialog question(this, lang, lang.get("platform.view_friends"),
                                lang.format("platform.friend_remove_confirm", {{"name", name}}));
        question.speakWith(
            [this](const std::string& text, bool interrupt) { sayInDialog(text, interrupt); });
        const bool yes = question.ask();
        modal = false;
        lastTick = Clock::now();
        if (yes) online->sendNamed("friend_remove", name);
        focusView();
        sayWhereAfterDialog();
        return;
    }
    case friends::Action::Join:
        showGameView();
        if (online->findFriend(name)) friends::doFriendAction(*context, action, name);
        return;
    default:
        friends::doFriendAction(*context, action, name);
        return;
    }
}

} // namespace qbk
