#pragma once
// Reading the members of one server message. Every member has a default
// that a missing member takes; a member of another JSON type throws
// MessageError, which abandons the message. Internal to the online client.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qbk::net {

class MessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Numbers: a JSON integer, or a floating-point number with an integral
// value ("3.0" from servers that write every number as a double), within the
// range of the field; anything else is the wrong type.
class Fields {
public:
    explicit Fields(const nlohmann::json& object) : object_(object) {}

    bool has(const char* key) const { return object_.contains(key); }
    std::string text(const char* key, std::string_view fallback = {}) const;
    bool flag(const char* key, bool fallback = false) const;
    std::int64_t int64(const char* key, std::int64_t fallback = 0) const;
    std::int32_t int32(const char* key, std::int32_t fallback = 0) const;
    std::uint64_t uint64(const char* key, std::uint64_t fallback = 0) const;
    double real(const char* key, double fallback = 0.0) const;
    // The string elements of an array member, others skipped; [] when missing.
    std::vector<std::string> strings(const char* key) const;
    // The member when it is an object, else null (for optional sub-objects).
    const nlohmann::json* object(const char* key) const;

    // Calls `each(Fields)` for every element of an array of objects; an
    // element that is not an object throws.
    template <class Each> void objects(const char* key, Each&& each) const {
        const nlohmann::json* array = member(key);
        if (!array) return;
        if (!array->is_array()) throw MessageError(quoted(key) + " is not an array");
        for (const auto& element : *array) {
            if (!element.is_object())
                throw MessageError("an element of " + quoted(key) + " is not an object");
            each(Fields(element));
        }
    }
    // Number of elements of an array member; 0 when missing, throws when not an array.
    std::size_t count(const char* key) const;

    // The same rules for a value found without a document (null: missing),
    // as a reader of one large message finds it.
    static std::string textOf(const nlohmann::json* value, const char* key,
                              std::string_view fallback = {});
    static bool flagOf(const nlohmann::json* value, const char* key, bool fallback = false);
    static std::int64_t int64Of(const nlohmann::json* value, const char* key,
                                std::int64_t fallback = 0);
    static std::int32_t int32Of(const nlohmann::json* value, const char* key,
                                std::int32_t fallback = 0);
    static std::vector<std::string> stringsOf(const nlohmann::json* value, const char* key);

private:
    const nlohmann::json* member(const char* key) const;
    static std::string quoted(const char* key) { return std::string("\"") + key + '"'; }

    const nlohmann::json& object_;
};

// At most the first `limit` bytes of a server message for the debug log,
// without the values of the secrets it may carry at its top level ("token",
// "recovery"), however they are spelt or spaced; control characters become
// spaces and a cut never splits a UTF-8 sequence. `text` must be a JSON object.
std::string logExcerpt(std::string_view text, std::size_t limit = 200);

// A text from the server for a log line: control characters become spaces.
std::string logSafe(std::string_view text);

} // namespace qbk::net
