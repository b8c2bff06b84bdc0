#include "shell/App.h"

#include "res/Lang.h"
#include "res/Paths.h"
#include "shell/MainWindow.h"
#include "shell/ShellRules.h"

#include <wx/msgdlg.h>

namespace qbk {

App::App() = default;
App::~App() = default;

bool App::OnInit() {
    SetAppName(kProductName);
    initPaths();
    instance = std::make_unique<InstanceLock>(dataFolder());
    // Before the log opens: a second copy must not truncate the first's log.
    if (!instance->acquire()) {
        if (InstanceLock::poke(dataFolder())) return false; // the running copy speaks
        Lang lang;
        lang.load(systemLanguage());
        wxMessageBox(wxString::FromUTF8(lang.get("platform.already_running")), kProductName,
                     wxOK | wxICON_INFORMATION);
        return false;
    }
    openLog();
    if (!instance->problem().empty()) log(instance->problem());
    auto* window = new MainWindow(); // shows itself; owned by wxWidgets from here on
    window->watchSecondStarts(*instance);
    return true;
}

} // namespace qbk
