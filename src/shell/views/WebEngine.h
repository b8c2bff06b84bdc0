#pragma once
// Between the program and its web engine module: the engine lives in a
// shared library of ours, loaded at run time from beside the program, so
// that a program that shows no page maps no web engine (WebKit,
// JavaScriptCore, ICU, GStreamer and their kin). Both sides are built from
// the same sources; the module's one exported function carries the version
// of this interface in its name, so a module of another build is refused.
// Window thread only; the callbacks run there too.

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace qbk {

// What the engine reports; each may be empty.
struct WebEngineEvents {
    // The document finished loading.
    std::function<void()> loaded;
    // Loading failed: the engine's text.
    std::function<void(const std::string&)> failed;
    // The page posted a string to the handler.
    std::function<void(const std::string&)> message;
    // Assistive technology has been told that the page has the focus.
    std::function<void()> focusTold;
};

class WebEngine {
public:
    virtual ~WebEngine() = default;
    // The engine's widget, held by the engine until it is destroyed; the
    // caller puts it in a container. Destroying the engine destroys the
    // widget and ends the engine's processes.
    virtual GtkWidget* widget() = 0;
    // The page can post to the handler (it was registered).
    virtual bool hasHandler() const = 0;
    // Loads a whole document; relative addresses in it resolve against `base`.
    virtual void setPage(const std::string& html, const std::string& base) = 0;
    // Runs a script in the page; its result is not waited for.
    virtual void runScript(const std::string& script) = 0;
};

// The module's one function: a new engine whose stored data stays under
// `dataFolder` (its cache in "cache" below it), with the script message
// handler `handler` (the page posts with `window.<handler>.postMessage(text)`).
// `events` outlives the engine. Null when the engine could not be made.
using MakeWebEngine = WebEngine* (*)(const char* dataFolder, const char* handler,
                                     const WebEngineEvents* events);
#define QBK_MAKE_WEB_ENGINE qbk_make_web_engine_v1
inline constexpr const char* kMakeWebEngine = "qbk_make_web_engine_v1";
// The module's file, in the program folder. In a folder of its own: Debian's
// tools take a shared object right below a library folder for a public one.
inline constexpr const char* kWebEngineModule = "modules/quellbeck-webkit.so";

} // namespace qbk
