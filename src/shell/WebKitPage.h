#pragma once
// A web page on WebKitGTK as a wx window: the engine's view on a web context
// of its own, whose data and cache stay in a folder we give. wx's own web
// view puts every page on WebKit's default context, which writes under the
// user's XDG folders whatever our data folder is. Only WebKitPage.cpp sees
// WebKit. Window thread only; its callbacks run there too.

#include <wx/nativewin.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qbk {

class WebKitPage : public wxNativeWindow {
public:
    // `dataFolder`: the engine's stored data, and its cache in "cache" below
    // it. `handler`: the script message handler the page posts strings to,
    // as `window.<handler>.postMessage(text)`.
    WebKitPage(wxWindow* parent, const std::filesystem::path& dataFolder,
               const std::string& handler);
    ~WebKitPage() override;
    WebKitPage(const WebKitPage&) = delete;
    WebKitPage& operator=(const WebKitPage&) = delete;

    // Loads a whole document; relative addresses in it resolve against `base`.
    void setPage(const std::string& html, const std::string& base);
    // Runs a script in the page; its result is not waited for.
    void runScript(const std::string& script);
    // The page can post to the handler (it was registered).
    bool hasHandler() const { return handlerAdded; }

    // The document finished loading.
    std::function<void()> loaded;
    // Loading failed: the engine's text.
    std::function<void(const std::string&)> failed;
    // The page posted a string to the handler.
    std::function<void(const std::string&)> message;
    // Assistive technology has been told that the view has the focus. The
    // engine's own accessible objects are in the web process: a focus moved
    // inside the page after this reaches the screen reader after the view's.
    std::function<void()> focusTold;

private:
    void* view = nullptr; // the WebKitWebView, owned by the window
    bool handlerAdded = false;
};

} // namespace qbk
