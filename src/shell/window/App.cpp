#include "shell/window/App.h"

#include "res/FileIo.h"
#include "res/Lang.h"
#include "res/Paths.h"
#include "shell/window/MainWindow.h"
#include "shell/window/ShellPlatform.h"
#include "shell/window/ShellRules.h"

#include <wx/msgdlg.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qbk {

App::App() = default;
App::~App() = default;

bool App::Initialize(int& argc, wxChar** argv) {
    // Before the first write: the instance lock, the log.
    ignoreFileSizeSignal();
    initPaths();
    instance = std::make_unique<InstanceLock>(dataFolder());
    // Started by an update: the copy that installed it is closing and holds
    // the lock for a moment yet. Waiting before the toolkit starts keeps a copy
    // that cannot answer yet off the display and the accessibility bus.
    const bool afterUpdate = std::getenv("QBK_AFTER_UPDATE") != nullptr;
    forgetEnvironment("QBK_AFTER_UPDATE");
    held = instance->acquire();
    for (int i = 0; !held && afterUpdate && i < 1200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held = instance->acquire();
    }
    beforeToolkit();
    const bool started = wxApp::Initialize(argc, argv);
    afterToolkit();
    return started;
}

bool App::OnInit() {
    SetAppName(kProductName);
    // Before the log opens: a second copy must not truncate the first's log.
    if (!held) {
        if (InstanceLock::poke(dataFolder())) return false; // the running copy speaks
        Lang lang;
        lang.load(systemLanguage());
        wxMessageBox(wxString::FromUTF8(lang.get("platform.already_running")), kProductName,
                     wxOK | wxICON_INFORMATION);
        return false;
    }
    openLog();
    if (!instance->problem().empty()) log(instance->problem());
    for (const auto& name : instance->removeLeftovers())
        log("start: removed " + name + ", left by a save that never ended");
    auto* window = new MainWindow(); // shows itself; owned by wxWidgets from here on
    window->watchSecondStarts(*instance);
    return true;
}

} // namespace qbk
