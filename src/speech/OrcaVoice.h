#pragma once
// The voice the user gave Orca, read from Orca's settings in the user's home,
// so that the lines we speak ourselves while Orca runs sound like Orca's, and
// so that the queue can tell how long Orca takes to say a line it cannot time.

#include <filesystem>
#include <optional>
#include <string>

namespace qbk {

struct OrcaVoice {
    // speech-dispatcher's scale, -100..100 (0 is the server's normal).
    int rate = 0;
    int pitch = 0;
    std::string synthesisVoice; // empty: the server's default

    bool operator==(const OrcaVoice&) const = default;
};

// What Orca speaks with when its settings say nothing.
OrcaVoice orcaDefaultVoice();

// The settings file: $XDG_DATA_HOME/orca/user-settings.conf, else
// $HOME/.local/share/orca/user-settings.conf. Empty when neither is known.
std::filesystem::path orcaSettingsPath(const char* xdgDataHome, const char* home);

// The default voice of the starting profile, as Orca hands it to
// speech-dispatcher (its rate 0..99 and pitch 0..9 mapped the way Orca maps
// them). Nothing when the text is not Orca's settings; missing values keep
// Orca's defaults.
std::optional<OrcaVoice> parseOrcaVoice(const std::string& json);
std::optional<OrcaVoice> readOrcaVoice(const std::filesystem::path& path);

// UTF-8 bytes per second a speech-dispatcher voice says at `rate`: 18 at the
// normal rate, following espeak-ng's words per minute (80 slowest, 170
// normal, 449 fastest).
double bytesPerSecondAt(int rate);

} // namespace qbk
