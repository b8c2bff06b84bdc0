"""Everything the server keeps on disk, in one SQLite file. Each change is one
transaction, committed before the client hears of it."""

import hashlib
import hmac
import json
import secrets
import sqlite3
import time

from .names import fold

SCRYPT = dict(n=2 ** 14, r=8, p=1, dklen=32, maxmem=64 * 1024 * 1024)
TOKEN_DAYS = 30
# No 0/O or 1/I/L: the key is read aloud and typed back.
RECOVERY_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789"
RECOVERY_LENGTH = 16
DEFAULT_PRIVACY = {"messages": 1, "invites": 1, "joins": 1, "presence": 2, "tables": 2}

SCHEMA = """
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, folded TEXT NOT NULL UNIQUE,
  pw_salt BLOB NOT NULL, pw_hash BLOB NOT NULL, rec_salt BLOB NOT NULL, rec_hash BLOB NOT NULL,
  admin INTEGER NOT NULL DEFAULT 0, created REAL NOT NULL, renamed REAL NOT NULL DEFAULT 0,
  banned_until REAL, muted_until REAL NOT NULL DEFAULT 0, privacy TEXT NOT NULL DEFAULT '{}',
  last_seen REAL NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY, account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires REAL NOT NULL);
CREATE TABLE IF NOT EXISTS ignores (
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  target INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, PRIMARY KEY (account, target));
CREATE TABLE IF NOT EXISTS friends (
  a INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  b INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, PRIMARY KEY (a, b));
CREATE TABLE IF NOT EXISTS requests (
  src INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  dst INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, PRIMARY KEY (src, dst));
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY, sender INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  recipient INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  text TEXT NOT NULL, at REAL NOT NULL, unread INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS reports (
  id INTEGER PRIMARY KEY, src INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  target INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, reason TEXT NOT NULL, at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS scores (
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  game TEXT NOT NULL, score INTEGER NOT NULL, at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS scores_by_game ON scores (game, at);
CREATE TABLE IF NOT EXISTS saved (
  id INTEGER PRIMARY KEY, game TEXT NOT NULL, round INTEGER NOT NULL, state TEXT NOT NULL,
  at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS saved_players (
  saved INTEGER NOT NULL REFERENCES saved(id) ON DELETE CASCADE,
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, PRIMARY KEY (saved, account));
"""


def _scrypt(secret, salt):
    return hashlib.scrypt(secret.encode("utf-8", "surrogatepass"), salt=salt, **SCRYPT)


def hash_secret(secret):
    salt = secrets.token_bytes(16)
    return salt, _scrypt(secret, salt)


def check_secret(secret, salt, digest):
    return hmac.compare_digest(_scrypt(secret, salt), digest)


def hash_key(key):
    """A recovery key is random (about 79 bits), so a salted SHA-256 keeps it
    as safe as scrypt would, at a fraction of the cost."""
    salt = secrets.token_bytes(16)
    return salt, hmac.new(salt, key.encode("utf-8", "surrogatepass"), hashlib.sha256).digest()


def check_key(key, salt, digest):
    return hmac.compare_digest(hmac.new(salt, key.encode("utf-8", "surrogatepass"), hashlib.sha256).digest(), digest)


def new_recovery_key():
    return "".join(secrets.choice(RECOVERY_ALPHABET) for _ in range(RECOVERY_LENGTH))


def normalise_recovery(key):
    """What the player typed back: the dashes, commas and spaces of the written and spoken forms go."""
    return "".join(ch for ch in key if ch not in "-, ").upper()


def token_hash(token):
    return hashlib.sha256(token.encode("utf-8", "surrogatepass")).hexdigest()


