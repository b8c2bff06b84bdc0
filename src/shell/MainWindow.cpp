#include "shell/MainWindow.h"

#include "shell/VoiceWindow.h"

#include "casino/OnlineScreen.h"
#include "core/WelcomeScreen.h"
#include "games/MenuLinks.h"
#include "net/AesGcmProtection.h"
#include "net/CurlSetup.h"
#include "net/FoldName.h"
#include "res/FileIo.h"
#include "res/Paths.h"
#include "res/UserNotices.h"
#include "shell/Accessibility.h"
#include "shell/DialogVoice.h"
#include "shell/FormDialog.h"
#include "shell/PicturePainter.h"
#include "shell/QuestionDialog.h"
#include "shell/SettingsDialog.h"
#include "shell/SideViews.h"
#include "shell/StreamDialog.h"
#include "speech/BrlapiDisplay.h"
#include "stream/CurlStreamDownload.h"
#include "stream/ModuleStreamDecoder.h"
#include "update/CurlHttpFetch.h"
#include "update/UpdateSite.h"
#include "update/UserInstall.h"
#include "update/Version.h"

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/sizer.h>

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace qbk {

namespace {

// A GLib source that runs the tick when the tick thread marks it ready.
// g_source_set_ready_time may be called from any thread and wakes the
// window thread's main loop.
struct TickSource {
    GSource base;
    MainWindow* window;
};

std::filesystem::path documentsFolder() {
    // g_get_user_special_dir reads the XDG user-dirs configuration, as
    // xdg-user-dir DOCUMENTS does.
    return documentsFolderFrom(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS),
                               std::getenv("XDG_DOCUMENTS_DIR"), std::getenv("HOME"));
}

} // namespace

MainWindow::MainWindow()
    : wxFrame(nullptr, wxID_ANY, kProductName, wxDefaultPosition, wxSize(640, 480),
              wxDEFAULT_FRAME_STYLE | wxWANTS_CHARS, "frame"),
      reader(SpeechDispatcherOutput::Options{}, makeVoice(), std::make_unique<BrlapiDisplay>()),
      tickThread([this] {
          // Tick thread.
          g_source_set_ready_time(tickSource, 0);
      }) {
    // wxGTK's frame client area does not take the keyboard focus by itself.
    SetCanFocus(true);
    lastTick = Clock::now();
    title = kProductName;

    tokenProtection = net::makeUserTokenProtection();
    account = std::make_unique<net::AccountFile>(dataFolder() / "account.json", *tokenProtection);
    online = std::make_unique<net::OnlineClient>(socket, *account,
                                                 net::ServerAddress::fromEnvironment());
    settings.load();
    storage.load();
    lang.loadIfChanged(chooseLanguage(settings.language));
    voice->setLanguage(lang.code);
    reader.setLanguage(lang.code);
    audio.start(std::vector<std::string>(settings.outputs.begin(), settings.outputs.end()));

    speech = std::make_unique<Speech>(audio, reader);
    speech->queued = [this] { tickThread.wake(); };
    // At a table the ticks rest between the server's messages.
    socket.setEventWaker([this] { tickThread.wake(); });

    context = std::make_unique<Context>(audio, speech.get(), &lang, &settings, &storage);
    context->online = online.get();
    voiceChat = std::make_unique<VoiceChat>(audio, socket);
    context->openSettings = [this] { CallAfter(&MainWindow::openSettings); };
    {
        // QBK_CA_FILE: a CA trusted besides the system's (a self-hosted or test site).
        const char* ca = std::getenv("QBK_CA_FILE");
        stream = std::make_unique<StreamPlayer>(
            audio,
            [caFile = std::string(ca ? ca : "")](bool publicOnly) {
                return std::make_unique<CurlStreamDownload>(caFile, StreamTimeouts{}, publicOnly);
            },
            [](StreamCodec codec) -> std::unique_ptr<StreamAudioDecoder> {
                return makeModuleStreamDecoder(codec);
            });
    }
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
    reader.accessibleText = [this](const std::string& text, bool notify) {
        // Under a side view the game view is only an ancestor, whose name
        // Orca says on the way to the focus: a game line there misleads.
        if (view != 1) return;
        // The greeting given before the window was shown stays until a line
        // is shown: the welcome screen's empty title must not rename the
        // view while a screen reader is presenting it.
        if (!notify && greetingAhead) return;
        greetingAhead = false;
        gameFocusText = text.empty() ? std::string(kProductName) : text;
        setFocusText(*this, gameFocusText, notify);
        // Orca speaks a new name only for its focus. The focus told again
        // after the name costs nothing when the view is its focus already,
        // and when Orca missed it (a window activation it never saw), it
        // hears the line as the name of its new focus instead of losing it.
        if (notify && IsActive() && FindFocus() == this) notifyFocus(*this);
    };

    initPicture();
    Bind(wxEVT_KEY_DOWN, &MainWindow::onKeyDown, this);
    Bind(wxEVT_KEY_UP, &MainWindow::onKeyUp, this);
    Bind(wxEVT_CHAR, [](wxKeyEvent&) {}); // characters have no meaning in the game view
    Bind(wxEVT_ACTIVATE, &MainWindow::onActivate, this);
    Bind(wxEVT_CHAR_HOOK, &MainWindow::onCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainWindow::onClose, this);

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

    static GSourceFuncs tickFuncs = {nullptr,
                                     nullptr,
                                     [](GSource* source, GSourceFunc, gpointer) -> gboolean {
                                         g_source_set_ready_time(source, -1);
                                         reinterpret_cast<TickSource*>(source)->window->tick();
                                         return G_SOURCE_CONTINUE;
                                     },
                                     nullptr,
                                     nullptr,
                                     nullptr};
    tickSource = g_source_new(&tickFuncs, sizeof(TickSource));
    reinterpret_cast<TickSource*>(tickSource)->window = this;
    g_source_set_priority(tickSource, G_PRIORITY_DEFAULT);
    g_source_attach(tickSource, nullptr);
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
    startUpdater();
}

