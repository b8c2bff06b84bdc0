#pragma once
// The text rules of internet radio: station names in whatever encoding a
// server sends, playlists (M3U, PLS), ICY metadata and the addresses that may
// be shared with a table. Pure functions, any thread.

#include <string>
#include <string_view>
#include <vector>

namespace qbk {

// Well-formed UTF-8 unchanged; anything else read as Windows-1252.
std::string toUtf8(std::string_view text);
// A station name or song title as it may be said, logged and stored: UTF-8
// (as toUtf8), control characters dropped, runs of blanks one space, no
// blanks at the ends, at most `maxChars` characters.
std::string heardText(std::string_view text, std::size_t maxChars = 200);
// Without spaces, tabs, CR and LF at both ends.
std::string trimText(std::string_view text);
std::string asciiLower(std::string_view text);

// The host of an address ("radio.example.org" of "http://radio.example.org:8000/live"),
// or the whole text when it has no "://".
std::string stationFromAddress(std::string_view address);

// Starts with "http://" or "https://", ignoring case and surrounding blanks.
bool isHttpAddress(std::string_view address);

// The address with a password it carries (user:password@) masked, for logs.
std::string addressForLog(std::string_view address);

// An address that every member of a table may be asked to fetch: HTTP(S), at
// most 1000 bytes, and no local name or private, loopback, link-local,
// shared or multicast IPv4 literal. The name itself is not resolved here.
bool isShareableAddress(std::string_view address);
// The host part isShareableAddress judges ("" when there is none).
std::string shareableHost(std::string_view address);

// `address` made absolute against the playlist address `base`.
std::string absoluteAddress(std::string_view address, std::string_view base);
// The entries of an M3U or PLS body in order, at most `limit`, each absolute
// against `base`.
std::vector<std::string> playlistAddresses(std::string_view body, std::string_view base,
                                           std::size_t limit);
// The first entry of an M3U or PLS body, absolute against `base`; "" when none.
std::string firstPlaylistAddress(std::string_view body, std::string_view base);
// The response is a playlist rather than audio (status below 400).
bool isPlaylistResponse(std::string_view contentType, std::string_view address);

// The StreamTitle of one ICY metadata block; "" when it has none.
std::string icyTitle(std::string_view block);

} // namespace qbk
