/*
 * Turns the state of the game table and of voice chat into lines of text, and keys pressed on
 * those lines into volume, mute, monitor and microphone changes. A rebuild takes the rows from the
 * online client and then makes the lines from the rows; a key finds its row by index, so a
 * selection only means something against the latest rebuild. Levels and switches are not kept
 * here: they are read from voice chat or the owner's callbacks whenever a line is made.
 */
#include "voice/VoiceView.h"

#include "net/FoldName.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "voice/VoiceChat.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace qbk {
namespace {

// Rounds rather than cuts, since a fraction such as 1.15f may multiply to just under 115 and would
// then lose a percent at each reading.
int percentOf(float value) {
    return static_cast<int>(std::lround(value * 100.0f));
}

} // namespace

VoiceView::VoiceView(const Lang& lang_, const net::OnlineClient& online_, VoiceChat& voice_)
    : lang(lang_), online(online_), voice(voice_) {}

// The shared counter is read through the row: people other than the user, and the line for
// everybody, have volume alone whatever it holds, while on the user's row even means microphone
// volume and odd the monitor.
VoiceView::Parameter VoiceView::parameterOf(const VoiceRow& row) const {
    if (!row.me) return Parameter::Volume;
    return parameter % 2 == 0 ? Parameter::MicVolume : Parameter::Monitor;
}

std::string VoiceView::lineOf(const VoiceRow& row) const {
    std::string head;
    if (row.all)
        head = lang.get("platform.voice_all");
    else if (row.me)
        head = lang.format("platform.voice_me",
                           {{"name", row.name},
                            {"mic", lang.get(voice.micOpen() ? "platform.voice_mic_open"
                                                             : "platform.voice_mic_closed")}});
    else if (voice.isMuted(row.name))
        head = lang.format("platform.voice_muted", {{"name", row.name}});
    else
        head = row.name;
    std::string name, value;
    switch (parameterOf(row)) {
    case Parameter::Volume: {
        name = lang.get("platform.voice_param_volume");
        int n = row.all ? (allVolume ? allVolume() : 100) : percentOf(voice.volume(row.name));
        value = lang.format("platform.voice_percent", {{"n", n}});
        break;
    }
    case Parameter::MicVolume:
        name = lang.get("platform.voice_param_mic_volume");
        value = lang.format("platform.voice_percent", {{"n", percentOf(voice.micGain())}});
        break;
    case Parameter::Monitor:
        name = lang.get("platform.voice_param_monitor");
        value = lang.get(voice.monitor() ? "platform.voice_yes" : "platform.voice_no");
        break;
    }
    return head + ", " + name + ", " + value;
}

bool VoiceView::rebuild() {
    // Must match the whole name: "Bot 12" gets no row, "Bot 12a" does. Static, so the pattern is
    // compiled once.
    static const std::regex bot("^Bot [0-9]+$");
    people.clear();
    if (online.loggedIn() && online.atTable()) {
        const std::string me = net::foldName(online.name());
        auto add = [&](const std::string& name) {
            if (std::regex_match(name, bot)) return;
            people.push_back({name, net::foldName(name) == me, false});
        };
        for (const std::string& p : online.currentTable().players)
            add(p);
        for (const std::string& s : online.currentTable().spectators)
            add(s);
        // The line for everybody goes first, and only when somebody is listed and the owner
        // supplied the callback for its volume.
        if (!people.empty() && allVolume) people.insert(people.begin(), VoiceRow{"", false, true});
    }
    std::vector<std::string> lines;
    if (!online.loggedIn())
        lines.push_back(lang.get("platform.voice_not_connected"));
    else if (people.empty())
        lines.push_back(lang.get("platform.voice_no_table"));
    // A notice is added above only when there are no rows, so line i belongs to row i; key relies
    // on this.
    for (const VoiceRow& row : people)
        lines.push_back(lineOf(row));
    if (lines == shown) return false;
    shown = std::move(lines);
    return true;
}

