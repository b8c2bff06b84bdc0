#pragma once
// The generic spoken menu: a title and a vertical list of lines, moved through
// with the arrows, Home and End, chosen with Enter or Space. Labels are
// evaluated every time they are spoken or drawn, so they always say the
// current state. Window thread only.

#include "core/Screen.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qbk {

struct MenuItem {
    std::function<std::string()> label;
    std::function<void(Context&)> action; // empty: the line only speaks
};

class MenuScreen : public Screen {
public:
    // `start` is clamped to the last item (0 for an empty list).
    MenuScreen(std::function<std::string()> title, std::vector<MenuItem> items,
               std::size_t start = 0);

    std::function<void(Context&)> back; // empty: Back pops the menu
    bool announceTitle = false;         // the next enter says the title even when resumed
    std::string pending;                // said once by the next enter, before the title
    bool pendingSecret = false;         // `pending` is spoken but never logged in full
    bool helpTitle = false;             // Help repeats the title and the focused line
    // The menu's title ("title" itself is the Screen operation).
    std::function<std::string()> menuTitle;
    std::vector<MenuItem> items;
    std::size_t index = 0; // below items.size() whenever items is not empty

    void enter(Context& ctx, bool resumed) override;
    void cover(Context& ctx) override;
    void input(Context& ctx, const Input& in) override;
    void update(Context& ctx, double seconds) override;
    bool restful() const override { return true; }
    void help(Context& ctx) override;
    void announce(Context& ctx) override;
    std::string title(Context& ctx) override;
    std::string music() override;
    void picture(Context& ctx, Picture& out) override;
    void click(Context& ctx, int index) override;

    // Queues `prefix` + the focused label as a menu line; nothing without items.
    void speakFocused(Context& ctx, const std::string& prefix);

    // The lines as the menu reads them: `items` unless a menu of many lines
    // keeps them its own way, so that one line can change without the others.
    virtual std::size_t lineCount() const { return items.size(); }
    virtual std::string lineLabel(std::size_t line) const;
    virtual bool lineChoosable(std::size_t line) const { return bool(items[line].action); }
    // Runs the line's action; the action may rebuild the lines or retire the menu.
    virtual void chooseLine(Context& ctx, std::size_t line);

protected:
    void moveTo(Context& ctx, std::size_t to, bool downwards);
    void edge(Context& ctx, const char* key);
};

} // namespace qbk
