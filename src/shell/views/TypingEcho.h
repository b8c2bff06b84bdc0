#pragma once
// The program's own voice in text fields, for users without a screen reader:
// what is typed in or deleted is said, and the character the caret lands on
// as Left, Right, Home or End move it. A password is never echoed. Window
// thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxTextCtrl;
class wxWindow;

namespace qbk {

class Lang;

// The words for what has no letter of its own.
struct EchoWords {
    std::string space; // a lone space
    std::string blank; // past the end of the text
};

// What a field says as its text goes from `before` to `after`: the text typed
// in, or else the text taken out; a lone space by its name. Empty when
// nothing changed.
std::string typedEcho(const std::u32string& before, const std::u32string& after,
                      const EchoWords& words);
// The character after the caret at `caret`, blank at the end of the text.
std::string caretEcho(const std::u32string& text, long caret, const EchoWords& words);

class TypingEcho {
public:
    using Say = std::function<void(const std::string& text)>;

    // Listens to the text and keys of every field inside `container`, which
    // must outlive it (a dialog or a panel and its owner).
    TypingEcho(wxWindow& container, const Lang& lang, Say say);
    ~TypingEcho();
    TypingEcho(const TypingEcho&) = delete;
    TypingEcho& operator=(const TypingEcho&) = delete;

    // The focus landed on `window`: its text so far is where the next change
    // is measured from (the program may have set it without an event).
    void focused(wxWindow* window);

private:
    struct Known {
        wxTextCtrl* field;
        std::u32string text;
    };
    std::u32string& knownText(wxTextCtrl& field);

    EchoWords words() const;

    const Lang& lang;
    Say say;
    std::vector<Known> known;
    bool keyed = false; // a key is being handled
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace qbk
