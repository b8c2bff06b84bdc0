#include "shell/window/UserUpdateFlow.h"

#include "res/Lang.h"
#include "res/Paths.h"
#include "shell/window/ShellRules.h"
#include "speech/Speech.h"
#include "update/UpdateSite.h"
#include "update/UserInstall.h"
#include "update/Version.h"

#include <wx/window.h>

#include <cstdlib>

namespace qbk {

UserUpdateFlow::UserUpdateFlow(wxWindow& window, Speech& speech, const Lang& lang,
                               UpdateHooks hooks, UpdateSystem system)
    : window(window), speech(speech), lang(lang), hooks(std::move(hooks)),
      system(std::move(system)) {}

UserUpdateFlow::~UserUpdateFlow() {
    updater.reset(); // a download stops at its next chunk
    installTimer.Stop();
}

void UserUpdateFlow::start() {
    installTimer.SetOwner(&window);
    window.Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { installUpdate(); }, installTimer.GetId());
    // Started again after an update that did not come up: say so once the
    // greeting has been heard.
    if (const char* failed = std::getenv("QBK_UPDATE_FAILED")) {
        const std::string version = failed;
        forgetEnvironment("QBK_UPDATE_FAILED");
        log("update: " + version + " did not start; back to " +
            std::string(update::programVersion()));
        hooks.notice(lang.format("platform.update_rolled_back", {{"version", version}}));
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
        if (system.unpacksIntoInstall) options.installRoot = *installRoot;
        options.skipVersions = update::versionsNotToTake(*installRoot);
    }
    updater = std::make_unique<update::Updater>(system.fetch(), std::move(options));
    updater->start(*address, std::string(update::programVersion()),
                   [this](const update::Updater::Event& event) {
                       // Updater thread: the window handles it on its own thread.
                       window.CallAfter([this, event] { onUpdateEvent(event); });
                   });
}

std::string UserUpdateFlow::updateSize(std::int64_t bytes) const {
    if (bytes < (1 << 20)) return lang.format("platform.update_size_kb", {{"n", bytes >> 10}});
    return lang.format("platform.update_size_mb", {{"n", bytes >> 20}});
}

std::string UserUpdateFlow::state() const {
    if (updateStage == UpdateStage::Ready)
        return lang.format("platform.update_state_installing", {{"version", installerVersion}});
    if (updateStage == UpdateStage::Checking) return lang.get("platform.update_still_checking");
    if (updatePercent >= 0)
        return lang.format("platform.update_state_percent",
                           {{"version", installerVersion}, {"n", updatePercent}});
    return lang.format("platform.update_state_received",
                       {{"version", installerVersion}, {"size", updateSize(updateBytes)}});
}

void UserUpdateFlow::onUpdateEvent(const update::Updater::Event& event) {
    using Event = update::Updater::Event;
    switch (event.kind) {
    case Event::Found:
        hooks.setUpdating(true);
        updateStage = UpdateStage::Downloading;
        installerVersion = event.version;
        updatePercent = -1;
        updateBytes = 0;
        lastProgressSaid = Clock::now();
        speech.sayNow(lang.format("platform.update_found", {{"version", event.version}}));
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
            speech.say(line);
        }
        break;
    }
    case Event::Checking:
        speech.say(lang.get(updateStage == UpdateStage::Checking ? "platform.update_still_checking"
                                                                 : "platform.update_checking"));
        updateStage = UpdateStage::Checking;
        lastProgressSaid = Clock::now();
        break;
    case Event::Ready:
        updateStage = UpdateStage::Ready;
        installerPath = event.path;
        installerVersion = event.version;
        // After what was queued: "is available" and the progress are heard whole.
        speech.say(lang.get("platform.update_installing"));
        installTimer.StartOnce(2500);
        break;
    case Event::Failed:
        hooks.setUpdating(false);
        updateStage = UpdateStage::None;
        speech.say(lang.get("platform.update_failed"));
        break;
    case Event::Available:
        hooks.notice(lang.format("platform.update_available", {{"version", event.version}}));
        break;
    default:
        break;
    }
}

void UserUpdateFlow::installUpdate() {
    // The announcement is heard to its end before the window goes.
    if (!speech.idle() && ++installWaits < 40) {
        installTimer.StartOnce(250);
        return;
    }
    std::string error;
    const bool started =
        installRoot && system.install(*installRoot, installerVersion, installerPath, error);
    log(std::string("update: installer ") + (started ? "started" : "would not start"));
    if (started) {
        hooks.closeNow();
        return;
    }
    if (!error.empty()) log("update: " + error);
    hooks.setUpdating(false);
    updateStage = UpdateStage::None;
    speech.say(lang.get("platform.update_failed"));
}

} // namespace qbk
