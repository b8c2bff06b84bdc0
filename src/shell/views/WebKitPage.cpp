// The web engine module: a page on WebKitGTK, loaded at run time by the
// program (WebPage.cpp) the first time a page is shown. The engine's view
// sits on a web context of its own, whose data and cache stay in a folder
// we give (the toolkit's web view puts every page on WebKit's default
// context, which writes under the user's XDG folders whatever our data
// folder is), and is set up for what it shows: a page of text lines. The
// only file that sees WebKit.

#include "shell/views/WebEngine.h"

#include <webkit2/webkit2.h>

namespace qbk {

namespace {

// The web process holds one small page: past this it lets go of its caches.
constexpr guint kWebProcessMemoryLimitMiB = 100;

WebKitWebContext* makeContext(const std::string& dataFolder) {
    const std::string cache = dataFolder + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", dataFolder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    // No memory cache, no page cache, no prefetching: the page is made once
    // and changed by scripts, never navigated.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void quietSettings(WebKitSettings* settings) {
    // No OpenGL: in the program it would load Mesa's software renderer and
    // LLVM for a page of text; the page is painted in memory.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    // Nothing to play: GStreamer's pipelines and the speech synthesis stay unloaded.
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_media_capabilities(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
    // WebKitGTK has no browser accelerators of its own beyond the developer
    // tools (off by default, kept off) and the context menu (refused below).
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // The arrows move a caret through the text, and a screen reader reads
    // the line it moves to (Orca leaves these keys to WebKitGTK).
    webkit_settings_set_enable_caret_browsing(settings, TRUE);
}

WebKitWebView* makeView(const std::string& dataFolder, const std::string& handler,
                        bool& handlerAdded) {
    WebKitWebContext* context = makeContext(dataFolder);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    handlerAdded =
        webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
    if (handlerAdded) {
        // The page reaches the handler by its short name, before its own scripts run.
        const std::string alias =
            "window." + handler + "=window.webkit.messageHandlers." + handler + ";";
        WebKitUserScript* script =
            webkit_user_script_new(alias.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context); // the view holds it: it goes, with its processes, when the view goes
    quietSettings(webkit_web_view_get_settings(view));
    return view;
}

// WebKitGTK's accessible for its view (a socket for the web process's tree)
// reports no state at all, so a screen reader calls the page "grayed" as the
// focus enters it. Its states are made those of the widget.
using StateSetFn = AtkStateSet* (*)(AtkObject*);
StateSetFn engineStates = nullptr;
const char* const kWidgetKey = "qbk-page-widget";

AtkStateSet* viewStates(AtkObject* object) {
    AtkStateSet* set = engineStates ? engineStates(object) : atk_state_set_new();
    auto* widget = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(object), kWidgetKey));
    if (!widget || atk_state_set_contains_state(set, ATK_STATE_DEFUNCT)) return set;
    if (gtk_widget_is_sensitive(widget)) {
        atk_state_set_add_state(set, ATK_STATE_ENABLED);
        atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    }
    if (gtk_widget_get_visible(widget)) atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    if (gtk_widget_get_mapped(widget)) atk_state_set_add_state(set, ATK_STATE_SHOWING);
    if (gtk_widget_get_can_focus(widget)) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (gtk_widget_has_focus(widget)) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    return set;
}

// Says again that the accessible has the states it has: a screen reader
// keeps the states it was once given, and only an announced change mends its
// copy.
void announceStates(AtkObject* accessible) {
    AtkStateSet* set = atk_object_ref_state_set(accessible);
    if (!set) return;
    for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE,
                               ATK_STATE_SHOWING, ATK_STATE_FOCUSABLE})
        if (atk_state_set_contains_state(set, state))
            atk_object_notify_state_change(accessible, state, TRUE);
    g_object_unref(set);
}