void MainWindow::startUpdater() {
    installTimer.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { installUpdate(); }, installTimer.GetId());
    // Started again after an update that did not come up: say so once the
    // greeting has been heard.
    if (const char* failed = std::getenv("QBK_UPDATE_FAILED")) {
        const std::string version = failed;
        ::unsetenv("QBK_UPDATE_FAILED");
        log("update: " + version + " did not start; back to " +
            std::string(update::programVersion()));
        pendingNotice = lang.format("platform.update_rolled_back", {{"version", version}});
    }
    // A per-user install can replace itself; any other (a system package, a
    // build folder) only hears of a newer version.
    installRoot = update::userInstallRoot(programFolder());
    if (installRoot) {
        // Here, the main menu is up: a program on trial after an update has
        // shown it starts, and becomes the current one.
        update::confirmTrial(*installRoot, programFolder());
        update::finishUpdate(*installRoot, programFolder());
    }
    const auto address = update::manifestAddressFromEnvironment();
    if (!address) {
        log("update: checks are off");
        return;
    }
    update::Updater::Options options;
    options.downloadFolder = update::Updater::defaultDownloadFolder();
    options.canInstall = installRoot.has_value();
    if (installRoot) {
        options.installRoot = *installRoot;
        options.skipVersions = update::versionsNotToTake(*installRoot);
    }
    updater = std::make_unique<update::Updater>(
        std::make_unique<update::CurlHttpFetch>(net::extraCaFromEnvironment()), std::move(options));
    updater->start(*address, std::string(update::programVersion()),
                   [this](const update::Updater::Event& event) {
                       // Updater thread: the window handles it on its own thread.
                       CallAfter([this, event] { onUpdateEvent(event); });
                   });
}

std::string MainWindow::updateSize(std::int64_t bytes) const {
    if (bytes < (1 << 20)) return lang.format("platform.update_size_kb", {{"n", bytes >> 10}});
    return lang.format("platform.update_size_mb", {{"n", bytes >> 20}});
}

