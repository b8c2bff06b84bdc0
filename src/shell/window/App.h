#pragma once
// The application object: prepares the data folder and the debug log, makes
// sure it is the only copy running on that folder, then creates the one main
// window. Window thread.

#include "res/InstanceLock.h"

#include <wx/app.h>

#include <memory>

namespace qbk {

class App : public wxApp {
public:
    App();
    ~App() override;
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;

private:
    std::unique_ptr<InstanceLock> instance; // held for the whole run
    bool held = false;
};

} // namespace qbk
