"""Player names: folding for comparison and the rules a new name must meet."""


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


def valid_name(name):
    if not isinstance(name, str) or not 3 <= len(name) <= 20:
        return False
    if name[0] == " " or name[-1] == " " or "  " in name:
        return False
    return all(_allowed(ch) for ch in name)


def is_bot(name):
    return name.startswith("Bot ")


def valid_password(password):
    return isinstance(password, str) and 8 <= len(password.encode("utf-8", "surrogatepass")) <= 128
