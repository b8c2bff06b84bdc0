#include "shell/MainWindow.h"

#include "casino/OnlineScreen.h"
#include "core/WelcomeScreen.h"
#include "games/MenuLinks.h"
#include "net/AesGcmProtection.h"
#include "res/Paths.h"
#include "shell/Accessibility.h"
#include "shell/FormDialog.h"
#include "shell/PicturePainter.h"
#include "shell/SettingsDialog.h"
#include "speech/BrlapiDisplay.h"
#include "update/CurlHttpFetch.h"
#include "update/UpdateSite.h"
#include "update/UserInstall.h"
#include "update/Version.h"

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/msgdlg.h>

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
    lang.load(chooseLanguage(settings.language));
    voice->setLanguage(lang.code);
    audio.start(std::vector<std::string>(settings.outputs.begin(), settings.outputs.end()));

    speech = std::make_unique<Speech>(audio, reader);

    context = std::make_unique<Context>(audio, speech.get(), &lang, &settings, &storage);
    context->online = online.get();
    context->openSettings = [this] { CallAfter(&MainWindow::openSettings); };
    // openStream stays empty until the stream player exists.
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
    // once silently also makes ATK notify every later change.
    setFocusText(*this, kProductName, false);
    reader.accessibleText = [this](const std::string& text, bool notify) {
        setFocusText(*this, text, notify);
    };

    initPicture();
    Bind(wxEVT_KEY_DOWN, &MainWindow::onKeyDown, this);
    Bind(wxEVT_KEY_UP, &MainWindow::onKeyUp, this);
    Bind(wxEVT_CHAR, [](wxKeyEvent&) {}); // characters have no meaning in the game view
    Bind(wxEVT_ACTIVATE, &MainWindow::onActivate, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainWindow::onClose, this);

    applySettings();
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
    tickThread.start();

    installCasino(*context);
    MainMenuLinks links = offlineMenuLinks();
    links.online = [](Context&) { return std::make_unique<OnlineScreen>(); };
    context->push(std::make_unique<WelcomeScreen>(std::move(links)));
    startUpdater();
}

void MainWindow::startUpdater() {
    installTimer.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { installUpdate(); }, installTimer.GetId());
    // A per-user install can replace itself; any other (a system package, a
    // build folder) only hears of a newer version.
    installRoot = update::userInstallRoot(programFolder());
    if (installRoot) update::finishUpdate(*installRoot, programFolder());
    const auto address = update::manifestAddressFromEnvironment();
    if (!address) {
        log("update: checks are off");
        return;
    }
    const char* ca = std::getenv("QBK_CA_FILE");
    updater = std::make_unique<update::Updater>(
        std::make_unique<update::CurlHttpFetch>(ca ? ca : ""),
        update::Updater::Options{update::Updater::defaultDownloadFolder(),
                                 installRoot.has_value()});
    updater->start(*address, std::string(update::programVersion()),
                   [this](const update::Updater::Event& event) {
                       // Updater thread: the window handles it on its own thread.
                       CallAfter([this, event] { onUpdateEvent(event); });
                   });
}

void MainWindow::onUpdateEvent(const update::Updater::Event& event) {
    using Event = update::Updater::Event;
    switch (event.kind) {
    case Event::Found:
        updating = true;
        keys.clearHeld();
        speech->sayNow(lang.format("platform.update_found", {{"version", event.version}}));
        break;
    case Event::Progress:
        if (auto n = progressToSpeak(event.percent))
            speech->say(lang.format("platform.update_progress", {{"n", *n}}));
        break;
    case Event::Ready:
        installerPath = event.path;
        installerVersion = event.version;
        speech->sayNow(lang.get("platform.update_installing"));
        installTimer.StartOnce(2500);
        break;
    case Event::Failed:
        updating = false;
        speech->sayNow(lang.get("platform.update_failed"));
        break;
    case Event::Available:
        pendingNotice = lang.format("platform.update_available", {{"version", event.version}});
        break;
    default:
        break;
    }
}

void MainWindow::installUpdate() {
    std::string error;
    const bool started =
        installRoot &&
        update::installPackage(installerPath, *installRoot, installerVersion, error) &&
        update::launchCurrent(*installRoot, error);
    log(std::string("update: installer ") + (started ? "started" : "would not start"));
    if (started) {
        Close(true);
        return;
    }
    if (!error.empty()) log("update: " + error);
    updating = false;
    speech->sayNow(lang.get("platform.update_failed"));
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
    tickThread.stop();
    if (!tickSource) return;
    g_source_destroy(tickSource);
    g_source_unref(tickSource);
    tickSource = nullptr;
}