bool VoiceView::key(VoiceKey key, int selected) {
    const bool isRow =
        !people.empty() && selected >= 0 && static_cast<std::size_t>(selected) < people.size();
    if (!isRow) {
        // The not-connected or no-table line: these keys say it again.
        if (selected < 0 || static_cast<std::size_t>(selected) >= shown.size()) return false;
        if (key == VoiceKey::UnmuteAll) return false;
        say(shown[static_cast<std::size_t>(selected)]);
        return true;
    }
    // A copy, so the row stays valid even if a callback run below rebuilds the list.
    const VoiceRow row = people[static_cast<std::size_t>(selected)];
    switch (key) {
    case VoiceKey::Up:
        adjust(row, 5);
        return true;
    case VoiceKey::Down:
        adjust(row, -5);
        return true;
    case VoiceKey::Previous:
    case VoiceKey::Next: {
        // The counter is brought into this row's range, then stepped with wrap-around: on the
        // user's row, Previous from 0 gives (0 + 2 - 1) % 2 = 1. On other rows it becomes 0, which
        // also puts the user's row back on microphone volume.
        const unsigned count = row.me ? 2 : 1;
        const unsigned now = parameter % count;
        parameter = key == VoiceKey::Next ? (now + 1) % count : (now + count - 1) % count;
        // One parameter: the line stays as it was, so it is said.
        if (count == 1) say(lineOf(row));
        return true;
    }
    case VoiceKey::Enter:
        if (parameterOf(row) != Parameter::Monitor) return false;
        // Only the sign counts for the monitor, and it is chosen against the present state, so
        // this toggles and does not end in limit.
        adjust(row, voice.monitor() ? -1 : 1);
        return true;
    case VoiceKey::Mute:
        if (row.all) {
            say(lineOf(row));
        } else if (row.me) {
            // Read before the change, because it also picks the message said afterwards.
            const bool wasOpen = voice.micOpen();
            if (!voice.setMicOpen(!wasOpen))
                say(lang.get("platform.voice_no_mic"));
            else
                say(lang.get(wasOpen ? "platform.voice_mic_closed_said"
                                     : "platform.voice_mic_opened"));
        } else {
            const bool muted = !voice.isMuted(row.name);
            voice.setMuted(row.name, muted);
            say(lang.format(muted ? "platform.voice_mute_on" : "platform.voice_mute_off",
                            {{"name", row.name}}));
        }
        return true;
    case VoiceKey::UnmuteAll:
        for (const VoiceRow& r : people)
            if (!r.me && !r.all) voice.setMuted(r.name, false);
        say(lang.get("platform.voice_all_back"));
        return true;
    }
    return false;
}

void VoiceView::adjust(const VoiceRow& row, int delta) {
    const Parameter p = parameterOf(row);
    if (p == Parameter::Monitor) {
        const bool wanted = delta > 0;
        // The monitor is treated as a range of two values: up when already on, or down when
        // already off, is its limit.
        if (wanted == voice.monitor()) return limit(row, delta);
        if (!voice.setMonitor(wanted)) say(lang.get("platform.voice_no_mic"));
        return;
    }
    int current = 0;
    if (row.all)
        current = allVolume ? allVolume() : 100;
    else if (p == Parameter::MicVolume)
        current = percentOf(voice.micGain());
    else
        current = percentOf(voice.volume(row.name));
    // Clamped before comparing, so the last step may be a short one: 198 + 5 is applied as 200,
    // and the next press finds 200 unchanged and reports the limit.
    const int wanted = std::clamp(current + delta, 0, 200);
    if (wanted == current) return limit(row, delta);
    if (row.all) {
        if (setAllVolume) setAllVolume(wanted);
    } else if (p == Parameter::MicVolume) {
        voice.setMicGain(static_cast<float>(wanted) / 100.0f);
        // The callback is given no value, so the new gain has to be in place before it runs.
        if (saveMicGain) saveMicGain();
    } else {
        voice.setVolume(row.name, static_cast<float>(wanted) / 100.0f);
    }
}

// At a limit the line does not change, so a rebuild would report nothing new; the line is
// therefore said here, after the word for the end reached.
void VoiceView::limit(const VoiceRow& row, int delta) {
    if (edgeSound) edgeSound();
    say(lang.get(delta > 0 ? "platform.voice_maximum" : "platform.voice_minimum") + ", " +
        lineOf(row));
}

} // namespace qbk