std::string MainWindow::updateState() const {
    if (updateStage == UpdateStage::Ready)
        return lang.format("platform.update_state_installing", {{"version", installerVersion}});
    if (updateStage == UpdateStage::Checking) return lang.get("platform.update_still_checking");
    if (updatePercent >= 0)
        return lang.format("platform.update_state_percent",
                           {{"version", installerVersion}, {"n", updatePercent}});
    return lang.format("platform.update_state_received",
                       {{"version", installerVersion}, {"size", updateSize(updateBytes)}});
}

void MainWindow::onUpdateEvent(const update::Updater::Event& event) {
    using Event = update::Updater::Event;
    switch (event.kind) {
    case Event::Found:
        updating = true;
        updateStage = UpdateStage::Downloading;
        installerVersion = event.version;
        updatePercent = -1;
        updateBytes = 0;
        lastProgressSaid = Clock::now();
        keys.clearHeld();
        speech->sayNow(lang.format("platform.update_found", {{"version", event.version}}));
        break;
    case Event::Progress: {
        updatePercent = event.percent;
        updateBytes = event.bytes;
        // The tenths at 20, 40, 60, 80; and never ten seconds without a word
        // while the keys are held back (the updater reports every 8 s at least).
        const auto now = Clock::now();
        std::string line;
        if (auto n = progressToSpeak(event.percent))
            line = lang.format("platform.update_progress", {{"n", *n}});
        else if (now - lastProgressSaid >= std::chrono::milliseconds(7500))
            line =
                event.percent >= 0
                    ? lang.format("platform.update_progress", {{"n", event.percent}})
                    : lang.format("platform.update_received", {{"size", updateSize(event.bytes)}});
        if (!line.empty()) {
            lastProgressSaid = now;
            speech->say(line);
        }
        break;
    }
    case Event::Checking:
        speech->say(lang.get(updateStage == UpdateStage::Checking ? "platform.update_still_checking"
                                                                  : "platform.update_checking"));
        updateStage = UpdateStage::Checking;
        lastProgressSaid = Clock::now();
        break;
    case Event::Ready:
        updateStage = UpdateStage::Ready;
        installerPath = event.path;
        installerVersion = event.version;
        // After what was queued: "is available" and the progress are heard whole.
        speech->say(lang.get("platform.update_installing"));
        installTimer.StartOnce(2500);
        break;
    case Event::Failed:
        updating = false;
        updateStage = UpdateStage::None;
        speech->say(lang.get("platform.update_failed"));
        break;
    case Event::Available:
        pendingNotice = lang.format("platform.update_available", {{"version", event.version}});
        break;
    default:
        break;
    }
}

void MainWindow::installUpdate() {
    // The announcement is heard to its end before the window goes.
    if (!speech->idle() && ++installWaits < 40) {
        installTimer.StartOnce(250);
        return;
    }
    std::string error;
    const bool started = installRoot && update::startTrial(*installRoot, installerVersion,
                                                           programFolder() / "quellbeck", error);
    log(std::string("update: installer ") + (started ? "started" : "would not start"));
    if (started) {
        Close(true);
        return;
    }
    if (!error.empty()) log("update: " + error);
    updating = false;
    updateStage = UpdateStage::None;
    speech->say(lang.get("platform.update_failed"));
}

std::unique_ptr<SpeechOutput> MainWindow::makeVoice() {
    // Without a speech server the reader speaks with our own voice, played on
    // the notification bus so that it follows the user's devices and volumes.
    auto fallback = std::make_unique<EspeakFallback>(
        [this](EspeakFallback::Samples samples, unsigned rate) {
            voiceLine = audio.makeBufferSound(std::move(samples), rate, SoundKind::Notification);
            if (voiceLine) voiceLine->start();
        },
        [this] {
            if (voiceLine) voiceLine->stop();
        },
        "en");
    voice = fallback.get();
    return fallback;
}

