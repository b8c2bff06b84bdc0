#pragma once
// Base of every audible screen. Screens live on the Context's stack; only the
// top one is active. A screen never deletes itself or another one: it asks the
// Context, which keeps a removed screen alive until the current call returns.
// Window thread only.

#include "core/Input.h"
#include "core/Picture.h"

#include <string>

namespace qbk {

class Context;

class Screen {
public:
    virtual ~Screen() = default;
    // Has become the top: `resumed` is false right after a push, true when the
    // screens above it were removed.
    virtual void enter(Context& ctx, bool resumed) = 0;
    // Another screen is about to be pushed above this one.
    virtual void cover(Context& ctx);
    // Downs, repeats and ups alike.
    virtual void input(Context& ctx, const Input& in) = 0;
    // One tick; `seconds` since the previous tick, at most 0.1.
    virtual void update(Context& ctx, double seconds);
    // True while update() has nothing to do until the next input: the ticks
    // may then slow down. When in doubt, false.
    virtual bool restful() const { return false; }
    virtual void help(Context& ctx) = 0;
    // Says again where the user is (queued); default: the title when not empty.
    virtual void announce(Context& ctx);
    // The window title, and the screen-reader text of screens that are not menus.
    virtual std::string title(Context& ctx);
    // Sound name of the background music while on top; empty means silence.
    virtual std::string music();
    // Default: fills `title` from title().
    virtual void picture(Context& ctx, Picture& out);
    // The user clicked line `index` of the drawn picture.
    virtual void click(Context& ctx, int index);
};

} // namespace qbk
