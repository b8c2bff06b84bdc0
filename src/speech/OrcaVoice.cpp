/*
 * Turns Orca's JSON settings into a rate and pitch on a -100..100 scale plus a voice name.
 * readOrcaVoice loads the whole file and hands its text to parseOrcaVoice, which looks keys up
 * through member and setting, so a missing or wrongly typed value leaves its default in place
 * instead of failing the parse. bytesPerSecondAt takes a rate on that same output scale, not
 * Orca's own 0..99.
 */
#include "speech/OrcaVoice.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace qbk {

namespace {

using nlohmann::json;

// The result points into `object`, so it lives only as long as the parsed document. Null for a
// non-object lets lookups be chained without a type check before each.
const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Orca lets the profile override the general section, key by key.
const json* setting(const json& general, const json* profile, const char* name) {
    // The profile's value replaces the general one whole; nothing is merged below this key. A
    // profile whose "voices" holds only a rate therefore gets the default pitch, not the general
    // section's.
    if (profile)
        if (const json* v = member(*profile, name)) return v;
    return member(general, name);
}

} // namespace

std::filesystem::path orcaSettingsPath(const char* xdgDataHome, const char* home) {
    std::filesystem::path base;
    // A variable that is set but empty counts as unset.
    if (xdgDataHome && *xdgDataHome)
        base = xdgDataHome;
    else if (home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        return {};
    return base / "orca" / "user-settings.conf";
}

OrcaVoice orcaDefaultVoice() {
    // Dereferencing is sound because an object under "general" is all the parser demands. The
    // result is rate 2 (2 * 50 - 98) and pitch 10 (20 * 5 - 90).
    return *parseOrcaVoice(R"({"general": {}})");
}

std::optional<OrcaVoice> parseOrcaVoice(const std::string& text) {
    // With exceptions turned off, malformed text comes back as a discarded value, tested next.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const json* general = member(doc, "general");
    if (!general || !general->is_object()) return std::nullopt;
    std::string profileName = "default";
    // The second element of the pair is the key looked up under "profiles"; an entry of another
    // shape leaves "default".
    if (const json* starting = member(*general, "startingProfile");
        starting && starting->is_array() && starting->size() == 2 && (*starting)[1].is_string())
        profileName = (*starting)[1].get<std::string>();
    const json* profiles = member(doc, "profiles");
    const json* profile = profiles ? member(*profiles, profileName.c_str()) : nullptr;

    OrcaVoice voice;
    // Orca's own defaults: rate 50, pitch 5, as speechdispatcherfactory sends them.
    double rate = 50.0;
    double pitch = 5.0;
    const json* voices = setting(*general, profile, "voices");
    const json* standard = voices ? member(*voices, "default") : nullptr;
    if (standard && standard->is_object()) {
        if (const json* r = member(*standard, "rate"); r && r->is_number()) rate = r->get<double>();
        if (const json* p = member(*standard, "average-pitch"); p && p->is_number())
            pitch = p->get<double>();
        if (const json* family = member(*standard, "family"); family && family->is_object())
            if (const json* n = member(*family, "name"); n && n->is_string())
                voice.synthesisVoice = n->get<std::string>();
    }
    // clamp lets NaN through, and casting that to int is undefined.
    if (!std::isfinite(rate)) rate = 50.0;
    if (!std::isfinite(pitch)) pitch = 5.0;
    // Rate 0 gives -98 and 99 gives 100; pitch 0 gives -90 and 9 gives 90. Fractions are cut
    // toward zero.
    voice.rate = static_cast<int>(2.0 * std::clamp(rate, 0.0, 99.0) - 98.0);
    voice.pitch = static_cast<int>(20.0 * std::clamp(pitch, 0.0, 9.0) - 90.0);
    return voice;
}

std::optional<OrcaVoice> readOrcaVoice(const std::filesystem::path& path) {
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file yields an empty string, which the parser rejects.
    text << in.rdbuf();
    return parseOrcaVoice(text.str());
}

double bytesPerSecondAt(int rate) {
    const double r = std::clamp(rate, -100, 100);
    // Two straight lines meet at 170 for rate 0. Rate -100 gives 80 words, about 8.5 bytes per
    // second, and 100 gives 449, about 47.5, so the result stays above zero.
    const double wpm =
        r < 0 ? 170.0 + (170.0 - 80.0) * r / 100.0 : 170.0 + (449.0 - 170.0) * r / 100.0;
    return 18.0 * wpm / 170.0;
}

} // namespace qbk
