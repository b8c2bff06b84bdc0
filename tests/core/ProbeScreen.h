/*
 * Turns calls on a screen into text lines, so a test can compare their order across several
 * screens. The probes share one list that the test owns and they hold by reference, so it must
 * outlive them: each writes a last line when destroyed. Asking for the title or the music leaves
 * no line.
 */
#pragma once
// A screen that writes what happens to it into a shared event list, and runs
// an optional hook from its input and update.

#include "core/Context.h"
#include "core/Screen.h"

#include <functional>
#include <string>
#include <vector>

namespace qbk::test {

class ProbeScreen : public Screen {
public:
    ProbeScreen(std::string name, std::vector<std::string>& events,
                std::string musicName = "Menus/menu_music")
        : name(std::move(name)), events(events), musicName(std::move(musicName)) {}
    ~ProbeScreen() override { events.push_back(name + ".destroyed"); }

    void enter(Context&, bool resumed) override {
        events.push_back(name + (resumed ? ".enter(resumed)" : ".enter(new)"));
    }
    void cover(Context&) override { events.push_back(name + ".cover"); }
    void input(Context& ctx, const Input& in) override {
        // The action appears as its enum number, so a held key whose action has value 3 gives
        // "games.input(3 down repeat)".
        events.push_back(name + ".input(" + std::to_string(static_cast<int>(in.action)) +
                         (in.down ? " down" : " up") + (in.repeat ? " repeat)" : ")"));
        // Runs after the line is written, so events caused by the hook come later in the list.
        if (onInput) onInput(ctx, in);
    }
    void update(Context& ctx, double) override {
        events.push_back(name + ".update");
        if (onUpdate) onUpdate(ctx);
    }
    void help(Context&) override { events.push_back(name + ".help"); }
    std::string title(Context&) override { return name; }
    std::string music() override { return musicName; }

    std::string name;
    std::vector<std::string>& events;
    std::string musicName;
    std::function<void(Context&, const Input&)> onInput;
    std::function<void(Context&)> onUpdate;
};

} // namespace qbk::test
