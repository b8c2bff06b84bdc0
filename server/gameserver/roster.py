"""The lobby's players list, kept sorted and encoded as people come and go:
every log-in sends it whole, so building, sorting and encoding it each time
would cost the server O(n) per log-in and O(n^2) for a crowd letting itself in."""

import bisect
import json

from .names import fold


def _encode(entry):
    return json.dumps(entry, separators=(",", ":"), ensure_ascii=False)


class Roster:
    def __init__(self):
        self._keys = []  # (folded name, account id), sorted
        self._entries = {}  # account id -> (key, encoded entry)
        self._text = "[]"

    def put(self, account_id, name, admin):
        """Adds the player or restates its line (a rename, an admin flag)."""
        key = (fold(name), account_id)
        text = _encode({"name": name, "admin": admin})
        old = self._entries.get(account_id)
        if old is not None:
            if old == (key, text):
                return
            self._remove_key(old[0])
        self._entries[account_id] = (key, text)
        bisect.insort(self._keys, key)
        self._text = None

    def drop(self, account_id):
        old = self._entries.pop(account_id, None)
        if old is not None:
            self._remove_key(old[0])
            self._text = None

    def _remove_key(self, key):
        i = bisect.bisect_left(self._keys, key)
        del self._keys[i]

    def json(self):
        """The list as JSON text, built again only after a change."""
        if self._text is None:
            self._text = "[" + ",".join(self._entries[k[1]][1] for k in self._keys) + "]"
        return self._text

    def __len__(self):
        return len(self._keys)
