// The side views' GTK details: the top-level window's focus signal (wx
// sends none for a choice's inner button or the web view), the accessible
// names of inner widgets, and keys taken before GTK's own handlers.
#include "shell/views/SideView.h"

#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

namespace qbk {

namespace {

// The wx key code of the few keys a side view acts on; 0 for the others.
int wxKeyOf(guint keyval) {
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return WXK_NUMPAD0 + (keyval - GDK_KEY_KP_0);
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
    switch (keyval) {
    case GDK_KEY_Return:
        return WXK_RETURN;
    case GDK_KEY_KP_Enter:
        return WXK_NUMPAD_ENTER;
    case GDK_KEY_Escape:
        return WXK_ESCAPE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        return WXK_TAB;
    case GDK_KEY_Up:
        return WXK_UP;
    case GDK_KEY_Down:
        return WXK_DOWN;
    case GDK_KEY_Home:
        return WXK_HOME;
    case GDK_KEY_End:
        return WXK_END;
    case GDK_KEY_KP_Up:
        return WXK_NUMPAD_UP;
    case GDK_KEY_KP_Down:
        return WXK_NUMPAD_DOWN;
    case GDK_KEY_KP_Home:
        return WXK_NUMPAD_HOME;
    case GDK_KEY_KP_End:
        return WXK_NUMPAD_END;
    case GDK_KEY_KP_Insert:
        return WXK_NUMPAD_INSERT;
    case GDK_KEY_KP_Page_Down:
        return WXK_NUMPAD_PAGEDOWN;
    case GDK_KEY_KP_Left:
        return WXK_NUMPAD_LEFT;
    case GDK_KEY_KP_Begin:
        return WXK_NUMPAD_BEGIN;
    case GDK_KEY_KP_Right:
        return WXK_NUMPAD_RIGHT;
    case GDK_KEY_KP_Page_Up:
        return WXK_NUMPAD_PAGEUP;
    default:
        return 0;
    }
}

} // namespace

void SideView::watchNativeFocus(wxWindow* parent) {
    // wxGTK sends no focus event for a choice (its GtkComboBox's inner button
    // takes the focus) nor for the web view's widget; the top-level window
    // says every change of its focus widget.
    if (wxWindow* top = wxGetTopLevelParent(parent)) {
        focusWindow = top->GetHandle();
        focusHandler = g_signal_connect(
            focusWindow, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget* widget, gpointer view) {
                static_cast<SideView*>(view)->focusMoved(widget);
            }),
            this);
    }
}

void SideView::unwatchNativeFocus() {
    if (focusHandler) g_signal_handler_disconnect(focusWindow, focusHandler);
}

void SideView::focusMoved(void* widget) {
    if (!widget) {
        spokenWidget = nullptr;
        return;
    }
    auto* focused = static_cast<GtkWidget*>(widget);
    for (const Tracked& t : tracked) {
        auto* handle = static_cast<GtkWidget*>(t.control->GetHandle());
        if (!handle || (focused != handle && !gtk_widget_is_ancestor(focused, handle))) continue;
        focusLanded(t, focused);
        return;
    }
}

void SideView::nameInner(wxStaticText& label, wxWindow& control, const std::string& labelText) {
    // A list box is a tree view inside a scrolled window, and the screen
    // reader lands on the tree view: it carries the name too.
    auto* handle = static_cast<GtkWidget*>(control.GetHandle());
    if (handle && GTK_IS_SCROLLED_WINDOW(handle))
        if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(handle)))
            if (AtkObject* atk = gtk_widget_get_accessible(inner)) {
                atk_object_set_name(atk, labelText.c_str());
                if (AtkObject* from =
                        gtk_widget_get_accessible(static_cast<GtkWidget*>(label.GetHandle()))) {
                    atk_object_add_relationship(from, ATK_RELATION_LABEL_FOR, atk);
                    atk_object_add_relationship(atk, ATK_RELATION_LABELLED_BY, from);
                }
            }
}

void SideView::routeKeys(wxWindow* list, void* widget) {
    // wxGTK's list box is a GtkTreeView whose own key handlers (wx's among
    // them) take Enter and the arrows before any char hook, and the web
    // engine's view takes every key: the view sees them here first, from the
    // "event" signal that precedes those handlers.
    auto* handle = static_cast<GtkWidget*>(list->GetHandle());
    GtkWidget* tree = widget                         ? static_cast<GtkWidget*>(widget)
                      : handle && GTK_IS_BIN(handle) ? gtk_bin_get_child(GTK_BIN(handle))
                                                     : handle;
    if (!tree) return;
    struct Route {
        SideView* view;
        wxWindow* list;
    };
    g_signal_connect_data(
        tree, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* any, gpointer data) -> gboolean {
            if (any->type != GDK_KEY_PRESS) return FALSE;
            const GdkEventKey* key = &any->key;
            auto* route = static_cast<Route*>(data);
            const int code = wxKeyOf(key->keyval);
            if (code == 0) return FALSE;
            wxKeyEvent event(wxEVT_CHAR_HOOK);
            event.m_keyCode = code;
            event.m_controlDown = (key->state & GDK_CONTROL_MASK) != 0;
            event.m_shiftDown = (key->state & GDK_SHIFT_MASK) != 0;
            event.m_altDown = (key->state & GDK_MOD1_MASK) != 0;
            event.m_metaDown = (key->state & GDK_META_MASK) != 0;
            event.m_rawCode = key->keyval;
            event.m_rawFlags = key->hardware_keycode;
            event.SetEventObject(route->list);
            event.Skip(false);
            // A char hook event goes on to the main window when the view skips it.
            route->view->ProcessWindowEvent(event);
            return event.GetSkipped() ? FALSE : TRUE;
        }),
        new Route{this, list}, [](gpointer data, GClosure*) { delete static_cast<Route*>(data); },
        GConnectFlags(0));
}

bool SideView::holdsFocus(wxWindow* control) const {
    if (!focusWindow || !control) return false;
    GtkWidget* focused = gtk_window_get_focus(GTK_WINDOW(focusWindow));
    auto* handle = static_cast<GtkWidget*>(control->GetHandle());
    return focused && handle && (focused == handle || gtk_widget_is_ancestor(focused, handle));
}

bool SideView::handFocusTo(wxWindow& to) {
    if (!holdsFocus(this)) return false;
    auto* widget = static_cast<GtkWidget*>(to.m_wxwindow ? to.m_wxwindow : to.m_widget);
    if (widget) gtk_widget_grab_focus(widget);
    return true;
}

} // namespace qbk
