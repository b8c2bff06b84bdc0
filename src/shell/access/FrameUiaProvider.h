#pragma once
// The main window's own UI Automation element: a screen reader asking the
// window for its accessible object gets this one, whose name is the current
// line of the game view. Name changes and notifications are raised on it, so
// that any UI Automation client (the system's narrator among them) says the
// lines when neither NVDA nor JAWS runs.
//
// UIAutomationCore.dll is looked up at run time, each function on its own:
// Wine 8 exports no UiaRaiseNotificationEvent, and without a function only
// what needs it is lost. The element lives from attach() until the window
// is destroyed; UI Automation calls it on its own threads, brought to the
// window thread by COM (the provider asks for COM threading).

#include <string>

namespace qbk::win {

// Gives the window (an HWND) its element, once; later calls find it.
void attachFrameProvider(void* hwnd);
// The element's name; with `notify`, listening clients hear of the change.
void setFrameName(void* hwnd, const std::wstring& name, bool notify);
std::wstring frameName(void* hwnd);
// Raises a UI Automation notification with the text on the element. False
// when the system has no such notification or nobody could be told.
bool raiseFrameNotification(void* hwnd, const std::wstring& text);
// The window took the keyboard focus: the element's focus-changed event.
void raiseFrameFocus(void* hwnd);

} // namespace qbk::win
