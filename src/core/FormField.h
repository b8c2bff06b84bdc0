#pragma once
// One field of a form that the desktop shell shows as a dialog and hands back
// edited (Context::showForm).

#include <cstdint>
#include <string>
#include <vector>

namespace qbk {

struct FormField {
    enum Kind : std::int32_t { Text = 0, Password = 1, CheckBox = 2, Choice = 3 };

    std::string label;                // already a language text
    std::int32_t kind = Text;         // a Kind
    std::string value;                // text and password: prefilled, then the user's input
    bool ticked = false;              // check box state
    std::vector<std::string> options; // entries of a choice
    std::int32_t selected = 0;        // chosen entry of a choice

    bool operator==(const FormField&) const = default;
};

} // namespace qbk
