// The shipped Sounds folder against the code that plays it: every sound name
// the sources use resolves to a file, and every file decodes to clean audio
// at the engine's rate.

#include "audio/SoundFileOpen.h"
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSources = fs::path(QBK_SOURCE_DIR) / "src";
const fs::path kSounds = fs::path(QBK_SOURCE_DIR) / "Sounds";

// The archery sets that the game picks from at random: base name and count.
// The game numbers them "%02d" from 01.
const std::map<std::string, int> kArcheryVariants = {
    {"bow_draw_", 4}, {"bow_cancel_", 4}, {"bow_release_", 4}, {"hit_", 5},
    {"miss_", 4},     {"miss_egg_", 13},  {"cheer_", 6},       {"boo_", 3},
};

// Sounds the game plays as single files.
const char* const kArcherySingles[] = {"target", "crowd", "ambience", "trumpet"};

// Sounds that loop while they play: the jump from their last sample to the
// first must be no larger than the ordinary steps inside them.
const char* const kLoops[] = {"Menus/menu_music", "Archery/target", "Archery/crowd",
                              "Archery/ambience"};

bool resolves(const std::string& name) {
    return fs::exists(kSounds / (name + ".flac")) || fs::exists(kSounds / (name + ".wav"));
}

std::string numbered(const std::string& folder, const std::string& base, int k) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", k);
    return folder + "/" + base + buf;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sound folders (Menus, Casino, Archery, ...): the first-level folders of Sounds/.
std::vector<std::string> soundFolders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(kSounds))
        if (e.is_directory()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Use {
    std::string name; // "Archery/hit_" for a numbered set
    std::string where;
};

// Finds the sound names in the sources. Two shapes occur:
//  - a literal "Folder/name", possibly a numbered base ending in '_' or a
//    printf pattern ending in "%02d";
//  - a call of the folder's name builder with a literal first argument,
//    archerySound("hit_", n), which makes "Archery/hit_01" and so on.
// A bare "Folder/" literal is the builder's own prefix and names nothing.
std::vector<Use> soundUses(const std::string& text, const std::string& where) {
    std::vector<Use> uses;
    for (const auto& folder : soundFolders()) {
        const std::regex literal("\"" + folder + "/([A-Za-z0-9_%]*)\"");
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
            std::string rest = (*it)[1];
            if (rest.empty()) continue;
            if (rest.size() > 4 && rest.ends_with("%02d")) rest.resize(rest.size() - 4);
            uses.push_back({folder + "/" + rest, where});
        }
        std::string lower = folder;
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        const std::regex builder("\\b" + lower + "Sound\\s*\\(\\s*\"([A-Za-z0-9_]+)\"");
        for (std::sregex_iterator it(text.begin(), text.end(), builder), end; it != end; ++it)
            uses.push_back({folder + "/" + std::string((*it)[1]), where});
    }
    return uses;
}

std::vector<Use> allSourceUses() {
    std::vector<Use> uses;
    for (const auto& e : fs::recursive_directory_iterator(kSources)) {
        const auto ext = e.path().extension();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        auto found = soundUses(readText(e.path()), fs::relative(e.path(), kSources).string());
        uses.insert(uses.end(), found.begin(), found.end());
    }
    return uses;
}

// Checks one use; returns what is wrong, or nothing.
std::string problem(const Use& use) {
    if (!use.name.ends_with("_"))
        return resolves(use.name) ? "" : use.name + " (" + use.where + ") has no file";
    const auto slash = use.name.find('/');
    const std::string folder = use.name.substr(0, slash), base = use.name.substr(slash + 1);
    const auto set = kArcheryVariants.find(base);
    if (folder != "Archery" || set == kArcheryVariants.end())
        return use.name + " (" + use.where + ") is a numbered set this test does not know";
    for (int k = 1; k <= set->second; ++k)
        if (!resolves(numbered(folder, base, k)))
            return numbered(folder, base, k) + " (" + use.where + ") has no file";
    return "";
}

TEST(SoundNames, ScannerFindsLiteralsPatternsAndBuilderCalls) {
    const std::string code = R"(
        play(ctx, "Menus/select");
        std::snprintf(b, n, "Archery/cheer_%02d", k);
        archerySound("bow_draw_", k + 1);
        archerySound( "hit_" , 3);
        return std::string("Archery/") + base;
        say("archery.round");
    )";
    std::vector<std::string> names;
    for (const auto& u : soundUses(code, "x.cpp"))
        names.push_back(u.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Archery/bow_draw_", "Archery/cheer_",
                                               "Archery/hit_", "Menus/select"}));
}

