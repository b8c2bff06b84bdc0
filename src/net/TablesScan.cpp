/*
 * Reads a tables message by recursive descent, straight from the text into TableInfo values.
 * Scanner::run() checks the fixed opening, then calls table() for each list entry, which picks the
 * reader for a member's value by its key. They all move the one cursor p forward towards end and
 * never back, so a table that cannot be read ends the whole scan, and the tables read so far are
 * dropped.
 */
#include "net/TablesScan.h"

#include <array>
#include <cstdint>
#include <limits>

namespace qbk::net {
namespace {

// One pass over the text, giving up (nullopt) at the first thing it does not
// read exactly as the document reader would: escapes, fractions, exponents,
// repeated or unknown members, a value of an unexpected type. What it reads,
// it reads completely; whatever it gives up on is read the slow way.
class Scanner {
public:
    // Both pointers point into the caller's text, which must stay alive during the scan; the
    // strings in the result are copies.
    explicit Scanner(std::string_view text) : p(text.data()), end(text.data() + text.size()) {}

    std::optional<std::vector<TableInfo>> run() {
        std::vector<TableInfo> tables;
        if (!(take('{') && word("\"t\"") && take(':') && word("\"tables\"") && take(',') &&
              word("\"items\"") && take(':') && take('[')))
            return std::nullopt;
        // An empty list needs this test first, as the loop expects a table at once and after each
        // comma; so "[{},]" is given up on.
        if (!take(']')) {
            do {
                if (!table(tables.emplace_back())) return std::nullopt;
            } while (take(','));
            if (!take(']')) return std::nullopt;
        }
        if (!take('}')) return std::nullopt;
        // Only white space may follow the closing brace; other trailing text leaves the message to
        // the general reader.
        spaces();
        if (p != end) return std::nullopt;
        return tables;
    }

private:
    // These values index seen in table() and the names in memberOf(), so a new member needs its
    // name at the same position there and a case in the switch.
    enum Member { Id, Game, Host, Players, Max, Private, Playing, Saved, Round, Waiting, kMembers };

    void spaces() {
        while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }
    bool take(char c) {
        spaces();
        if (p == end || *p != c) return false;
        ++p;
        return true;
    }
    bool word(std::string_view w) {
        spaces();
        // The length is compared first, so the view never reaches past end.
        if (static_cast<std::size_t>(end - p) < w.size() || std::string_view(p, w.size()) != w)
            return false;
        p += w.size();
        return true;
    }

    // A string without escapes, its UTF-8 checked as the JSON reader checks it.
    bool string(std::string& out) {
        if (!take('"')) return false;
        const char* start = p;
        while (p != end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                // The bytes are copied as they stand, which is right because a backslash would
                // already have ended the scan.
                out.assign(start, p);
                ++p;
                return true;
            }
            if (c == '\\' || c < 0x20) return false;
            if (c < 0x80) {
                ++p;
                continue;
            }
            if (!utf8()) return false;
        }
        return false;
    }

    // One multi-byte UTF-8 sequence at p: no overlong forms, no surrogates,
    // nothing past U+10FFFF.
    bool utf8() {
        const auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
        const auto cont = [&](std::ptrdiff_t i) { return (b(i) & 0xC0) == 0x80; };
        const std::ptrdiff_t left = end - p;
        const unsigned c = b(0);
        // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so a lead
        // byte below C2 is refused.
        if (c >= 0xC2 && c <= 0xDF) {
            if (left < 2 || !cont(1)) return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (left < 3 || !cont(1) || !cont(2)) return false;
            // E0 80 80 would be an overlong form, and ED A0 80 is the surrogate U+D800.
            if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) return false;
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return false;
            // F4 90 80 80 would be U+110000, one past the last code point.
            if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) return false;
            p += 4;
        } else {
            return false;
        }
        return true;
    }

    // A plain integer within the 32-bit range: no fraction, exponent or
    // leading zero, at most nine digits.
    bool int32(std::int32_t& out) {
        spaces();
        bool negative = false;
        if (p != end && *p == '-') {
            negative = true;
            ++p;
        }
        const char* start = p;
        std::int64_t n = 0;
        // Stops after ten digits, which n holds without overflow; ten are then refused, even
        // 2147483647, which would fit.
        while (p != end && *p >= '0' && *p <= '9' && p - start < 10) {
            n = n * 10 + (*p - '0');
            ++p;
        }
        const std::ptrdiff_t digits = p - start;
        if (digits == 0 || digits > 9 || (digits > 1 && *start == '0')) return false;
        if (p != end && (*p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9')))
            return false;
        if (negative && n == 0) return false; // -0 is read as a float
        out = static_cast<std::int32_t>(negative ? -n : n);
        return true;
    }

    bool flag(bool& out) {
        if (word("true")) {
            out = true;
        } else if (word("false")) {
            out = false;
        } else {
            return false;
        }
        // "truex" is no literal.
        return p == end || !((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'));
    }

    bool strings(std::vector<std::string>& out) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            if (!string(out.emplace_back())) return false;
        } while (take(','));
        return take(']');
    }

    static int memberOf(std::string_view key) {
        static constexpr std::array<std::string_view, kMembers> names = {
            "id",      "game",    "host",  "players", "max",
            "private", "playing", "saved", "round",   "waiting"};
        for (int m = 0; m < kMembers; ++m)
            if (key == names[m]) return m;
        return -1;
    }

    bool table(TableInfo& t) {
        if (!take('{')) return false;
        // A table without members is accepted and keeps the defaults of TableInfo, as does each
        // member that is absent.
        if (take('}')) return true;
        std::array<bool, kMembers> seen{};
        std::string key;
        do {
            if (!string(key) || !take(':')) return false;
            const int m = memberOf(key);
            // A repeated member must stop here, since strings() appends and a second list would be
            // added to the first.
            if (m < 0 || seen[m]) return false;
            seen[m] = true;
            bool ok = false;
            switch (m) {
            case Id:
                ok = int32(t.id);
                break;
            case Game:
                ok = string(t.game);
                break;
            case Host:
                ok = string(t.host);
                break;
            case Players:
                ok = strings(t.players);
                break;
            case Max:
                ok = int32(t.max);
                break;
            case Private:
                ok = flag(t.isPrivate);
                break;
            case Playing:
                ok = flag(t.playing);
                break;
            case Saved:
                ok = flag(t.saved);
                break;
            case Round:
                ok = int32(t.round);
                break;
            case Waiting:
                ok = strings(t.waiting);
                break;
            }
            if (!ok) return false;
        } while (take(','));
        return take('}');
    }

    const char* p;
    const char* end;
};

} // namespace

std::optional<std::vector<TableInfo>> scanPlainTables(std::string_view text) {
    return Scanner(text).run();
}

} // namespace qbk::net
