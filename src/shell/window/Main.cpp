// The program's entry point: wxWidgets' standard main running qbk::App, or,
// started by an update as "--watch-update <version>", the watcher of the new
// version's first start (no toolkit, no window).
#include "shell/window/App.h"
#include "update/UserInstall.h"

#include <cstring>

wxIMPLEMENT_APP_NO_MAIN(qbk::App);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--watch-update") == 0)
        return qbk::update::watchUpdateMain(argv[2]);
    return wxEntry(argc, argv);
}
