/*
 * Reads a JSON catalogue of message types once per program and uses it in two directions: to list
 * what in a message departs from its type's description, and to build a sample message from that
 * description. Both walk the description recursively: an object names the allowed members, an
 * array gives the kind of its elements in its first entry, and a string names a scalar kind or,
 * after "@", a set of permitted strings.
 */
#pragma once
// The wire catalogue (tests/net/wire_messages.json) that the game server's
// tests hold its messages to: reading it, checking a message against it and
// building a message that carries every member a type may have.

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace qbk::test {

inline const nlohmann::json& wireCatalogue() {
    static const nlohmann::json catalogue = [] {
        std::ifstream in(std::string(QBK_SOURCE_DIR) + "/tests/net/wire_messages.json");
        // With exceptions turned off, a file that is absent or malformed yields a discarded JSON
        // value here instead of throwing.
        return nlohmann::json::parse(in, nullptr, false);
    }();
    return catalogue;
}

inline std::vector<std::string> wireSet(const std::string& name) {
    return wireCatalogue()["sets"].value(name, std::vector<std::string>{});
}

// Appends to `out` and keeps going, so one call reports several faults, with `where` growing into
// the path. For kind {"names": ["string"]} and value {"names": ["a", 3]} under "x", it adds
// "x.names[1] = 3 is not string". Members that are absent are not reported, and an empty array
// fits.
inline void wireProblems(const nlohmann::json& value, const nlohmann::json& kind,
                         const std::string& where, std::vector<std::string>& out) {
    if (kind.is_array()) {
        if (!value.is_array()) return out.push_back(where + " is not an array");
        for (std::size_t i = 0; i < value.size(); ++i)
            wireProblems(value[i], kind[0], where + "[" + std::to_string(i) + "]", out);
        return;
    }
    if (kind.is_object()) {
        if (!value.is_object()) return out.push_back(where + " is not an object");
        for (const auto& [key, member] : value.items()) {
            if (!kind.contains(key))
                out.push_back(where + "." + key + " is not in the catalogue");
            else
                wireProblems(member, kind[key], where + "." + key, out);
        }
        return;
    }
    const std::string k = kind.get<std::string>();
    bool ok = false;
    if (k.starts_with("@")) {
        auto set = wireSet(k.substr(1));
        // The string test must come first, because get<std::string>() throws on any other type.
        ok = value.is_string() &&
             std::find(set.begin(), set.end(), value.get<std::string>()) != set.end();
    } else if (k == "string") {
        ok = value.is_string();
    } else if (k == "integer") {
        ok = value.is_number_integer();
    } else if (k == "number") {
        ok = value.is_number();
    } else if (k == "boolean") {
        ok = value.is_boolean();
    }
    if (!ok) out.push_back(where + " = " + value.dump() + " is not " + k);
}

// What in `message` does not fit the catalogue of `side` ("client", "server").
inline std::vector<std::string> wireProblems(const nlohmann::json& message,
                                             const std::string& side) {
    std::vector<std::string> out;
    if (!message.is_object() || !message.contains("t") || !message["t"].is_string())
        return {message.dump() + " has no type"};
    const std::string type = message["t"];
    const auto& types = wireCatalogue()[side];
    if (!types.contains(type)) return {"type " + type + " is not in the catalogue"};
    // The type tag is taken off a copy, since it would otherwise be checked as a member of the
    // type.
    nlohmann::json rest = message;
    rest.erase("t");
    wireProblems(rest, types[type], type, out);
    return out;
}

// A value of `kind` with every member and one element in every array.
inline nlohmann::json wireSample(const nlohmann::json& kind) {
    if (kind.is_array()) return nlohmann::json::array({wireSample(kind[0])});
    if (kind.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : kind.items())
            out[key] = wireSample(member);
        return out;
    }
    const std::string k = kind.get<std::string>();
    if (k.starts_with("@")) return wireSet(k.substr(1)).front();
    if (k == "integer") return 2;
    // A fraction, so the sample would not pass as an "integer".
    if (k == "number") return 1.5;
    if (k == "boolean") return true;
    return "Ann";
}

} // namespace qbk::test
