#include "shell/access/Accessibility.h"

#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <gtk/gtk.h>

namespace qbk {

namespace {

GtkWidget* handleOf(wxWindow& window) {
    return static_cast<GtkWidget*>(window.GetHandle());
}

// The widget that takes the keyboard focus inside a control: GtkScale and
// GtkEntry are their own handle; a multi-line text keeps its GtkTextView
// inside a GtkScrolledWindow.
GtkWidget* focusableIn(GtkWidget* widget) {
    if (!widget || gtk_widget_get_can_focus(widget) || !GTK_IS_CONTAINER(widget)) return widget;
    // GtkComboBox's accessible stands for its inner button: name the box.
    if (GTK_IS_COMBO_BOX(widget)) return widget;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) {
        GtkWidget* inner = focusableIn(GTK_WIDGET(c->data));
        if (inner && gtk_widget_get_can_focus(inner)) found = inner;
    }
    g_list_free(children);
    return found ? found : widget;
}

// The game view's widget: the frame's client area, which holds the focus.
GtkWidget* clientOf(wxWindow& window) {
    return window.m_wxwindow ? window.m_wxwindow : handleOf(window);
}

void nameWidget(GtkWidget* widget, const std::string& name) {
    if (!widget) return;
    if (AtkObject* atk = gtk_widget_get_accessible(widget)) atk_object_set_name(atk, name.c_str());
}

} // namespace

void setAccessibleName(wxWindow& control, const std::string& name) {
    control.SetName(wxString::FromUTF8(name));
    GtkWidget* handle = handleOf(control);
    nameWidget(handle, name);
    GtkWidget* inner = focusableIn(handle);
    if (inner != handle) nameWidget(inner, name);
}

void labelControl(wxStaticText& label, wxWindow& control) {
    GtkWidget* labelWidget = handleOf(label);
    GtkWidget* target = focusableIn(handleOf(control));
    if (!labelWidget || !target) return;
    // Explicit relations rather than gtk_label_set_mnemonic_widget: with
    // mnemonic widgets, GTK 3.24's label accessibles in a wxWidgets panel
    // report the relation to the wrong neighbour on AT-SPI.
    AtkObject* from = gtk_widget_get_accessible(labelWidget);
    AtkObject* to = gtk_widget_get_accessible(target);
    if (!from || !to) return;
    atk_object_add_relationship(from, ATK_RELATION_LABEL_FOR, to);
    atk_object_add_relationship(to, ATK_RELATION_LABELLED_BY, from);
}

void labelByOwnText(wxWindow& control) {
    GtkWidget* widget = handleOf(control);
    if (!widget) return;
    AtkObject* to = gtk_widget_get_accessible(widget);
    if (!to) return;
    // GTK guesses a labelled-by relation only when there is none; a check
    // box's guess lands on the label of the row above it.
    GtkWidget* text = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
    AtkObject* from = text && GTK_IS_LABEL(text) ? gtk_widget_get_accessible(text) : nullptr;
    if (!from) from = to;
    atk_object_add_relationship(to, ATK_RELATION_LABELLED_BY, from);
    if (from != to) atk_object_add_relationship(from, ATK_RELATION_LABEL_FOR, to);
}

void markDialog(wxWindow& dialog, bool alert) {
    if (AtkObject* atk = gtk_widget_get_accessible(handleOf(dialog)))
        atk_object_set_role(atk, alert ? ATK_ROLE_ALERT : ATK_ROLE_DIALOG);
}

void setFocusText(wxWindow& window, const std::string& text, bool notify) {
    AtkObject* atk = gtk_widget_get_accessible(clientOf(window));
    if (!atk) return;
    if (notify) {
        // Emits "accessible-name" (object:property-change:accessible-name on
        // AT-SPI), which Orca speaks for the object that has the focus.
        atk_object_set_name(atk, text.c_str());
        return;
    }
    // The class's set_name stores the name without the property notification
    // that atk_object_set_name sends.
    AtkObjectClass* cls = ATK_OBJECT_GET_CLASS(atk);
    if (cls && cls->set_name)
        cls->set_name(atk, text.c_str());
    else
        atk_object_set_name(atk, text.c_str());
}

std::string focusText(wxWindow& window) {
    AtkObject* atk = gtk_widget_get_accessible(clientOf(window));
    const char* name = atk ? atk_object_get_name(atk) : nullptr;
    return name ? name : "";
}

void notifyFocus(wxWindow& window) {
    if (AtkObject* atk = gtk_widget_get_accessible(clientOf(window)))
        atk_object_notify_state_change(atk, ATK_STATE_FOCUSED, TRUE);
}

void focusGained(wxWindow&) {}

void selectFirstEntry(wxMenu& menu) {
    // Opened from the keyboard, a GTK menu selects nothing.
    if (menu.m_menu) gtk_menu_shell_select_first(GTK_MENU_SHELL(menu.m_menu), TRUE);
}

} // namespace qbk