TEST(SoundNames, CheckRejectsMissingFilesAndUnknownSets) {
    EXPECT_EQ(problem({"Menus/select", "x"}), "");
    EXPECT_EQ(problem({"Archery/miss_egg_", "x"}), "");
    EXPECT_NE(problem({"Menus/no_such_sound", "x"}), "");
    EXPECT_NE(problem({"Archery/no_such_set_", "x"}), "");
}

TEST(SoundNames, EveryNameTheSourcesUseHasAFile) {
    const auto uses = allSourceUses();
    // The menus and the game are in the sources; finding nothing means the
    // scan is broken, not that all is well.
    std::set<std::string> folders;
    for (const auto& u : uses)
        folders.insert(u.name.substr(0, u.name.find('/')));
    EXPECT_TRUE(folders.count("Menus")) << "no menu sound found in " << kSources;
    for (const auto& use : uses)
        EXPECT_EQ(problem(use), "");
}

TEST(SoundNames, EveryArcherySoundExists) {
    for (const auto& [base, count] : kArcheryVariants) {
        for (int k = 1; k <= count; ++k)
            EXPECT_TRUE(resolves(numbered("Archery", base, k))) << numbered("Archery", base, k);
        // One more would mean the set and the game's count disagree.
        EXPECT_FALSE(resolves(numbered("Archery", base, count + 1)))
            << numbered("Archery", base, count + 1);
    }
    for (const char* single : kArcherySingles)
        EXPECT_TRUE(resolves(std::string("Archery/") + single)) << single;
    for (const char* name : {"Menus/move_up", "Menus/move_down", "Menus/edge", "Menus/select",
                             "Menus/menu_music", "Casino/join", "Casino/leave", "Casino/message"})
        EXPECT_TRUE(resolves(name)) << name;
}

struct Decoded {
    SF_INFO info{};
    std::vector<short> samples; // interleaved
};

bool decode(const fs::path& p, Decoded& d) {
    SNDFILE* f = qbk::openSoundFile(p, SFM_READ, &d.info);
    if (!f) return false;
    d.samples.resize(static_cast<size_t>(d.info.frames * d.info.channels));
    const sf_count_t got = sf_readf_short(f, d.samples.data(), d.info.frames);
    sf_close(f);
    return got == d.info.frames;
}

std::vector<fs::path> soundFiles() {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(kSounds)) {
        const auto ext = e.path().extension();
        if (e.is_regular_file() && (ext == ".flac" || ext == ".wav")) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SoundFiles, EveryFileDecodesCleanly) {
    const auto files = soundFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& p : files) {
        SCOPED_TRACE(fs::relative(p, kSounds).string());
        Decoded d;
        ASSERT_TRUE(decode(p, d)) << sf_strerror(nullptr);
        // The engine's rate: no resampling on load, no surprise in length.
        EXPECT_EQ(d.info.samplerate, 48000);
        EXPECT_TRUE(d.info.channels == 1 || d.info.channels == 2) << d.info.channels;
        EXPECT_GT(d.info.frames, 48000 / 50); // at least 20 ms
        EXPECT_LT(d.info.frames, 48000 * 60); // at most a minute
        int peak = 0, run = 0, longestRun = 0;
        for (short s : d.samples) {
            const int a = std::abs(static_cast<int>(s));
            peak = std::max(peak, a);
            run = a >= 32767 ? run + 1 : 0;
            longestRun = std::max(longestRun, run);
        }
        EXPECT_EQ(longestRun, 0) << "samples at full scale: clipped";
        // Headroom below full scale, and audible at all.
        EXPECT_LE(peak, 30000) << 20.0 * std::log10(peak / 32768.0) << " dBFS";
        EXPECT_GE(peak, 3300) << 20.0 * std::log10(std::max(peak, 1) / 32768.0) << " dBFS";
    }
}

TEST(SoundFiles, PositionalTargetIsMono) {
    Decoded d;
    ASSERT_TRUE(decode(kSounds / "Archery/target.flac", d));
    EXPECT_EQ(d.info.channels, 1);
}

TEST(SoundFiles, LoopsJoinWithoutAClick) {
    for (const char* name : kLoops) {
        SCOPED_TRACE(name);
        Decoded d;
        ASSERT_TRUE(decode(kSounds / (std::string(name) + ".flac"), d));
        const int ch = d.info.channels;
        const size_t frames = static_cast<size_t>(d.info.frames);
        for (int c = 0; c < ch; ++c) {
            std::vector<int> steps;
            for (size_t i = 1; i < frames; ++i)
                steps.push_back(std::abs(d.samples[i * ch + c] - d.samples[(i - 1) * ch + c]));
            std::sort(steps.begin(), steps.end());
            const int usual = steps[steps.size() * 999 / 1000];
            const int seam = std::abs(d.samples[c] - d.samples[(frames - 1) * ch + c]);
            EXPECT_LE(seam, usual) << "channel " << c;
        }
    }
}

} // namespace
