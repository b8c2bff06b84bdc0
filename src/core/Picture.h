#pragma once
// What the main window draws for the top screen: a menu, or the archery target
// with the aim. Filled by Screen::picture on the window thread every tick.

#include <string>
#include <vector>

namespace qbk {

struct Picture {
    std::string title;
    std::vector<std::string> items; // the spoken line of every menu item, in order
    int selected = -1;              // focused item, -1 when there is none
    bool game = false;              // the fields below are filled
    bool aiming = false;
    double x = 0.0; // aim offset from the target centre
    double y = 0.0;
    double xRange = 350.0;
    double yRange = 150.0;
    double ringWidth = 16.0;
    int rings = 11;
    int round = 0;
    int rounds = 0;
    int arrows = 0;
    int points = 0;
    int needed = 0;
    int total = 0;

    bool operator==(const Picture&) const = default;
};

} // namespace qbk
