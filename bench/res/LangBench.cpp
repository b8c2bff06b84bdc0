// Lang::format runs for every menu label each time it is spoken or drawn, so
// the menu picture calls it on every tick.

#include "res/Lang.h"

#include <benchmark/benchmark.h>

namespace {

qbk::Lang menuTable(const char* plural) {
    qbk::Lang lang{std::filesystem::path{}};
    // A table about the size of the shipped one, so lookups walk a real tree.
    for (int i = 0; i < 400; ++i)
        lang.english.emplace("platform.filler_" + std::to_string(i),
                             "Some menu text " + std::to_string(i));
    lang.english["language.plural"] = plural;
    lang.english["platform.main_menu"] = "Main menu";
    lang.english["platform.table_line"] =
        "Table {n} of {owner}, {players} {players:player|players}, {state}";
    lang.english["archery.round"] =
        "Round {round} of {rounds}, {arrows} {arrows:arrow|arrows} left";
    return lang;
}

void plainLabel(benchmark::State& state) {
    auto lang = menuTable("en");
    for (auto _ : state)
        benchmark::DoNotOptimize(lang.format("platform.main_menu", {}));
}
BENCHMARK(plainLabel);

void tableLine(benchmark::State& state) {
    auto lang = menuTable("en");
    for (auto _ : state)
        benchmark::DoNotOptimize(lang.format(
            "platform.table_line",
            {{"n", 12}, {"owner", "Ann"}, {"players", state.iterations() & 3}, {"state", "open"}}));
}
BENCHMARK(tableLine);

// The French rule looks up "language.plural" as well.
void roundLineFrench(benchmark::State& state) {
    auto lang = menuTable("fr");
    for (auto _ : state)
        benchmark::DoNotOptimize(lang.format(
            "archery.round", {{"round", 3}, {"rounds", 12}, {"arrows", state.iterations() & 1}}));
}
BENCHMARK(roundLineFrench);

// A whole menu of twelve labels, as one picture of a menu draws it.
void menuOfTwelve(benchmark::State& state) {
    auto lang = menuTable("en");
    for (auto _ : state)
        for (int i = 0; i < 12; ++i)
            benchmark::DoNotOptimize(
                lang.format("platform.table_line",
                            {{"n", i}, {"owner", "Ann"}, {"players", i % 3}, {"state", "open"}}));
}
BENCHMARK(menuOfTwelve);

} // namespace
