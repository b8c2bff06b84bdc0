// The program's entry point: wxWidgets' standard main, running qbk::App.
#include "shell/App.h"

wxIMPLEMENT_APP(qbk::App);
