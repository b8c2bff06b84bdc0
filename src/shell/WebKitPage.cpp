#include "shell/WebKitPage.h"

#include <webkit2/webkit2.h>

namespace qbk {

namespace {

WebKitWebView* makeView(const std::filesystem::path& dataFolder, const std::string& handler,
                        bool& handlerAdded) {
    const std::string data = dataFolder.string();
    const std::string cache = (dataFolder / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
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
    g_object_unref(context);
    // WebKitGTK has no browser accelerators of its own beyond the developer
    // tools (off by default, kept off) and the context menu (refused below).
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // The arrows move a caret through the text, and a screen reader reads
    // the line it moves to (Orca leaves these keys to WebKitGTK).
    webkit_settings_set_enable_caret_browsing(settings, TRUE);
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

} // namespace

WebKitPage::WebKitPage(wxWindow* parent, const std::filesystem::path& dataFolder,
                       const std::string& handler) {
    WebKitWebView* web = makeView(dataFolder, handler, handlerAdded);
    view = web;
    // Before the view joins the window: the bridge sends a screen reader each
    // accessible with its states as it joins, and the engine's own set is
    // empty.
    giveStates(GTK_WIDGET(web));
    Create(parent, wxID_ANY, GTK_WIDGET(web));
    Disown(); // destroyed with this window
    gtk_widget_show(GTK_WIDGET(web));

    g_signal_connect(web, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(web, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* page = static_cast<WebKitPage*>(self);
                         if (event == WEBKIT_LOAD_FINISHED && page->loaded) page->loaded();
                     }),
                     this);
    g_signal_connect(web, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* address, GError* error,
                                    gpointer self) -> gboolean {
                         auto* page = static_cast<WebKitPage*>(self);
                         if (page->failed)
                             page->failed(
                                 std::string(error && error->message ? error->message : "") + " (" +
                                 (address ? address : "") + ")");
                         return FALSE;
                     }),
                     this);
    if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(web)))
        g_signal_connect(accessible, "state-change::focused",
                         G_CALLBACK(+[](AtkObject*, gchar*, gboolean on, gpointer self) {
                             auto* page = static_cast<WebKitPage*>(self);
                             if (on && page->focusTold) page->focusTold();
                         }),
                         this);
    if (handlerAdded) {
        const std::string signal = "script-message-received::" + handler;
        g_signal_connect(webkit_web_view_get_user_content_manager(web), signal.c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer self) {
                             auto* page = static_cast<WebKitPage*>(self);
                             JSCValue* value = webkit_javascript_result_get_js_value(result);
                             if (!page->message || !value || !jsc_value_is_string(value)) return;
                             gchar* text = jsc_value_to_string(value);
                             page->message(text ? text : "");
                             g_free(text);
                         }),
                         this);
    }
}

WebKitPage::~WebKitPage() {
    // The widget outlives this object by a moment (the base class destroys
    // it): its signals must not reach us any more.
    auto* web = static_cast<WebKitWebView*>(view);
    if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(web))) {
        g_object_set_data(G_OBJECT(accessible), kWidgetKey, nullptr);
        g_signal_handlers_disconnect_by_data(accessible, this);
    }
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web), this);
    g_signal_handlers_disconnect_by_data(web, this);
}

void WebKitPage::setPage(const std::string& html, const std::string& base) {
    webkit_web_view_load_html(static_cast<WebKitWebView*>(view), html.c_str(), base.c_str());
}

void WebKitPage::runScript(const std::string& script) {
    webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(view), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace qbk
