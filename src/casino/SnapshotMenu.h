#pragma once
// A casino menu rebuilt from the client's snapshot whenever the parts it
// shows change while the menu is on top, the focus kept on the same entry by
// an identifier per line (a line whose identifier is gone leaves the focus on
// the first).

#include "casino/OnlineMenu.h"
#include "core/Context.h"
#include "net/OnlineClient.h"

#include <cstdint>
#include <vector>

namespace qbk {

template <typename Id> class SnapshotMenu : public OnlineMenu {
public:
    using OnlineMenu::OnlineMenu;

    void enter(Context& ctx, bool resumed) override {
        rebuild(ctx);
        OnlineMenu::enter(ctx, resumed);
    }

    void update(Context& ctx, double seconds) override {
        OnlineMenu::update(ctx, seconds);
        if (ctx.top() == this && ctx.online && changedSinceBuilt(ctx)) rebuild(ctx);
    }

    bool changedSinceBuilt(const Context& ctx) const {
        return ctx.online->revision(watched) != builtRevision;
    }

    void rebuild(Context& ctx) {
        builtRevision = ctx.online->revision(watched);
        const bool had = index < ids.size();
        const Id focused = had ? ids[index] : Id{};
        items.clear();
        ids.clear();
        build(ctx);
        index = 0;
        if (had)
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (ids[i] == focused) {
                    index = i;
                    break;
                }
    }

    std::vector<Id> ids; // one per item
    std::uint64_t builtRevision = ~std::uint64_t{0};
    // The parts of the snapshot that the lines are made of.
    net::OnlineClient::Parts watched = ~net::OnlineClient::Parts{0};

protected:
    // Fills `items` and `ids` from the snapshot.
    virtual void build(Context& ctx) = 0;
};

} // namespace qbk