void giveStates(GtkWidget* widget) {
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (!accessible) return;
    g_object_set_data(G_OBJECT(accessible), kWidgetKey, widget);
    AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(accessible);
    if (klass->ref_state_set != viewStates) {
        engineStates = klass->ref_state_set;
        klass->ref_state_set = viewStates;
    }
    announceStates(accessible);
    // Shown: now also showing, which the engine does not announce.
    g_signal_connect(widget, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         if (AtkObject* a = gtk_widget_get_accessible(w)) announceStates(a);
                     }),
                     nullptr);
}

class WebKitPage final : public WebEngine {
public:
    WebKitPage(const std::string& dataFolder, const std::string& handler,
               const WebEngineEvents& events)
        : events(events) {
        view = makeView(dataFolder, handler, handlerAdded);
        g_object_ref_sink(view);
        // Before the view joins a window: the bridge sends a screen reader
        // each accessible with its states as it joins, and the engine's own
        // set is empty.
        giveStates(GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        connect(handler);
    }

    ~WebKitPage() override {
        // Its signals must not reach us any more, from the widget or from
        // an accessible that a screen reader still holds.
        if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(view))) {
            g_object_set_data(G_OBJECT(accessible), kWidgetKey, nullptr);
            g_signal_handlers_disconnect_by_data(accessible, this);
        }
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
        g_signal_handlers_disconnect_by_data(view, this);
        // Out of its window, and ours the last reference: the view goes, and
        // with its web context the web and network processes.
        gtk_widget_destroy(GTK_WIDGET(view));
        g_object_unref(view);
    }

    WebKitPage(const WebKitPage&) = delete;
    WebKitPage& operator=(const WebKitPage&) = delete;

    GtkWidget* widget() override { return GTK_WIDGET(view); }
    bool hasHandler() const override { return handlerAdded; }

    void setPage(const std::string& html, const std::string& base) override {
        webkit_web_view_load_html(view, html.c_str(), base.c_str());
    }

    void runScript(const std::string& script) override {
        webkit_web_view_evaluate_javascript(view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

private:
    void connect(const std::string& handler) {
        g_signal_connect(
            view, "context-menu",
            G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) -> gboolean { return TRUE; }),
            this);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             const WebEngineEvents& e = static_cast<WebKitPage*>(self)->events;
                             if (event == WEBKIT_LOAD_FINISHED && e.loaded) e.loaded();
                         }),
                         this);
        g_signal_connect(view, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* address,
                                        GError* error, gpointer self) -> gboolean {
                             const WebEngineEvents& e = static_cast<WebKitPage*>(self)->events;
                             if (e.failed)
                                 e.failed(
                                     std::string(error && error->message ? error->message : "") +
                                     " (" + (address ? address : "") + ")");
                             return FALSE;
                         }),
                         this);
        if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(view)))
            g_signal_connect(accessible, "state-change::focused",
                             G_CALLBACK(+[](AtkObject*, gchar*, gboolean on, gpointer self) {
                                 const WebEngineEvents& e = static_cast<WebKitPage*>(self)->events;
                                 if (on && e.focusTold) e.focusTold();
                             }),
                             this);
        if (!handlerAdded) return;
        const std::string signal = "script-message-received::" + handler;
        g_signal_connect(webkit_web_view_get_user_content_manager(view), signal.c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer self) {
                             const WebEngineEvents& e = static_cast<WebKitPage*>(self)->events;
                             JSCValue* value = webkit_javascript_result_get_js_value(result);
                             if (!e.message || !value || !jsc_value_is_string(value)) return;
                             gchar* text = jsc_value_to_string(value);
                             e.message(text ? text : "");
                             g_free(text);
                         }),
                         this);
    }

    const WebEngineEvents& events;
    WebKitWebView* view = nullptr;
    bool handlerAdded = false;
};

} // namespace

} // namespace qbk

extern "C" __attribute__((visibility("default"))) qbk::WebEngine*
QBK_MAKE_WEB_ENGINE(const char* dataFolder, const char* handler,
                    const qbk::WebEngineEvents* events) {
    if (!dataFolder || !handler || !events) return nullptr;
    return new qbk::WebKitPage(dataFolder, handler, *events);
}
