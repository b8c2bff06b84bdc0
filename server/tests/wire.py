"""The wire catalogue both sides are held to (tests/net/wire_messages.json)."""

import json
import os

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

with open(os.path.join(REPO, "tests", "net", "wire_messages.json"), encoding="utf-8") as f:
    CATALOGUE = json.load(f)


def _problems(value, kind, where):
    if isinstance(kind, str) and kind.startswith("@"):
        allowed = CATALOGUE["sets"][kind[1:]]
        if not isinstance(value, str):
            return ["%s: %r is not a string" % (where, value)]
        return [] if value in allowed else ["%s: %r is not one of %s" % (where, value, kind)]
    if kind == "string":
        ok = isinstance(value, str)
    elif kind == "boolean":
        ok = isinstance(value, bool)
    elif kind == "integer":
        ok = isinstance(value, int) and not isinstance(value, bool)
    elif kind == "number":
        ok = isinstance(value, (int, float)) and not isinstance(value, bool)
    elif isinstance(kind, list):
        if not isinstance(value, list):
            return ["%s: %r is not an array" % (where, value)]
        return [p for i, v in enumerate(value) for p in _problems(v, kind[0], "%s[%d]" % (where, i))]
    elif isinstance(kind, dict):
        if not isinstance(value, dict):
            return ["%s: %r is not an object" % (where, value)]
        found = []
        for k, v in value.items():
            if k not in kind:
                found.append("%s: member %r is not in the catalogue" % (where, k))
            else:
                found += _problems(v, kind[k], "%s.%s" % (where, k))
        return found
    else:
        raise ValueError("catalogue type %r" % (kind,))
    return [] if ok else ["%s: %r is not of type %s" % (where, value, kind)]


def problems(message, side="server"):
    """What in `message` (a decoded object) does not fit the catalogue."""
    if not isinstance(message, dict) or not isinstance(message.get("t"), str):
        return ["%r has no type" % (message,)]
    kind = CATALOGUE[side].get(message["t"])
    if kind is None:
        return ["type %r is not in the catalogue" % message["t"]]
    rest = {k: v for k, v in message.items() if k != "t"}
    return _problems(rest, kind, message["t"])
