#include "shell/views/WebPage.h"

#include "res/Platform.h"

#include <gtk/gtk.h>

#include <dlfcn.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QBK_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QBK_ADDRESS_SANITIZER 1
#endif

#ifdef QBK_ADDRESS_SANITIZER
// The engine's libraries come with the module, after start, so their thread
// data lives in dynamic TLS blocks. This toolchain's sanitizer runtime (up to
// LLVM 16) takes such a block, when its address happens to fall on a certain
// page offset, for a pre-2.25 glibc block with a header, reads a bogus range
// from it, and the leak checker's tracer dies scanning that range at exit.
// Without the interceptor the blocks are plain heap to it.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

namespace qbk {

namespace {

// The module's function, loaded once; never unloaded, since the engine's
// types stay registered with GLib for the life of the process. A failed
// load is tried again with the next page.
MakeWebEngine loadModule(std::string& error) {
    static MakeWebEngine make = nullptr;
    if (make) return make;
    const std::filesystem::path path = platform::executableFolder() / kWebEngineModule;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        error = why ? why : path.string() + ": not loaded";
        return nullptr;
    }
    void* symbol = dlsym(module, kMakeWebEngine);
    if (!symbol) {
        // A module of another build: its interface may differ from ours.
        error = path.string() + ": no " + kMakeWebEngine;
        dlclose(module);
        return nullptr;
    }
    make = reinterpret_cast<MakeWebEngine>(symbol);
    return make;
}

AtkObject* accessibleOf(GtkWidget* widget) {
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

} // namespace

WebPage::WebPage(wxWindow* parent, const std::filesystem::path& dataFolder,
                 const std::string& handler)
    : dataFolder(dataFolder), handler(handler) {
    events.loaded = [this] {
        if (loaded) loaded();
    };
    events.failed = [this](const std::string& text) {
        if (failed) failed(text);
    };
    events.message = [this](const std::string& text) {
        if (message) message(text);
    };
    events.focusTold = [this] {
        if (focusTold) focusTold();
    };
    // Ours until Disown() hands our reference to the window, which drops
    // one more than its parent holds.
    frame = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    // Before the frame joins the window, so that the engine's widget joins
    // it with its states already right.
    makeEngine();
    Create(parent, wxID_ANY, frame);
    Disown(); // destroyed with this window
    gtk_widget_show(frame);
    // Without an engine there is nothing to read or to focus.
    if (!engine) Enable(false);
}

WebPage::~WebPage() {
    // The engine's widget goes before the frame that holds it.
    engine.reset();
    for (void* label : labels)
        g_object_unref(label);
}

bool WebPage::makeEngine() {
    MakeWebEngine make = loadModule(error);
    WebEngine* made = make ? make(dataFolder.string().c_str(), handler.c_str(), &events) : nullptr;
    if (!made) {
        if (make) error = std::string(kWebEngineModule) + ": no engine made";
        if (m_widget) Enable(false);
        return false;
    }
    engine.reset(made);
    error.clear();
    if (m_widget) Enable(true);
    GtkWidget* widget = engine->widget();
    gtk_box_pack_start(GTK_BOX(frame), widget, TRUE, TRUE, 0);
    if (accessibleName.empty())
        if (AtkObject* own = accessibleOf(frame))
            if (const char* name = atk_object_get_name(own)) accessibleName = name;
    if (AtkObject* atk = accessibleOf(widget)) {
        if (!accessibleName.empty()) atk_object_set_name(atk, accessibleName.c_str());
        for (void* l : labels) {
            auto* label = ATK_OBJECT(l);
            atk_object_add_relationship(label, ATK_RELATION_LABEL_FOR, atk);
            atk_object_add_relationship(atk, ATK_RELATION_LABELLED_BY, label);
            g_object_unref(label);
        }
        labels.clear();
    }
    // Only a later engine: the first is there before anyone connects to it.
    if (engineMade && m_widget) engineMade(widget);
    return true;
}

void WebPage::release() {
    if (!engine) return;
    if (AtkObject* atk = accessibleOf(engine->widget())) {
        if (const char* name = atk_object_get_name(atk)) accessibleName = name;
        if (AtkRelationSet* set = atk_object_ref_relation_set(atk)) {
            if (AtkRelation* by =
                    atk_relation_set_get_relation_by_type(set, ATK_RELATION_LABELLED_BY)) {
                GPtrArray* targets = atk_relation_get_target(by);
                for (guint i = 0; targets && i < targets->len; ++i) {
                    auto* label = ATK_OBJECT(g_ptr_array_index(targets, i));
                    if (label == atk) continue;
                    g_object_ref(label);
                    labels.push_back(label);
                }
            }
            g_object_unref(set);
        }
        // The labels no longer point at a widget that is going.
        for (void* label : labels)
            atk_object_remove_relationship(ATK_OBJECT(label), ATK_RELATION_LABEL_FOR, atk);
    }
    engine.reset();
}

void WebPage::setPage(const std::string& html, const std::string& base) {
    if (!engine && !makeEngine()) return;
    engine->setPage(html, base);
}

void WebPage::runScript(const std::string& script) {
    if (engine) engine->runScript(script);
}

bool WebPage::hasHandler() const {
    return engine && engine->hasHandler();
}

WXWidget WebPage::GetHandle() const {
    return engine ? engine->widget() : frame;
}

void WebPage::SetFocus() {
    if (engine)
        gtk_widget_grab_focus(engine->widget());
    else
        wxNativeWindow::SetFocus();
}

} // namespace qbk
