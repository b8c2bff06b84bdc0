// The program's entry point: wxWidgets' standard main running qbk::App, or,
// started by an update as "--watch-update <version>", the watcher of the new
// version's first start (no toolkit, no window).
#include "shell/window/App.h"
#include "shell/window/ShellPlatform.h"

wxIMPLEMENT_APP_NO_MAIN(qbk::App);

int main(int argc, char** argv) {
    if (const int watched = qbk::runUpdateWatcher(argc, argv); watched >= 0) return watched;
    return wxEntry(argc, argv);
}
