#pragma once
// The application object: prepares the data folder and the debug log, then
// creates the one main window. Window thread.

#include <wx/app.h>

namespace qbk {

class App : public wxApp {
public:
    bool OnInit() override;
};

} // namespace qbk
