// The dialog's focus on wxGTK: wx sends no focus event for a choice (its
// GtkComboBox's inner button takes the focus); the dialog's GTK window says
// every change.
#include "shell/dialogs/DialogLayout.h"
#include "shell/dialogs/DialogVoice.h"

#include <wx/dialog.h>

#include <gtk/gtk.h>

namespace qbk {

void DialogVoice::watchNativeFocus() {
    focusWindow = dialog.GetHandle();
    if (focusWindow)
        focusHandler = g_signal_connect(focusWindow, "set-focus",
                                        G_CALLBACK(+[](GtkWindow*, GtkWidget* widget, gpointer me) {
                                            auto* voice = static_cast<DialogVoice*>(me);
                                            if (widget)
                                                voice->focusMoved(ownerOf(widget, voice->dialog));
                                        }),
                                        this);
}

void DialogVoice::unwatchNativeFocus() {
    if (focusHandler) g_signal_handler_disconnect(focusWindow, focusHandler);
}

} // namespace qbk
