#pragma once
// The update flow of a per-user install: one check per start for a newer
// version, its download, and the swap of the install to it, each step said
// to the user. Window thread; the updater's events are posted to it. What
// differs between ports (the fetch, and who installs the package) comes from
// the port's platform file.

#include "shell/window/ShellPlatform.h"
#include "update/HttpFetch.h"
#include "update/Updater.h"

#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qbk {

// What a port gives the flow.
struct UpdateSystem {
    std::function<std::unique_ptr<update::HttpFetch>()> fetch;
    // True: the updater unpacks the package into the install (Linux). False:
    // the package is a setup program that puts the version in place itself
    // (Windows).
    bool unpacksIntoInstall = true;
    // Starts the installation of `version` from `package` (what the updater
    // reported ready) so that this program may close; false with `error`.
    std::function<bool(const std::filesystem::path& root, const std::string& version,
                       const std::string& package, std::string& error)>
        install;
};

class UserUpdateFlow final : public UpdateFlow {
public:
    using Clock = std::chrono::steady_clock;
    UserUpdateFlow(wxWindow& window, Speech& speech, const Lang& lang, UpdateHooks hooks,
                   UpdateSystem system);
    ~UserUpdateFlow() override;
    void start() override;
    std::string state() const override;

private:
    void onUpdateEvent(const update::Updater::Event& event);
    std::string updateSize(std::int64_t bytes) const;
    void installUpdate();

    wxWindow& window;
    Speech& speech;
    const Lang& lang;
    UpdateHooks hooks;
    UpdateSystem system;
    // The updater reports on its own thread; its events are posted here.
    std::unique_ptr<update::Updater> updater;
    std::optional<std::filesystem::path> installRoot; // a per-user install's root
    wxTimer installTimer;
    std::string installerPath;
    std::string installerVersion; // the version being downloaded or installed
    enum class UpdateStage { None, Downloading, Checking, Ready };
    UpdateStage updateStage = UpdateStage::None;
    int updatePercent = -1; // -1: the site gave no length
    std::int64_t updateBytes = 0;
    Clock::time_point lastProgressSaid;
    int installWaits = 0; // quarter seconds waited for the announcement to end
};

} // namespace qbk
