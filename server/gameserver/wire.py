"""What a client may send: one table of message types, their members, and each
member's JSON type, range and length. Every incoming text is held to it before
a handler runs, so a handler sees only values of the right type and size.

The rules are plain data (member -> {"type", "max", "min", "error"}) so that the
table can be read from a catalogue file instead of written here."""

import json
import math

MESSAGE_MAX = 16 * 1024  # characters of one incoming text; the longest real request is about 3 KB
NAME_MAX = 64  # a name looked up (valid new names are shorter); longer ones cannot match
SAFE_INT = 2 ** 53 - 1  # beyond this a JSON number loses integer precision in other readers


def string(max, error=None):
    """`error`: the "account_error" code for a value that is too long or not
    text (a message of the wrong shape otherwise)."""
    rule = {"type": "string", "max": max}
    if error:
        rule["error"] = error
    return rule


def integer(min=-SAFE_INT, max=SAFE_INT):
    return {"type": "integer", "min": min, "max": max}


def number(min, max):
    return {"type": "number", "min": min, "max": max}


def boolean():
    return {"type": "boolean"}


NAME = string(NAME_MAX, "no_such_player")
NEW_NAME = string(NAME_MAX, "name_invalid")
PASSWORD = string(128, "wrong_credentials")  # new passwords are at most 128 bytes
NEW_PASSWORD = string(128, "password_invalid")
CHAT = string(2000, "chat_invalid")  # before trimming; the line itself is at most 500
GAME = string(32, "unknown_game")
ID = integer(0)
PRIVACY_LEVEL = integer()

RULES = {
    "hello": {"protocol": integer(), "client": string(64), "platform": string(64), "language": string(32)},
    "ping": {"id": integer()},
    "pong": {"id": integer()},
    "bye": {},
    "register": {"name": NEW_NAME, "password": NEW_PASSWORD},
    "login": {"name": string(NAME_MAX, "wrong_credentials"), "password": PASSWORD},
    "resume": {"token": string(128, "session_expired")},
    "recover": {"name": string(NAME_MAX, "wrong_recovery"), "recovery": string(64, "wrong_recovery"),
                "password": NEW_PASSWORD},
    "logout": {},
    "change_password": {"old": PASSWORD, "new": NEW_PASSWORD},
    "delete_account": {"password": PASSWORD},
    "rename": {"name": NEW_NAME},
    "set_privacy": {k: PRIVACY_LEVEL for k in ("messages", "invites", "joins", "presence", "tables")},
    "say": {"text": CHAT},
    "tell": {"name": NAME, "text": CHAT},
    "conversations": {},
    "conversation": {"name": NAME},
    "all_players": {},
    "ignore": {"name": NAME},
    "unignore": {"name": NAME},
    "friends": {},
    "friend_request": {"name": NAME},
    "friend_accept": {"name": NAME},
    "friend_refuse": {"name": NAME},
    "friend_cancel": {"name": NAME},
    "friend_remove": {"name": NAME},
    "create_table": {"game": GAME, "max": integer(), "private": boolean()},
    "join_table": {"id": ID, "code": string(32, "wrong_code")},
    "leave_table": {},
    "start_table": {},
    "table_say": {"text": CHAT},
    "toggle_spectator": {},
    "set_table_private": {"private": boolean()},
    "ban_from_table": {"name": NAME},
    "add_bot": {},
    "remove_bot": {},
    "call_tester": {},
    "invite": {"name": NAME},
    "table_stream": {"url": string(2048, "stream_refused")},
    "table_stream_stop": {},
    "save_game": {},
    "saved_games": {},
    "open_saved": {"id": ID},
    "delete_saved": {"id": ID},
    "leaderboard": {"game": GAME, "period": string(16, "unknown_game")},
    "archery_draw": {},
    "archery_cancel": {},
    "archery_aim": {},
    "archery_shoot": {"elapsed": number(-3600.0, 3600.0)},
    "archery_quit": {},
    "report": {"name": NAME, "reason": CHAT},
    "reports": {},
    "warn": {"name": NAME, "text": CHAT},
    "mute": {"name": NAME, "minutes": integer()},
    "kick": {"name": NAME},
    "ban": {"name": NAME, "days": integer()},
    "unban": {"name": NAME},
}

DEFAULTS = {"string": "", "integer": 0, "number": 0.0, "boolean": False}


class Refused(Exception):
    """`code` is the "error" code; `reply` the "account_error" code to add, if any."""

    def __init__(self, code, reply=None, member=""):
        super().__init__(code)
        self.code = code
        self.reply = reply
        self.member = member


def _no_constant(name):
    raise ValueError("not JSON: " + name)


def encodable(text):
    """Whether a peer can be sent this string (a lone surrogate cannot be UTF-8)."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def parse(text):
    """The message object of an incoming text, or Refused("bad_message").
    The size is checked first: parsing is the expensive step."""
    if len(text) > MESSAGE_MAX:
        raise Refused("too_long")
    try:
        msg = json.loads(text, parse_constant=_no_constant)
    except (ValueError, RecursionError):
        raise Refused("bad_message") from None
    if not isinstance(msg, dict) or not isinstance(msg.get("t"), str):
        raise Refused("bad_message")
    if not encodable(msg["t"]):
        raise Refused("bad_message")
    return msg


def _fits(rule, value):
    kind = rule["type"]
    if kind == "string":
        return isinstance(value, str) and len(value) <= rule["max"] and encodable(value)
    if kind == "boolean":
        return isinstance(value, bool)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    if kind == "integer":
        return isinstance(value, int) and rule["min"] <= value <= rule["max"]
    # A huge integer stands for a number too; compare before any float() can overflow.
    if isinstance(value, int):
        return rule["min"] <= value <= rule["max"]
    return math.isfinite(value) and rule["min"] <= value <= rule["max"]


def check(kind, msg, rules=RULES):
    """The handler's arguments: each member of the rule, a missing or null one as
    its type's default. Other members are ignored. Raises Refused."""
    out = {}
    for member, rule in rules[kind].items():
        value = msg.get(member)
        if value is None:
            value = DEFAULTS[rule["type"]]
        elif not _fits(rule, value):
            # A text too long or not encodable has its own answer; a wrong type is the client's fault.
            raise Refused("bad_message", rule.get("error") if isinstance(value, str) else None, member)
        if rule["type"] == "number":
            value = float(value)
        out[member] = value
    return out
