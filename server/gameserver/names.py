"""Player names: folding for comparison and the rules a new name must meet."""

import unicodedata

RESERVED = ("admin", "server", "system", "moderator")
# Scripts that are written together in one name; any other mix is a look-alike.
SCRIPT_GROUPS = {"HIRAGANA": "CJK", "KATAKANA": "CJK", "CJK": "CJK", "HANGUL": "HANGUL"}
# Letters and fillers that print as nothing.
BLANK = {0x115F, 0x1160, 0x3164, 0xFFA0, 0x2800, 0x180E, 0x034F}


def fold(name):
    """Lower-cases A-Z and U+00C0..U+00DE (except U+00D7); other code points stay."""
    out = []
    for ch in name:
        c = ord(ch)
        if 0x41 <= c <= 0x5A or (0xC0 <= c <= 0xDE and c != 0xD7):
            out.append(chr(c + 32))
        else:
            out.append(ch)
    return "".join(out)


def _allowed(ch):
    c = ord(ch)
    if ch.isascii():
        return ch.isalnum() or ch in " '-._"
    if c < 0xC0:
        return False
    if 0x2000 <= c <= 0x206F or c == 0x3000 or 0xFFF0 <= c <= 0xFFFF:
        return False
    return not (0xD800 <= c <= 0xDFFF)


def _invisible(ch):
    c = ord(ch)
    if c in BLANK or 0xFE00 <= c <= 0xFE0F or 0xE0000 <= c <= 0xE0FFF:
        return True
    kind = unicodedata.category(ch)
    return kind[0] in "CZ" and ch != " "


def _script(ch):
    """The script of a letter (None for digits, punctuation and spaces)."""
    if not ch.isalpha():
        return None
    word = unicodedata.name(ch, "UNKNOWN").split(" ")[0]
    return SCRIPT_GROUPS.get(word, word)


def lookalike(name):
    """Whether the name could pass for another: invisible characters, letters of
    two scripts (a Cyrillic "а" among Latin ones), or a form that compatibility
    normalisation changes (full-width letters, a letter and a separate accent)."""
    if unicodedata.normalize("NFKC", name) != name or any(_invisible(ch) for ch in name):
        return True
    scripts = {_script(ch) for ch in name} - {None}
    return len(scripts) > 1


def reserved(name):
    return name.lower().startswith("bot ") or fold(name) in RESERVED


def valid_name(name):
    if not isinstance(name, str) or not 3 <= len(name) <= 20:
        return False
    if name[0] == " " or name[-1] == " " or "  " in name:
        return False
    return all(_allowed(ch) for ch in name) and not lookalike(name)


def is_bot(name):
    return name.startswith("Bot ")


def valid_password(password):
    return isinstance(password, str) and 8 <= len(password.encode("utf-8", "surrogatepass")) <= 128
