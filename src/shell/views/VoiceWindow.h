#pragma once
// The voice view (view 3): the people at the table in a list box, read by
// the screen reader as the focus moves; keys change volumes, mute people and
// open the microphone (VoiceView), answers are spoken through `speak`. It
// owns no voice state. Window thread only.
//
// The main window makes it hidden on the first opening of the view, sets the
// callbacks, then calls show() each time it switches to it and tick() on
// every tick; keys it does not use go on to the main window's hook.

#include "shell/views/SideView.h"
#include "voice/VoiceView.h"

#include <functional>
#include <string>

class wxKeyEvent;
class wxListBox;

namespace qbk {

class VoiceWindow : public SideView {
public:
    VoiceWindow(wxWindow* parent, const Lang& lang, const net::OnlineClient& online,
                VoiceChat& voice, std::function<void(int)> switchView,
                std::function<void(const std::string&)> speak);

    // Set right after construction (see VoiceView).
    std::function<int()>& allVolume() { return view.allVolume; }
    std::function<void(int)>& setAllVolume() { return view.setAllVolume; }
    std::function<void()>& saveMicGain() { return view.saveMicGain; }

    void show() override;
    void tick() override;
    wxListBox* list() const { return people; }
    const VoiceView& model() const { return view; }

private:
    void refresh();
    void onKey(wxKeyEvent& event);

    const Lang& lang;
    VoiceView view;
    std::function<void(int)> switchTo;
    std::function<void(const std::string&)> say;
    wxListBox* people = nullptr;
};

} // namespace qbk