MainWindow::~MainWindow() {
    updater.reset(); // a download stops at its next chunk
    installTimer.Stop();
    stopTicks();
    context.reset(); // and every screen with it
    online.reset();  // "bye" while the socket still exists
    speech.reset();
    reader.accessibleText = nullptr;
    // The rest goes in reverse order of construction, the audio engine last.
}

void MainWindow::tick() {
    tickThread.ticked();
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - lastTick).count();
    lastTick = now;
    if (modal) return;
    context->update(std::min(seconds, 0.1));
    // A notice that interrupts nobody: it waits for a moment of silence, so
    // that the greeting or a menu's own stop cannot drop it.
    if (!pendingNotice.empty() && speech->idle()) {
        speech->say(pendingNotice);
        pendingNotice.clear();
    }
    updateTitle();
    refreshPicture();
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
    act(keys.press(facts, Clock::now(), updating), event);
}

void MainWindow::onKeyUp(wxKeyEvent& event) {
    const KeyFacts facts{event.GetKeyCode(), event.GetModifiers(), event.GetRawKeyFlags()};
    act(keys.release(facts, updating), event);
}

void MainWindow::act(const KeyDecision& decision, wxKeyEvent& event) {
    if (!decision.log.empty()) log(decision.log);
    switch (decision.kind) {
    case KeyDecision::Skip:
        event.Skip();
        break;
    case KeyDecision::Consume:
        break;
    case KeyDecision::CloseQuestion:
        closeQuestion();
        break;
    case KeyDecision::SwitchView:
        if (decision.notifyFocus) notifyFocus(*this);
        switchView(decision.digit);
        break;
    case KeyDecision::Deliver:
        context->input(decision.input);
        break;
    }
}

void MainWindow::onActivate(wxActivateEvent& event) {
    if (!event.GetActive())
        keys.clearHeld();
    else if (!modal)
        focusView();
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
    wxMessageDialog ask(this, wxString::FromUTF8(lang.get("platform.close_confirm")),
                        wxString::FromUTF8(lang.get("platform.close_title")),
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    ask.SetYesNoLabels(wxString::FromUTF8(lang.get("platform.yes")),
                       wxString::FromUTF8(lang.get("platform.no")));
    const bool yes = ask.ShowModal() == wxID_YES;
    modal = false;
    lastTick = Clock::now(); // the time in the box never reaches the screens
    if (yes) {
        log("close: confirmed");
        Close(true);
    } else {
        focusView();
    }
}

void MainWindow::applySettings() {
    const std::string wanted = chooseLanguage(settings.language);
    if (wanted != lang.code) {
        lang.load(wanted);
        voice->setLanguage(lang.code);
    }
    const int effects = settings.effectsPercent;
    audio.setVolumePercent(SoundKind::Effect, effects);
    audio.setVolumePercent(SoundKind::Ambience, effects == 0 ? 0 : std::max(effects - 20, 5));
    audio.setVolumePercent(SoundKind::Notification, settings.notificationsPercent);
    audio.setVolumePercent(SoundKind::Music, settings.musicPercent);
    audio.setVolumePercent(SoundKind::Stream, settings.streamPercent);
    audio.setVolume(SoundKind::VoiceChat, static_cast<float>(settings.voiceChatPercent) / 100.0f);
    audio.setBinaural(settings.binaural);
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
    std::FILE* file = std::fopen((dataFolder() / "audio.txt").c_str(), "we");
    if (!file) return;
    const std::string description = audio.describe();
    log("audio: " + description);
    std::fprintf(file, "%s\n", description.c_str());
    std::fclose(file);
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
        if (lang.code != oldCode && context->top()) context->top()->enter(*context, true);
    } else {
        SetFocus();
    }
    lastTick = Clock::now();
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
    const bool ok = dialog.ShowModal() == wxID_OK;
    modal = false;
    focusView();
    lastTick = Clock::now();
    if (!done) return;
    if (ok)
        done(true, dialog.result());
    else
        done(false, {});
}

void MainWindow::showGameView() {
    if (IsIconized()) Iconize(false);
    view = 1;
    Refresh(false);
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
    if (entry->id == 1) showGameView();
    // The side views (messages, voice, friends, leaderboard) are not built yet.
}

void MainWindow::focusView() {
    SetFocus();
}

} // namespace qbk
