/*
 * Reads typed members out of a JSON object and makes message text fit for the log. In the readers
 * a missing member gives the fallback or an empty result, while one of the wrong type mostly
 * throws MessageError naming the key; the static ...Of forms do the same for a value already
 * looked up. The log half does not parse the whole message: it steps over the raw text member by
 * member, so broken or cut-off messages can be excerpted too.
 */
#include "net/MessageFields.h"

#include <array>
#include <cmath>
#include <limits>

namespace qbk::net {

using json = nlohmann::json;

const json* Fields::member(const char* key) const {
    auto it = object_.find(key);
    // The pointer leads into the object itself and is good only as long as that stays unchanged.
    return it == object_.end() ? nullptr : &*it;
}

std::string Fields::text(const char* key, std::string_view fallback) const {
    return textOf(member(key), key, fallback);
}

std::string Fields::textOf(const json* value, const char* key, std::string_view fallback) {
    if (!value) return std::string(fallback);
    // An explicit null is a present member, so it throws here instead of giving the fallback.
    if (!value->is_string()) throw MessageError(quoted(key) + " is not a string");
    return value->get_ref<const std::string&>();
}

bool Fields::flag(const char* key, bool fallback) const {
    return flagOf(member(key), key, fallback);
}

bool Fields::flagOf(const json* value, const char* key, bool fallback) {
    if (!value) return fallback;
    if (!value->is_boolean()) throw MessageError(quoted(key) + " is not a boolean");
    return value->get<bool>();
}

std::int64_t Fields::int64(const char* key, std::int64_t fallback) const {
    return int64Of(member(key), key, fallback);
}

std::int64_t Fields::int64Of(const json* value, const char* key, std::int64_t fallback) {
    if (!value) return fallback;
    // Tested first because is_number_integer is true for unsigned values too, and one above 2^63 -
    // 1 would wrap to a negative number there.
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw MessageError(quoted(key) + " is out of range");
        return std::int64_t(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        double d = value->get<double>();
        // A whole number written as a float is accepted: 5.0 gives 5, 5.5 throws.
        if (std::trunc(d) != d) throw MessageError(quoted(key) + " is not an integer");
        // 2^63 is exact as a double; the range is [-2^63, 2^63).
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            throw MessageError(quoted(key) + " is out of range");
        return std::int64_t(d);
    }
    throw MessageError(quoted(key) + " is not an integer");
}

std::int32_t Fields::int32(const char* key, std::int32_t fallback) const {
    return int32Of(member(key), key, fallback);
}

std::int32_t Fields::int32Of(const json* value, const char* key, std::int32_t fallback) {
    // Reading in 64 bits first lets the range be checked before narrowing: 2147483648 throws
    // instead of turning negative.
    std::int64_t n = int64Of(value, key, fallback);
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
        throw MessageError(quoted(key) + " is out of range");
    return std::int32_t(n);
}

std::uint64_t Fields::uint64(const char* key, std::uint64_t fallback) const {
    const json* value = member(key);
    if (!value) return fallback;
    // Taken directly, since values from 2^63 up do not fit the signed path below.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() || value->is_number_float()) {
        // Negative integers and floats share int64's checks: 7.0 gives 7, while -1 passes there
        // and is refused on the next line.
        std::int64_t n = int64(key);
        if (n < 0) throw MessageError(quoted(key) + " is out of range");
        return std::uint64_t(n);
    }
    throw MessageError(quoted(key) + " is not an integer");
}

double Fields::real(const char* key, double fallback) const {
    const json* value = member(key);
    if (!value) return fallback;
    if (!value->is_number()) throw MessageError(quoted(key) + " is not a number");
    return value->get<double>();
}

std::vector<std::string> Fields::strings(const char* key) const {
    return stringsOf(member(key), key);
}

std::vector<std::string> Fields::stringsOf(const json* array, const char* key) {
    std::vector<std::string> out;
    if (!array) return out;
    if (!array->is_array()) throw MessageError(quoted(key) + " is not an array");
    out.reserve(array->size());
    // Elements that are not strings are dropped without an error, so the result can be shorter
    // than the array.
    for (const auto& element : *array)
        if (element.is_string()) out.push_back(element.get_ref<const std::string&>());
    return out;
}

