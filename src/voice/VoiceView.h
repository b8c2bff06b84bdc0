#pragma once
// What the voice view says and does, apart from its window: the lines of the
// people at the table and what each key does to them. VoiceWindow shows the
// lines in a list box and hands the keys over. Window thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qbk {

class Lang;
class VoiceChat;
namespace net {
class OnlineClient;
}

struct VoiceRow {
    std::string name;
    bool me = false;  // the user
    bool all = false; // the line for everybody
};

enum class VoiceKey {
    Previous,  // Left: the row's previous parameter
    Next,      // Right
    Up,        // Shift+Up: +5
    Down,      // Shift+Down: -5
    Enter,     // toggles the monitor
    Mute,      // M
    UnmuteAll, // Shift+M
};

class VoiceView {
public:
    VoiceView(const Lang& lang, const net::OnlineClient& online, VoiceChat& voice);

    // Set by the owner; one that is not set is never called.
    std::function<void(const std::string&)> speak;
    std::function<void()> edgeSound;
    std::function<int()> allVolume;        // the "voiceChatPercent" setting
    std::function<void(int)> setAllVolume; // stores, saves and applies it
    std::function<void()> saveMicGain;     // stores "micPercent" and saves

    // Rebuilds the rows and lines; true when the lines changed.
    bool rebuild();
    const std::vector<std::string>& lines() const { return shown; }
    const std::vector<VoiceRow>& rows() const { return people; }
    // A key on line `selected` (-1: none); false when the key is not ours.
    // Call rebuild() afterwards: a key may change lines.
    bool key(VoiceKey key, int selected);

private:
    enum class Parameter { Volume, MicVolume, Monitor };
    Parameter parameterOf(const VoiceRow& row) const;
    std::string lineOf(const VoiceRow& row) const;
    void adjust(const VoiceRow& row, int delta);
    void limit(const VoiceRow& row, int delta);
    void say(const std::string& text) {
        if (speak) speak(text);
    }

    const Lang& lang;
    const net::OnlineClient& online;
    VoiceChat& voice;
    std::vector<VoiceRow> people;
    std::vector<std::string> shown;
    unsigned parameter = 0; // shared by every row
};

} // namespace qbk
