// The messages page on wxMSW has no web engine yet: the page is an empty,
// disabled window, and the view says so as it does when the engine would not
// load on Linux.
#include "shell/views/WebPage.h"

#include <windows.h>

namespace qbk {

WebPage::WebPage(wxWindow* parent, const std::filesystem::path& dataFolder,
                 const std::string& handler)
    : dataFolder(dataFolder), handler(handler) {
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0,
                                    static_cast<HWND>(parent->GetHWND()), nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    Create(parent, wxID_ANY, window);
    Disown(); // destroyed with this window
    makeEngine();
    Enable(false);
}

WebPage::~WebPage() = default;

bool WebPage::makeEngine() {
    error = "no web engine for Windows yet";
    return false;
}

void WebPage::setPage(const std::string&, const std::string&) {}
void WebPage::runScript(const std::string&) {}
void WebPage::release() {}

bool WebPage::hasHandler() const {
    return false;
}

WXWidget WebPage::GetHandle() const {
    return wxNativeWindow::GetHandle();
}

void WebPage::SetFocus() {
    wxNativeWindow::SetFocus();
}

} // namespace qbk
