/*
 * Speaks edits and caret moves in the text fields of one container by comparing snapshots of their
 * text. The constructor takes a first snapshot of each field found. A text event then compares the
 * new text with the stored one through typedEcho, and a caret key reads the character at the new
 * position through caretEcho. Key events arrive first and set a shared flag, which lets the text
 * handler tell the user's edits from the program's. Both handlers are bound for good, so each
 * checks a weak pointer before it touches the object.
 */
#include "shell/views/TypingEcho.h"

#include "res/Lang.h"

#include <wx/textctrl.h>
#include <wx/window.h>

#include <algorithm>

namespace qbk {
namespace {

std::string utf8(const std::u32string& text) {
    wxString out;
    for (char32_t c : text)
        out += wxUniChar(static_cast<wxUint32>(c));
    return out.utf8_string();
}

std::string said(const std::u32string& text, const EchoWords& words) {
    return text == U" " ? words.space : utf8(text);
}

std::u32string textOf(const wxTextCtrl& field) {
    const wxString value = field.GetValue();
    std::u32string out;
    out.reserve(value.length());
    for (wxUniChar c : value)
        out.push_back(static_cast<char32_t>(c.GetValue()));
    return out;
}

// Takes null as well, so the result of a failed cast can be passed straight in.
bool echoed(const wxTextCtrl* field) {
    return field && !field->HasFlag(wxTE_PASSWORD);
}

void collectFields(wxWindow& window, std::vector<wxTextCtrl*>& out) {
    for (wxWindow* child : window.GetChildren()) {
        if (auto* field = dynamic_cast<wxTextCtrl*>(child)) out.push_back(field);
        collectFields(*child, out);
    }
}

} // namespace

// Strips the common start and the common end; what is left in the middle is the change. From "cat"
// to "cart" the head is 2 and the tail 1, so "r" is said. When text is replaced, only the new part
// is said: "cat" to "cot" gives "o".
std::string typedEcho(const std::u32string& before, const std::u32string& after,
                      const EchoWords& words) {
    std::size_t head = 0;
    const std::size_t shorter = std::min(before.size(), after.size());
    while (head < shorter && before[head] == after[head])
        ++head;
    std::size_t tail = 0;
    // The tail may not overlap the head. From "aa" to "a" the head is 1 and no tail is allowed,
    // which leaves one "a" as taken out; without the limit both would count the same letter and
    // the lengths below would wrap.
    while (tail < shorter - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const std::u32string in = after.substr(head, after.size() - head - tail);
    if (!in.empty()) return said(in, words);
    return said(before.substr(head, before.size() - head - tail), words);
}

std::string caretEcho(const std::u32string& text, long caret, const EchoWords& words) {
    if (caret < 0 || static_cast<std::size_t>(caret) >= text.size()) return words.blank;
    return said(text.substr(static_cast<std::size_t>(caret), 1), words);
}

TypingEcho::TypingEcho(wxWindow& container, const Lang& lang_, Say say_)
    : lang(lang_), say(std::move(say_)) {
    std::vector<wxTextCtrl*> fields;
    collectFields(container, fields);
    for (wxTextCtrl* field : fields)
        knownText(*field);
    container.Bind(wxEVT_TEXT, [this, alive = std::weak_ptr<bool>(alive)](wxCommandEvent& event) {
        event.Skip();
        if (alive.expired()) return;
        auto* field = dynamic_cast<wxTextCtrl*>(event.GetEventObject());
        if (!echoed(field)) return;
        std::u32string& before = knownText(*field);
        std::u32string after = textOf(*field);
        // Only what a key of the user did is said, in the field being typed
        // in: not a field the program fills or empties (a sent line).
        const bool own = keyed && wxWindow::FindFocus() == field;
        // Runs for program changes too, because the snapshot must follow every change or the next
        // typed letter would be said along with the program's text.
        const std::string text = typedEcho(before, after, words());
        before = std::move(after);
        if (own && !text.empty()) say(text);
    });
    container.Bind(wxEVT_CHAR_HOOK, [this, &container,
                                     alive = std::weak_ptr<bool>(alive)](wxKeyEvent& event) {
        event.Skip();
        if (alive.expired()) return;
        const int code = event.GetKeyCode();
        // The toolkit edits the text within the key's own handling; Enter,
        // Escape and Tab edit nothing but may make the program empty a field.
        if (code != WXK_RETURN && code != WXK_NUMPAD_ENTER && code != WXK_ESCAPE &&
            code != WXK_TAB) {
            keyed = true;
            // The flag is cleared from the event queue, after the current key has been handled, so
            // the text event that this key raises still finds it set.
            container.CallAfter([this, alive = std::weak_ptr<bool>(alive)] {
                if (!alive.expired()) keyed = false;
            });
        }
        const bool moves = code == WXK_LEFT || code == WXK_RIGHT || code == WXK_HOME ||
                           code == WXK_END || code == WXK_NUMPAD_LEFT || code == WXK_NUMPAD_RIGHT ||
                           code == WXK_NUMPAD_HOME || code == WXK_NUMPAD_END;
        if (!moves || event.GetModifiers() != 0) return;
        auto* field = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
        if (!echoed(field)) return;
        // The caret has moved once the toolkit has handled the key.
        field->CallAfter([this, field, alive = std::weak_ptr<bool>(alive)] {
            if (alive.expired() || wxWindow::FindFocus() != field) return;
            say(caretEcho(textOf(*field), field->GetInsertionPoint(), words()));
        });
    });
}

TypingEcho::~TypingEcho() = default;

EchoWords TypingEcho::words() const {
    return {lang.get("platform.char_space"), lang.get("platform.blank")};
}

void TypingEcho::focused(wxWindow* window) {
    if (auto* field = dynamic_cast<wxTextCtrl*>(window)) knownText(*field) = textOf(*field);
}

// A field met for the first time is stored with its current text, so its first text event compares
// equal and says nothing. The reference points into the vector and holds only until another field
// is added.
std::u32string& TypingEcho::knownText(wxTextCtrl& field) {
    for (Known& k : known)
        if (k.field == &field) return k.text;
    known.push_back({&field, textOf(field)});
    return known.back().text;
}

} // namespace qbk