void MainWindow::stopTicks() {
    // Called on close and again by the destructor; the toolkit asserts on a
    // filter removed twice.
    if (tickWakerAdded) wxEvtHandler::RemoveFilter(&tickWaker);
    tickWakerAdded = false;
    socket.setEventWaker({}); // the receive thread outlives the tick thread
    tickThread.stop();
    if (secondStartWatch) g_source_remove(secondStartWatch);
    secondStartWatch = 0;
    if (!tickSource) return;
    g_source_destroy(tickSource);
    g_source_unref(tickSource);
    tickSource = nullptr;
}

MainWindow::~MainWindow() {
    updater.reset(); // a download stops at its next chunk
    installTimer.Stop();
    stopTicks();
    stream.reset();   // its worker stops at once
    delete voiceView; // reads voice chat; a child window may be deleted early
    voiceView = nullptr;
    voiceChat.reset();
    context.reset(); // and every screen with it
    online.reset();  // "bye" while the socket still exists
    speech.reset();
    reader.accessibleText = nullptr;
    // The rest goes in reverse order of construction, the audio engine last.
}

void MainWindow::watchSecondStarts(InstanceLock& lock) {
    if (lock.pokeSocket() < 0) return;
    struct Watch {
        MainWindow* window;
        InstanceLock* lock;
    };
    secondStartWatch = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, lock.pokeSocket(), G_IO_IN,
        [](int, GIOCondition, gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            if (watch->lock->takePokes() == 0) return G_SOURCE_CONTINUE;
            MainWindow* window = watch->window;
            log("start: a second copy was started; this one comes to the front");
            if (window->IsIconized()) window->Iconize(false);
            window->Raise();
            window->SetFocus();
            window->speech->say(window->lang.get("platform.already_running"));
            return G_SOURCE_CONTINUE;
        },
        new Watch{this, &lock}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

void MainWindow::tick() {
    tickThread.ticked();
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - lastTick).count();
    lastTick = now;
    if (modal) {
        // Only the dialogs' own voice runs meanwhile, at the full rate.
        reader.poll();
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
            g_source_set_ready_time(tickSource,
                                    g_source_get_time(tickSource) +
                                        std::chrono::microseconds(TickThread::longestWait).count());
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
    const KeyFacts facts{event.GetKeyCode(), event.GetModifiers(), event.GetRawKeyFlags()};
    // The keys are held back while an update runs; F1 still says how far it is.
    if (updating && facts.code == WXK_F1 && heldModifiers(facts) == 0) {
        speech->sayNow(updateState());
        return;
    }
    act(keys.press(facts, Clock::now(), updating), event);
}

void MainWindow::onKeyUp(wxKeyEvent& event) {
    const KeyFacts facts{event.GetKeyCode(), event.GetModifiers(), event.GetRawKeyFlags()};
    act(keys.release(facts, updating), event);
}

void MainWindow::act(const KeyDecision& decision, wxKeyEvent& event) {
    if (!decision.log.empty()) log(decision.log);
    if (decision.kind == KeyDecision::Deliver && shownSideView()) {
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
    return reader.kind() == SpeechDispatcherOutput::Kind::SpeechDispatcherOrca;
}

void MainWindow::sayInDialog(const std::string& text, bool interrupt) {
    if (text.empty() || screenReaderRuns()) return;
    if (interrupt) reader.stop();
    reader.speak(text, nullptr);
}

void MainWindow::sayOverReader(const std::string& text) {
    reader.stop();
    reader.speak(text, nullptr);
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
        // The voices read our texts in the language they are written in.
        voice->setLanguage(lang.code);
        reader.setLanguage(lang.code);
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
    for (SideView* side : {messagesView, voiceView, friendsView, leaderboardView})
        if (side) side->Hide();
    if (viewSizer) Layout();
    updateTitle();
    const std::string name = lang.get("platform.view_game");
    if (FindFocus() == this) {
        speech->stop();
        speech->say(name);
        if (Screen* top = context->top()) top->announce(*context);
    } else {
        speech->stop();
        reader.sayFirst(name);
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
    if (entry) reader.sayFirst(lang.get(entry->name));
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
    const Action action =
        view == 1
            ? Action::None
            : sideViewShortcut({event.GetKeyCode(), event.GetModifiers(), event.GetRawKeyFlags()});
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
