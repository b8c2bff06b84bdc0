// The paths without a screen reader: every line goes to the fallback and the
// window's accessible text. NVDA and JAWS come with their own files' work.
#include "speech/WinScreenReader.h"

#include <windows.h>

namespace qbk::win {

namespace {

// The first call, with no buffer, returns the length in UTF-16 units; the second fills a string of
// that size. The byte count is passed, so no terminator is counted: the two bytes of "é" give a
// length of 1. Windows treats a zero length as an error, hence the early return for empty text.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              n);
    return wide;
}

} // namespace

WinScreenReader::WinScreenReader(const std::filesystem::path&) {}
WinScreenReader::~WinScreenReader() = default;

void WinScreenReader::setFallback(std::function<void(const std::string&)> f) {
    fallback = std::move(f);
}

void WinScreenReader::setAccessibleText(std::function<void(const std::wstring&, bool)> f) {
    accessibleText = std::move(f);
}

// False on each path, and `done` is dropped uncalled, so the caller has to judge for itself when
// the line has ended.
bool WinScreenReader::speak(const std::string& text, std::function<void()>) {
    if (text.empty()) return false;
    stopPending = false;
    if (fallback) fallback(text);
    return false;
}

void WinScreenReader::stop() {
    stopPending = true;
}

void WinScreenReader::poll() {
    stopPending = false;
}

void WinScreenReader::braille(const std::string&) {}

int WinScreenReader::showLine(const std::string& text) {
    if (!accessibleText) return 0;
    stopPending = false;
    const std::wstring wide = widen(text);
    // Compared with what setScreenText stored too: a line already set there returns 1 without a
    // notification.
    if (wide == screenText) return 1;
    screenText = wide;
    accessibleText(screenText, true);
    return 1;
}

void WinScreenReader::setScreenText(const std::string& text) {
    if (!accessibleText) return;
    screenText = widen(text);
    accessibleText(screenText, false);
}

void WinScreenReader::sayFirst(const std::string& text) {
    if (text.empty()) return;
    stopPending = false;
    if (fallback) fallback(text);
}

void WinScreenReader::setTypingEcho(bool) {}

WinScreenReader::Kind WinScreenReader::kind() {
    return Kind::None;
}

} // namespace qbk::win
