// MenuScreen::picture runs every tick while a menu is on top and evaluates
// every label: this measures one call for a 50-line menu whose labels are
// formatted language texts, as the casino's table lists are.

#include "audio/AudioEngine.h"
#include "core/Context.h"
#include "core/MenuScreen.h"
#include "res/Lang.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qbk {
namespace {

std::filesystem::path benchLangFolder() {
    auto dir = std::filesystem::temp_directory_path() / "qbk-bench-lang";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / "en.txt", std::ios::binary);
    out << "[language]\nplural = en\n[bench]\n"
        << "title = Tables\n"
        << "item = Table {n} of {host}, {players} {players:player|players}, {state}\n"
        << "waiting = waiting for players\n";
    return dir;
}

void menuPicture(benchmark::State& state) {
    Lang lang(benchLangFolder());
    lang.load("en");
    AudioEngine audio;
    Context ctx(audio, nullptr, &lang, nullptr, nullptr);

    std::vector<MenuItem> items;
    for (int n = 1; n <= 50; ++n)
        items.push_back({[&lang, n] {
                             return lang.format("bench.item",
                                                {{"n", n},
                                                 {"host", "Somebody"},
                                                 {"players", n % 4},
                                                 {"state", lang.get("bench.waiting")}});
                         },
                         {}});
    MenuScreen menu([&lang] { return lang.get("bench.title"); }, std::move(items), 7);

    Picture picture;
    for (auto _ : state) {
        picture = Picture();
        menu.picture(ctx, picture);
        benchmark::DoNotOptimize(picture.items.data());
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(menuPicture)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace qbk