const json* Fields::object(const char* key) const {
    const json* value = member(key);
    // Unlike the other readers this does not throw on a wrong type; the caller gets null, as for a
    // missing member.
    return value && value->is_object() ? value : nullptr;
}

std::size_t Fields::count(const char* key) const {
    const json* array = member(key);
    if (!array) return 0;
    if (!array->is_array()) throw MessageError(quoted(key) + " is not an array");
    return array->size();
}

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Index just past the string that starts at `i` (a '"').
std::size_t skipString(std::string_view s, std::size_t i) {
    for (++i; i < s.size(); ++i) {
        // Steps over the escaped character, so that the \" inside "a\"b" does not end the string.
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    // An unclosed string runs to the end of the text.
    return s.size();
}

// Index just past the JSON value that starts at `i`. Iterative, so that a
// deeply nested value costs no stack.
std::size_t skipValue(std::string_view s, std::size_t i) {
    if (i >= s.size()) return s.size();
    if (s[i] == '"') return skipString(s, i);
    if (s[i] != '{' && s[i] != '[') {
        // A number, true, false or null ends at the next separator, closing bracket or space.
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !isSpace(s[i]))
            ++i;
        return i;
    }
    std::size_t depth = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            // Strings are jumped over whole, so brackets inside them do not count.
            i = skipString(s, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        // The opening bracket made the depth 1, so 0 is reached at its own close: in [1,[2]] the
        // first ] leaves 1 and the second ends the value. The two kinds of bracket are not told
        // apart.
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return s.size();
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return i;
}

// Keys compared decoded, so that "\u0074oken" is caught as well.
bool isSecretKey(std::string_view rawKey) {
    // The false asks for a discarded value instead of an exception when the key does not parse.
    json key = json::parse(rawKey, nullptr, false);
    if (!key.is_string()) return true; // cannot tell: leave it out
    const auto& name = key.get_ref<const std::string&>();
    return name == "token" || name == "recovery";
}

void replaceControls(std::string& text) {
    // The cast matters where char is signed: the bytes of UTF-8 characters would be negative and
    // be blanked as well.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
}

} // namespace

std::string logExcerpt(std::string_view text, std::size_t limit) {
    // The members are copied as written, the secrets' skipped; the spacing
    // between members is not kept.
    std::size_t i = text.find('{');
    if (i == std::string_view::npos) return {};
    std::string out = "{";
    bool first = true;
    i = skipSpace(text, i + 1);
    // Stops at the closing brace, at anything that is not a quoted key, or once the excerpt is
    // over the limit. For example {"a": 1, "token":"x", "b":2} becomes {"a": 1,"b":2}.
    while (i < text.size() && text[i] == '"' && out.size() <= limit) {
        std::size_t keyEnd = skipString(text, i);
        std::size_t valueStart = skipSpace(text, keyEnd);
        if (valueStart < text.size() && text[valueStart] == ':')
            valueStart = skipSpace(text, valueStart + 1);
        std::size_t valueEnd = skipValue(text, valueStart);
        if (!isSecretKey(text.substr(i, keyEnd - i))) {
            if (!first) out += ',';
            // Copies from the key's opening quote to the end of the value, the colon and the
            // spacing around it included.
            out.append(text.substr(i, valueEnd - i));
            first = false;
        }
        i = skipSpace(text, valueEnd);
        if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
    }
    // At exactly the limit the brace makes the text one byte too long, and the cut below takes it
    // off again.
    if (out.size() <= limit) out += '}';
    if (out.size() > limit) {
        std::size_t cut = limit;
        // Moves back off UTF-8 continuation bytes so that no character is split: with a two-byte
        // letter at bytes 5 and 6 and a limit of 6, the cut moves to 5 and the letter is dropped
        // whole.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    replaceControls(out);
    return out;
}

std::string logSafe(std::string_view text) {
    std::string out(text);
    // Line breaks become spaces, so the text stays on one line of the log.
    replaceControls(out);
    return out;
}

} // namespace qbk::net
