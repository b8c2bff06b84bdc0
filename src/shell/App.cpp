#include "shell/App.h"

#include "res/Paths.h"
#include "shell/MainWindow.h"
#include "shell/ShellRules.h"

namespace qbk {

bool App::OnInit() {
    SetAppName(kProductName);
    initPaths();
    dataFolder();
    openLog();
    new MainWindow(); // shows itself; owned by wxWidgets from here on
    return true;
}

} // namespace qbk