def week_start(now):
    """Monday 00:00 UTC of the week holding `now`."""
    d = int(now // 86400)
    return (d - (d + 3) % 7) * 86400


class Account:
    __slots__ = ("id", "name", "folded", "admin", "banned_until", "muted_until", "privacy",
                 "renamed", "last_seen")

    def __init__(self, row):
        self.id = row["id"]
        self.name = row["name"]
        self.folded = row["folded"]
        self.admin = bool(row["admin"])
        self.banned_until = row["banned_until"]
        self.muted_until = row["muted_until"]
        self.renamed = row["renamed"]
        self.last_seen = row["last_seen"]
        privacy = dict(DEFAULT_PRIVACY)
        try:
            stored = json.loads(row["privacy"])
            if isinstance(stored, dict):
                privacy.update({k: v for k, v in stored.items() if k in privacy and isinstance(v, int)})
        except ValueError:
            pass
        self.privacy = privacy


class Store:
    def __init__(self, path, clock=time.time):
        self.clock = clock
        self.db = sqlite3.connect(path, isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self.db.execute("PRAGMA foreign_keys = ON")
        self.db.execute("PRAGMA journal_mode = WAL")
        self.db.execute("PRAGMA synchronous = FULL")
        self.db.executescript(SCHEMA)

    def close(self):
        self.db.close()

    def _write(self):
        return _Transaction(self.db)

    # Accounts

    def account(self, account_id):
        row = self.db.execute("SELECT * FROM accounts WHERE id = ?", (account_id,)).fetchone()
        return Account(row) if row else None

    def find(self, name):
        row = self.db.execute("SELECT * FROM accounts WHERE folded = ?", (fold(name),)).fetchone()
        return Account(row) if row else None

    def count(self):
        return self.db.execute("SELECT COUNT(*) FROM accounts").fetchone()[0]

    def all_names(self):
        return [r[0] for r in self.db.execute("SELECT name FROM accounts ORDER BY folded")]

    def create(self, name, password_hash, recovery_hash):
        """A new account (None when the name is taken)."""
        now = self.clock()
        try:
            with self._write():
                cur = self.db.execute(
                    "INSERT INTO accounts (name, folded, pw_salt, pw_hash, rec_salt, rec_hash, created,"
                    " privacy, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    (name, fold(name), password_hash[0], password_hash[1], recovery_hash[0],
                     recovery_hash[1], now, json.dumps(DEFAULT_PRIVACY), now))
        except sqlite3.IntegrityError:
            return None
        return self.account(cur.lastrowid)

    def password_of(self, account_id):
        row = self.db.execute("SELECT pw_salt, pw_hash FROM accounts WHERE id = ?", (account_id,)).fetchone()
        return (row[0], row[1]) if row else None

    def recovery_of(self, account_id):
        row = self.db.execute("SELECT rec_salt, rec_hash FROM accounts WHERE id = ?", (account_id,)).fetchone()
        return (row[0], row[1]) if row else None

    def set_password(self, account_id, password_hash):
        """Every session of the account ends with its old password."""
        with self._write():
            self.db.execute("UPDATE accounts SET pw_salt = ?, pw_hash = ? WHERE id = ?",
                            (password_hash[0], password_hash[1], account_id))
            self.db.execute("DELETE FROM tokens WHERE account = ?", (account_id,))

    def delete(self, account_id):
        with self._write():
            self.db.execute("DELETE FROM accounts WHERE id = ?", (account_id,))

    def rename(self, account_id, name):
        try:
            with self._write():
                self.db.execute("UPDATE accounts SET name = ?, folded = ?, renamed = ? WHERE id = ?",
                                (name, fold(name), self.clock(), account_id))
        except sqlite3.IntegrityError:
            return False
        return True

    def set_admin(self, account_id, on):
        with self._write():
            self.db.execute("UPDATE accounts SET admin = ? WHERE id = ?", (1 if on else 0, account_id))

    def set_privacy(self, account_id, privacy):
        with self._write():
            self.db.execute("UPDATE accounts SET privacy = ? WHERE id = ?", (json.dumps(privacy), account_id))

    def seen(self, account_id):
        with self._write():
            self.db.execute("UPDATE accounts SET last_seen = ? WHERE id = ?", (self.clock(), account_id))

    def set_ban(self, account_id, until):
        """`until` None lifts the ban; 0 bans for ever."""
        with self._write():
            self.db.execute("UPDATE accounts SET banned_until = ? WHERE id = ?", (until, account_id))
            if until is not None:
                self.db.execute("DELETE FROM tokens WHERE account = ?", (account_id,))

    def set_mute(self, account_id, until):
        with self._write():
            self.db.execute("UPDATE accounts SET muted_until = ? WHERE id = ?", (until, account_id))

    # Tokens

    def issue_token(self, account_id):
        token = secrets.token_hex(32)
        with self._write():
            self.db.execute("DELETE FROM tokens WHERE expires <= ?", (self.clock(),))
            self.db.execute("INSERT INTO tokens (hash, account, expires) VALUES (?, ?, ?)",
                            (token_hash(token), account_id, self.clock() + TOKEN_DAYS * 86400))
        return token

    def token_account(self, token):
        row = self.db.execute("SELECT account, expires FROM tokens WHERE hash = ?",
                              (token_hash(token),)).fetchone()
        if row is None or row["expires"] <= self.clock():
            return None
        return self.account(row["account"])

    def revoke_token(self, token):
        with self._write():
            self.db.execute("DELETE FROM tokens WHERE hash = ?", (token_hash(token),))

    # Ignores, friends, requests

    def ignored(self, account_id):
        return {r[0] for r in self.db.execute("SELECT target FROM ignores WHERE account = ?", (account_id,))}

    def set_ignore(self, account_id, target, on):
        with self._write():
            if on:
                self.db.execute("INSERT OR IGNORE INTO ignores VALUES (?, ?)", (account_id, target))
            else:
                self.db.execute("DELETE FROM ignores WHERE account = ? AND target = ?", (account_id, target))

    def friends(self, account_id):
        return [r[0] for r in self.db.execute(
            "SELECT b FROM friends WHERE a = ? UNION SELECT a FROM friends WHERE b = ?", (account_id, account_id))]

    def are_friends(self, a, b):
        return self.db.execute("SELECT 1 FROM friends WHERE a = ? AND b = ?", (min(a, b), max(a, b))).fetchone() is not None

    def requests(self, account_id):
        incoming = [r[0] for r in self.db.execute("SELECT src FROM requests WHERE dst = ?", (account_id,))]
        outgoing = [r[0] for r in self.db.execute("SELECT dst FROM requests WHERE src = ?", (account_id,))]
        return incoming, outgoing

    def has_request(self, src, dst):
        return self.db.execute("SELECT 1 FROM requests WHERE src = ? AND dst = ?", (src, dst)).fetchone() is not None

    def add_request(self, src, dst):
        with self._write():
            self.db.execute("INSERT OR IGNORE INTO requests VALUES (?, ?)", (src, dst))

    def drop_request(self, src, dst):
        with self._write():
            return self.db.execute("DELETE FROM requests WHERE src = ? AND dst = ?", (src, dst)).rowcount > 0

    def befriend(self, a, b):
        with self._write():
            self.db.execute("DELETE FROM requests WHERE (src = ? AND dst = ?) OR (src = ? AND dst = ?)", (a, b, b, a))
            self.db.execute("INSERT OR IGNORE INTO friends VALUES (?, ?)", (min(a, b), max(a, b)))

    def unfriend(self, a, b):
        with self._write():
            return self.db.execute("DELETE FROM friends WHERE a = ? AND b = ?", (min(a, b), max(a, b))).rowcount > 0

    # Private messages

    def add_message(self, sender, recipient, text):
        with self._write():
            self.db.execute("INSERT INTO messages (sender, recipient, text, at) VALUES (?, ?, ?, ?)",
                            (sender, recipient, text, self.clock()))

    def conversations(self, account_id):
        """[(partner id, unread)], most recent first."""
        rows = self.db.execute(
            "SELECT CASE WHEN sender = :me THEN recipient ELSE sender END AS partner, MAX(id) AS last,"
            " SUM(CASE WHEN recipient = :me AND unread = 1 THEN 1 ELSE 0 END) AS unread"
            " FROM messages WHERE sender = :me OR recipient = :me GROUP BY partner ORDER BY last DESC",
            {"me": account_id})
        return [(r["partner"], r["unread"]) for r in rows]

    def conversation(self, account_id, partner, limit=200):
        """The last lines between the two, oldest first; marks them read."""
        with self._write():
            self.db.execute("UPDATE messages SET unread = 0 WHERE recipient = ? AND sender = ?", (account_id, partner))
        rows = self.db.execute(
            "SELECT sender, text FROM messages WHERE (sender = ? AND recipient = ?) OR (sender = ? AND recipient = ?)"
            " ORDER BY id DESC LIMIT ?", (account_id, partner, partner, account_id, limit)).fetchall()
        return [(r[0], r[1]) for r in reversed(rows)]

    # Reports

    def add_report(self, src, target, reason):
        with self._write():
            self.db.execute("INSERT INTO reports (src, target, reason, at) VALUES (?, ?, ?, ?)",
                            (src, target, reason, self.clock()))

    def last_report(self, src, target):
        row = self.db.execute("SELECT MAX(at) FROM reports WHERE src = ? AND target = ?", (src, target)).fetchone()
        return row[0]

    def reports(self, limit=100):
        return self.db.execute(
            "SELECT f.name AS src, t.name AS target, r.reason, r.at FROM reports r JOIN accounts f ON f.id = r.src"
            " JOIN accounts t ON t.id = r.target ORDER BY r.id DESC LIMIT ?", (limit,)).fetchall()

    # Scores

    def add_score(self, account_id, game, score):
        with self._write():
            self.db.execute("INSERT INTO scores VALUES (?, ?, ?, ?)", (account_id, game, score, self.clock()))

    def leaderboard(self, game, since, limit=None):
        """[(rank, account id, name, best)], best first; equal scores share a rank."""
        sql = ("SELECT a.id, a.name, MAX(s.score) AS best FROM scores s JOIN accounts a ON a.id = s.account"
               " WHERE s.game = ? AND s.at >= ? GROUP BY a.id ORDER BY best DESC, a.folded")
        rows = self.db.execute(sql, (game, since)).fetchall()
        out, rank, last = [], 0, None
        for i, r in enumerate(rows):
            if r["best"] != last:
                rank, last = i + 1, r["best"]
            out.append((rank, r["id"], r["name"], r["best"]))
        return out[:limit] if limit else out

    # Saved games

    def save_game(self, game, round_no, state, accounts):
        with self._write():
            cur = self.db.execute("INSERT INTO saved (game, round, state, at) VALUES (?, ?, ?, ?)",
                                  (game, round_no, json.dumps(state), self.clock()))
            for a in accounts:
                self.db.execute("INSERT OR IGNORE INTO saved_players VALUES (?, ?)", (cur.lastrowid, a))
        return cur.lastrowid

    def saved_count(self, account_id):
        return self.db.execute("SELECT COUNT(*) FROM saved_players WHERE account = ?", (account_id,)).fetchone()[0]

    def saved_games(self, account_id):
        rows = self.db.execute(
            "SELECT s.* FROM saved s JOIN saved_players p ON p.saved = s.id WHERE p.account = ? ORDER BY s.at DESC",
            (account_id,)).fetchall()
        return [(r["id"], r["game"], r["round"], json.loads(r["state"]), r["at"]) for r in rows]

    def saved_game(self, saved_id, account_id):
        r = self.db.execute(
            "SELECT s.* FROM saved s JOIN saved_players p ON p.saved = s.id WHERE s.id = ? AND p.account = ?",
            (saved_id, account_id)).fetchone()
        return (r["id"], r["game"], r["round"], json.loads(r["state"]), r["at"]) if r else None

    def saved_exists(self, saved_id):
        return self.db.execute("SELECT 1 FROM saved WHERE id = ?", (saved_id,)).fetchone() is not None

    def delete_saved(self, saved_id):
        with self._write():
            return self.db.execute("DELETE FROM saved WHERE id = ?", (saved_id,)).rowcount > 0


class _Transaction:
    def __init__(self, db):
        self.db = db

    def __enter__(self):
        self.db.execute("BEGIN IMMEDIATE")

    def __exit__(self, kind, value, tb):
        self.db.execute("COMMIT" if kind is None else "ROLLBACK")
        return False
