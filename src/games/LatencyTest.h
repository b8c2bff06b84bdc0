#pragma once
// The latency test: a small menu to start a run or reset the stored value,
// and the screen that plays the clicks, collects the Space presses and stores
// the measured delay as the setting latencyMs. Window thread only.

#include <memory>

namespace qbk {

class Context;
class MenuScreen;

std::unique_ptr<MenuScreen> makeLatencyTest(Context& ctx);

} // namespace qbk
