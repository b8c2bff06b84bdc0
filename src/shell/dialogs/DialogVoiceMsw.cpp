// The dialog's focus on wxMSW: every control is a window that reports its
// focus to wx, so the dialog's child focus events (DialogVoice.cpp) are all.
#include "shell/dialogs/DialogVoice.h"

namespace qbk {

void DialogVoice::watchNativeFocus() {}
void DialogVoice::unwatchNativeFocus() {}

} // namespace qbk
