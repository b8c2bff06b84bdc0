#pragma once
// What the user must hear about their own files (a damaged file, a save that
// failed), queued by the code that met it, at any layer, and spoken by the
// window. Each text key is queued once per run, so a failure that repeats at
// every volume key press is said once. Any thread.

#include <string>
#include <string_view>
#include <vector>

namespace qbk {

// A language key, e.g. "platform.settings_not_saved".
void queueUserNotice(std::string_view key);
// The keys queued since the last call, oldest first.
std::vector<std::string> takeUserNotices();
// Forgets what was said; for tests.
void resetUserNotices();

} // namespace qbk
