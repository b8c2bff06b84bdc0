// Where the keyboard focus is in a wxGTK dialog: GTK focuses inner widgets
// that wx does not know as windows.
#include "shell/dialogs/DialogLayout.h"

#include <wx/window.h>

#include <gtk/gtk.h>

namespace qbk {

wxWindow* ownerOf(GtkWidget* widget, wxWindow& root) {
    for (wxWindow* child : root.GetChildren()) {
        auto* handle = static_cast<GtkWidget*>(child->GetHandle());
        if (!handle || (widget != handle && !gtk_widget_is_ancestor(widget, handle))) continue;
        wxWindow* inner = ownerOf(widget, *child);
        return inner ? inner : child;
    }
    return nullptr;
}

wxWindow* focusedIn(wxWindow& top) {
    auto* handle = static_cast<GtkWidget*>(top.GetHandle());
    GtkWidget* focus =
        handle && GTK_IS_WINDOW(handle) ? gtk_window_get_focus(GTK_WINDOW(handle)) : nullptr;
    wxWindow* owner = focus ? ownerOf(focus, top) : nullptr;
    return owner ? owner : wxWindow::FindFocus();
}

} // namespace qbk
