#pragma once
// The update flow of a Linux install: one check per start for a newer
// version, its download, and the swap of a per-user install to it, each step
// said to the user. Window thread; the updater's events are posted to it.

#include "shell/window/ShellPlatform.h"
#include "update/Updater.h"

#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qbk {

class UserUpdateFlow final : public UpdateFlow {
public:
    using Clock = std::chrono::steady_clock;
    UserUpdateFlow(wxWindow& window, Speech& speech, const Lang& lang, UpdateHooks hooks);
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
