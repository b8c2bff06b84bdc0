/*
 * Loads "key = value" language files and answers text lookups from two tables: the wanted language
 * first, then English, then the key itself. load() fills both tables and has to run before lookups
 * can give more than keys. Each file is checked as a whole and parsed into a table of its own
 * before anything reaches the caller's map, so a rejected file changes nothing. format() builds on
 * the same lookup to fill placeholders and pick plural forms.
 */
#include "res/Lang.h"

#include "res/FileIo.h"
#include "res/Paths.h"
#include "res/Utf8.h"

#include <algorithm>
#include <system_error>

namespace qbk {
namespace {

// Twenty times the biggest language file we ship.
constexpr std::size_t kMaxLanguageBytes = 1u << 20;

// Why text cannot be a language file, or empty when it can.
std::string_view unusable(std::string_view text) {
    // Zero bytes are valid UTF-8, so they need their own test ahead of the decoder. A length of 0
    // marks a bad sequence and must end the loop, as i would no longer advance.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\0') return "holds binary data";
        Utf8Char c = decodeUtf8(text, i);
        if (c.length == 0) return "is not UTF-8 text";
        i += c.length;
    }
    return {};
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// The result points into args and is good only as long as that vector is unchanged.
const TextArg* findArg(const std::vector<TextArg>& args, std::string_view name) {
    // The last arg of a name wins.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

} // namespace

// A section name is put before the keys that follow it: "[menu]" and then "open = Open file"
// stores "Open file" under "menu.open". An empty "[]" returns to bare keys. Lines without "=" or
// without a name are skipped, an empty value is kept, and a repeated key takes its last value.
void parseLanguageText(std::string_view text, LangMap& out) {
    std::string section;
    std::string key;
    bool firstLine = true;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (firstLine) {
            firstLine = false;
            // The byte order mark goes before trimming, which does not count it as blank; left in
            // place it would become part of the first key or hide a section header.
            if (line.size() > 2 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        }
        // This also drops the carriage return of files with Windows line ends.
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        // Only the first "=" splits the line, so "a = b=c" gives the value "b=c".
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto name = trim(line.substr(0, eq));
        if (name.empty()) continue;
        key.clear();
        if (!section.empty()) {
            key += section;
            key += '.';
        }
        key += name;
        auto value = trim(line.substr(eq + 1));
        out.insert_or_assign(key, std::string(value));
    }
}

bool parseLanguageFile(const std::filesystem::path& file, LangMap& out) {
    std::string text;
    ReadResult read = readFile(file, text, kMaxLanguageBytes);
    std::string why;
    if (read != ReadResult::Ok)
        why = describe(read);
    else
        why = unusable(text);
    if (why.empty()) {
        LangMap parsed;
        parseLanguageText(text, parsed);
        // Still a language file, but every text will come from English or
        // show as its key: worth a line in the log.
        if (parsed.empty()) log("lang: " + file.string() + " holds no texts");
        // Merges over what the caller already has: equal keys are replaced, others stay. Map keys
        // are const, so only the values can be moved.
        for (auto& [key, value] : parsed)
            out.insert_or_assign(key, std::move(value));
        return true;
    }
    // A missing translation is expected; anything else would leave the
    // program speaking keys with nobody knowing why.
    if (read != ReadResult::Missing) log("lang: " + file.string() + " " + why + ", not used");
    return false;
}

// Keeps a code to one plain name before load() builds a path from it: "pt-BR" passes, "../x" fails
// on its leading dot and "a/b" on the slash.
bool isLanguageCode(std::string_view code) {
    return !code.empty() && code.front() != '.' && code.find('/') == std::string_view::npos &&
           code.find('\0') == std::string_view::npos;
}

Lang::Lang() : folder_(programFolder() / "Lang") {}

Lang::Lang(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool Lang::load(std::string_view wanted) {
    // Remembered even when loading fails, so loadIfChanged() does not read the files again for the
    // same missing language on each call.
    requested = std::string(wanted);
    english.clear();
    entries.clear();
    // The result is ignored: without English, lookups that find no translation fall back to the
    // key.
    parseLanguageFile(folder_ / "en.txt", english);
    bool ok = true;
    if (wanted != "en") {
        // A code that cannot name a file in the folder is treated as absent.
        ok = isLanguageCode(wanted) &&
             parseLanguageFile(folder_ / (std::string(wanted) + ".txt"), entries);
        if (!ok) entries.clear();
    }
    code = ok ? std::string(wanted) : std::string("en");
    // The name is looked up in this one table and not through find(), since a translation that
    // lacks "language.name" would otherwise be listed under the English file's name. It shows its
    // code instead.
    const LangMap& table = code == "en" ? english : entries;
    auto name = table.find("language.name");
    info = {code, name != table.end() ? name->second : code};
    return ok;
}

bool Lang::loadIfChanged(std::string_view wanted) {
    if (wanted == requested) return false;
    load(wanted);
    return true;
}

// The pointer leads into one of the two tables, so it must not be kept across a load(), which
// clears them.
const std::string* Lang::find(std::string_view key) const {
    if (auto it = entries.find(key); it != entries.end()) return &it->second;
    if (auto it = english.find(key); it != english.end()) return &it->second;
    return nullptr;
}

std::string Lang::get(std::string_view key) const {
    const std::string* text = find(key);
    return text ? *text : std::string(key);
}

// Goes through find(), so a translation without its own "language.plural" follows the rule in the
// English file, if there is one.
bool Lang::frenchPlural() const {
    const std::string* rule = find("language.plural");
    return rule && *rule == "fr";
}

// "{n}" inserts an argument and "{n:one|many}" picks a form without printing the number. With n =
// 1, "{n} {n:file|files}" gives "1 file"; with n = 0 it gives "0 files", or "0 file" under the
// French rule. Inserted text is not scanned again, so braces inside an argument stay as they are.
std::string Lang::format(std::string_view key, const std::vector<TextArg>& args) const {
    const std::string* found = find(key);
    std::string_view text = found ? std::string_view(*found) : key;
    std::string out;
    out.reserve(text.size() + 16);
    int french = -1; // looked up on the first plural placeholder only
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto open = text.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        auto close = text.find('}', open + 1);
        // A brace that is never closed is no placeholder; the rest of the text is copied
        // unchanged.
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        std::string_view inner = text.substr(open + 1, close - open - 1);
        auto colon = inner.find(':');
        std::string_view name = inner.substr(0, colon);
        const TextArg* arg = findArg(args, name);
        if (!arg) {
            // An unknown name stays visible with its braces, so the mistake shows in the output.
            out.append(text.substr(open, close - open + 1));
        } else if (colon == std::string_view::npos) {
            out.append(arg->text);
        } else {
            std::string_view forms = inner.substr(colon + 1);
            auto bar = forms.find('|');
            std::string_view singular = forms.substr(0, bar);
            // Without a bar both forms are the same text.
            std::string_view plural = bar == std::string_view::npos ? forms : forms.substr(bar + 1);
            // An argument that is not a number takes the plural form.
            bool one = false;
            if (arg->isNumber) {
                if (french < 0) french = frenchPlural() ? 1 : 0;
                one = arg->number == 1 || arg->number == -1 || (french == 1 && arg->number == 0);
            }
            out.append(one ? singular : plural);
        }
        pos = close + 1;
    }
    return out;
}

// Parses each candidate in full, so a listed language is one whose file could be read and decoded.
// A folder that cannot be opened gives an empty list.
std::vector<LanguageInfo> Lang::available() const {
    std::vector<LanguageInfo> list;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        if (path.extension() != ".txt") continue;
        std::string code = path.stem().string();
        if (!isLanguageCode(code)) continue;
        LangMap table;
        if (!parseLanguageFile(path, table)) continue;
        auto name = table.find("language.name");
        list.push_back({code, name != table.end() ? name->second : code});
    }
    // Directory order is unspecified; sorting by code keeps the list stable between calls.
    std::sort(list.begin(), list.end(),
              [](const LanguageInfo& a, const LanguageInfo& b) { return a.code < b.code; });
    return list;
}

std::string chooseLanguage(std::string_view setting) {
    return setting.empty() ? systemLanguage() : std::string(setting);
}

} // namespace qbk
