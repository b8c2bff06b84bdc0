#pragma once
// A web page as a wx window. Its engine comes from the web engine module
// (WebEngine.h), loaded the first time a page is made, so that the program
// maps no web engine before a page is shown. The engine can be released
// while the page is not shown, which ends its processes and gives their
// memory back; the next page made brings a new one. For everything that asks
// for the window's widget (names, labels, keys, the focus) the window is the
// engine's widget while there is one. Window thread only; its callbacks run
// there too.

#include "shell/views/WebEngine.h"

#include <wx/nativewin.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qbk {

class WebPage : public wxNativeWindow {
public:
    // `dataFolder`: the engine's stored data, and its cache in "cache" below
    // it. `handler`: the script message handler the page posts strings to,
    // as `window.<handler>.postMessage(text)`. The engine is made at once.
    WebPage(wxWindow* parent, const std::filesystem::path& dataFolder, const std::string& handler);
    ~WebPage() override;
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    // Loads a whole document; relative addresses in it resolve against
    // `base`. Makes an engine when there is none; without one (the module
    // would not load) nothing happens.
    void setPage(const std::string& html, const std::string& base);
    // Runs a script in the page; its result is not waited for. Nothing
    // without an engine.
    void runScript(const std::string& script);
    // The page can post to the handler (it was registered).
    bool hasHandler() const;
    // There is an engine now.
    bool hasEngine() const { return engine != nullptr; }
    // Why the last engine could not be made (the module's loading error);
    // empty when it was.
    const std::string& engineError() const { return error; }
    // Ends the engine and its processes. The page is empty until the next
    // setPage.
    void release();

    WXWidget GetHandle() const override;
    void SetFocus() override;

    // The document finished loading.
    std::function<void()> loaded;
    // Loading failed: the engine's text.
    std::function<void(const std::string&)> failed;
    // The page posted a string to the handler.
    std::function<void(const std::string&)> message;
    // Assistive technology has been told that the page has the focus. The
    // engine's own accessible objects are in the web process: a focus moved
    // inside the page after this reaches the screen reader after the page's.
    std::function<void()> focusTold;
    // A new engine's widget took the place of a released one's (`widget`, a
    // GtkWidget): what was connected to the old one is connected to it.
    std::function<void(void* widget)> engineMade;

private:
    bool makeEngine();

    std::filesystem::path dataFolder;
    std::string handler;
    GtkWidget* frame = nullptr; // holds the engine's widget
    WebEngineEvents events;
    std::unique_ptr<WebEngine> engine;
    std::string error;
    // What a screen reader knew of the released engine's widget: its name
    // and the labels that label it, given to the next engine's widget.
    std::string accessibleName;
    std::vector<void*> labels; // AtkObject, each with a reference held
};

} // namespace qbk
