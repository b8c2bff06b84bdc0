/*
 * Turns a file into a JSON object plus a state that tells the caller whether defaults apply and
 * whether the file may be written again. The text passes a bracket count before the recursive
 * parser sees it. Content that is no usable object is renamed aside; if that fails, or the file
 * could not be read, the path is handed to keepFromWrites() instead.
 */
#include "res/JsonFile.h"

#include "res/FileIo.h"
#include "res/Paths.h"

#include <cstdio>

namespace qbk {

// One pass without recursion, so hostile depth costs no stack here. With maxDepth 1, {"a":[1]}
// reaches depth 1 at the brace and fails at the bracket, which would be depth 2.
bool jsonDepthWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // The escaped character is skipped, so \" does not end the string and brackets after
            // it are still taken as text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets stop at zero; a negative depth would let later openers nest
            // past the limit unnoticed.
            --depth;
        }
    }
    return true;
}

nlohmann::json parseJson(std::string_view text, int maxDepth) {
    if (!jsonDepthWithin(text, maxDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

JsonFile loadJsonObject(const std::filesystem::path& file, std::size_t limit,
                        std::string_view area) {
    JsonFile out;
    const std::string name = file.filename().string();
    std::string text;
    ReadResult read = readFile(file, text, limit);
    // The defaults of JsonFile already say Missing with an empty object, and nothing is logged.
    if (read == ReadResult::Missing) return out;

    std::string why;
    if (read == ReadResult::Ok) {
        if (!jsonDepthWithin(text, kMaxJsonDepth)) {
            why = "nests too deeply";
        } else {
            nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
            if (doc.is_discarded())
                why = text.empty() ? "is empty" : "is not JSON";
            else if (!doc.is_object())
                why = "holds no JSON object";
            else {
                out.state = JsonFileState::Loaded;
                out.doc = std::move(doc);
                return out;
            }
        }
    } else if (read == ReadResult::NotPlainFile || read == ReadResult::TooLarge) {
        why = std::string(describe(read));
    } else {
        // Denied, a folder in its place, an I/O error: whatever is there
        // stays untouched, and so does everything it may hold.
        log(std::string(area) + ": " + name + " " + std::string(describe(read)) +
            ", left as it is and not saved this time");
        keepFromWrites(file);
        out.state = JsonFileState::Unreadable;
        return out;
    }

    // Files that are too large or not plain come here too, renamed without having been parsed.
    auto aside = file;
    aside += ".damaged";
    std::error_code renameError;
    std::filesystem::rename(file, aside, renameError);
    if (renameError) {
        log(std::string(area) + ": " + name + " " + why +
            ", and it cannot be kept aside: left as it is and not saved this time");
        // The damaged file is still the only copy, so a save of the defaults over it would lose
        // it.
        keepFromWrites(file);
        out.state = JsonFileState::Unreadable;
        return out;
    }
    log(std::string(area) + ": " + name + " " + why + ", kept as " + aside.filename().string());
    out.state = JsonFileState::Damaged;
    return out;
}

} // namespace qbk
