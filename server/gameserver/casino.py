"""The server's core: sessions, accounts, the casino, tables and the relay.
Transport-free: a connection is anything with send_text, send_bytes and close."""

import asyncio
import concurrent.futures
import hmac
import ipaddress
import json
import logging
import math
import random
import socket
import time
import urllib.parse
from collections import deque

from . import PROTOCOL, store as storage, wire
from .match import Match
from .guard import Attempts
from .names import fold, is_bot, reserved, valid_name, valid_password
from .roster import Roster
from .tables import Table

log = logging.getLogger("gameserver")

GAMES = ("archery",)
CHAT_MAX = 500  # characters of a chat line, private message, reason or warning
CHAT_HISTORY = 50
CHAT_BURST = 5  # lines per CHAT_WINDOW seconds
CHAT_WINDOW = 10.0
FLOOD_RATE = 30.0  # messages per second a connection may send on average
FLOOD_BURST = 120.0
VOICE_RATE = 150.0  # binary frames per second: a voice sends 100
VOICE_BURST = 300.0
VOICE_MAX = 4096
SAVED_MAX = 10
FRIENDS_MAX = 200
RENAME_DAYS = 30
REPORT_SPACING = 600.0
INVITE_SPACING = 5.0
# Failed log-ins within LOGIN_WINDOW before "too_many_attempts": for one name
# from one address, from one address over all names, for one name over all
# addresses. The first slows a guesser and not the owner, who logs in from
# elsewhere or with the remembered session; the others bound many names or many
# addresses.
LOGIN_FAILURES = 5
ADDRESS_FAILURES = 20
NAME_FAILURES = 50
LOGIN_WINDOW = 300.0
CODE_TRIES = 10  # wrong private table codes per account and per address within CODE_WINDOW
CODE_WINDOW = 600.0
REGISTER_WINDOW = 3600.0  # Settings.registrations new accounts per address within it
LEADERBOARD_SIZE = 20
TABLES_SPACING = 0.5  # changes of the tables list within this time go out as one list
AWAY_SECONDS = 60  # a player whose connection drops mid-match keeps the seat this long
# scrypt needs 16 MiB a call: a few threads keep that few buffers (and malloc
# arenas) alive after a burst of log-ins, where the default pool keeps one per core.
SECRET_THREADS = 4
SECRET_POOL = concurrent.futures.ThreadPoolExecutor(SECRET_THREADS, "secret")

class Reject(Exception):
    """A request refused with an "account_error" reply."""

    def __init__(self, code, **extra):
        super().__init__(code)
        self.code = code
        self.extra = extra


class Session:
    def __init__(self, server, conn, peer, address=None):
        self.server = server
        self.conn = conn
        self.peer = peer
        self.address = peer if address is None else address  # what the attempt bounds count by
        self.greeted = False
        self.account = None
        self.token = None
        self.table = None
        self.closed = False
        self.last_heard = server.loop_time()
        self.allowance = FLOOD_BURST
        self.allowance_at = self.last_heard
        self.tables_version = -1  # of the last tables list sent here
        self.voice_allowance = VOICE_BURST
        self.voice_allowance_at = self.last_heard
        self.chat_times = deque()
        self.invites = {}
        self.ping_id = 0
        self.ignored = set()

    @property
    def name(self):
        return self.account.name if self.account else ""

    def send(self, msg):
        if not self.closed:
            self.conn.send_text(self.server.encode(msg))

    def send_text(self, text):
        if not self.closed:
            self.conn.send_text(text)

    def close(self, code=1000, reason=""):
        if not self.closed:
            self.closed = True
            self.conn.close(code, reason)


class Settings:
    def __init__(self, **kw):
        self.silence_limit = kw.get("silence_limit", 60.0)
        self.ping_interval = kw.get("ping_interval", 20.0)
        self.bot_pace = kw.get("bot_pace", 1.0)
        # The share of the bots' draws that they ease back and draw again.
        self.bot_hesitation = kw.get("bot_hesitation", 0.0)
        self.server_name = kw.get("server_name", "Quellbeck reference server")
        # Tests only: the share of voice frames thrown away instead of relayed,
        # as a lossy network would.
        self.voice_drop = kw.get("voice_drop", 0.0)
        self.registrations = kw.get("registrations", 20)  # new accounts per address per REGISTER_WINDOW


class Server:
    def __init__(self, store, settings=None, clock=time.time, loop_time=None):
        self.store = store
        self.settings = settings or Settings()
        self.voice_loss = random.Random(18)
        self.clock = clock
        self._loop_time = loop_time
        self.sessions = set()
        self.online = {}  # account id -> session
        self.by_fold = {}  # folded name -> session, for the logged-in
        self.chat = deque(maxlen=CHAT_HISTORY)
        self.tables = {}
        self.next_table = 1
        self.attempts = Attempts(clock=clock)
        self.tables_dirty = False
        self.tables_version = 0  # moves with every change of the tables list
        self._tables_text = None  # its encoding, until the next change
        self._tables_sent = None  # the encoding the version belongs to
        self.bot_presence = set()
        self.roster = Roster()

    # Time and timers

    def loop_time(self):
        if self._loop_time is not None:
            return self._loop_time()
        return asyncio.get_event_loop().time()

    def later(self, seconds, fn):
        return asyncio.get_event_loop().call_later(max(seconds, 0.0), self._guarded, fn)

    def _guarded(self, fn):
        try:
            fn()
        except Exception:
            log.exception("timer failed")

    @staticmethod
    def encode(msg):
        return json.dumps(msg, separators=(",", ":"), ensure_ascii=False)

    # Connections

    def connected(self, conn, peer="", address=None):
        s = Session(self, conn, peer, address)
        self.sessions.add(s)
        log.info("connection from %s", peer)
        return s

    def disconnected(self, s):
        if s not in self.sessions:
            return
        self.sessions.discard(s)
        s.closed = True
        t = s.table
        if t is not None and t.playing and t.match.alive.get(s.name) and s.account is not None:
            # A dropped connection is not giving up: the seat waits a while.
            s.table = None
            name = s.name
            t.away[fold(name)] = (self.later(AWAY_SECONDS, lambda: self._away_expired(t, name)), self.loop_time())
            t.broadcast({"t": "table_away", "name": name, "seconds": math.ceil(AWAY_SECONDS)}, skip=name)
        self._leave_casino(s)
        log.info("connection from %s ended", s.peer)

    def tick(self):
        """Every second: pings and the silence limit."""
        now = self.loop_time()
        for s in list(self.sessions):
            if now - s.last_heard > self.settings.silence_limit:
                log.info("%s silent, closing", s.peer)
                s.close(1001, "silent")
                self.disconnected(s)
            elif s.greeted and now - getattr(s, "pinged_at", s.last_heard) >= self.settings.ping_interval:
                s.pinged_at = now
                s.ping_id += 1
                s.send({"t": "ping", "id": s.ping_id})

    def received_binary(self, s, data):
        s.last_heard = self.loop_time()
        if not self._allowed(s, voice=True):
            return
        # Voice: [1, seq hi, seq lo, opus...] from a seated member, to every
        # other member with the speaker's name put in front of the sequence.
        if s.account is None or s.table is None or len(data) < 4 or data[0] != 1:
            return
        t = s.table
        if not any(fold(n) == s.account.folded for n in t.players):
            return
        if self.settings.voice_drop > 0 and self.voice_loss.random() < self.settings.voice_drop:
            return
        name = s.name.encode()
        frame = bytes([1, len(name)]) + name + data[1:]
        if len(frame) > VOICE_MAX:
            return
        for n in t.humans():
            other = self.session_by_fold(fold(n))
            if other is not None and other is not s and not other.closed:
                other.conn.send_bytes(frame)

    def _allowed(self, s, voice=False):
        now = self.loop_time()
        if voice:
            s.voice_allowance = min(VOICE_BURST, s.voice_allowance + (now - s.voice_allowance_at) * VOICE_RATE)
            s.voice_allowance_at = now
            s.voice_allowance -= 1.0
            left = s.voice_allowance
        else:
            s.allowance = min(FLOOD_BURST, s.allowance + (now - s.allowance_at) * FLOOD_RATE)
            s.allowance_at = now
            s.allowance -= 1.0
            left = s.allowance
        if left < 0:
            log.warning("%s floods, cut off", s.peer)
            s.close(1008, "flood")
            self.disconnected(s)
            return False
        return True

    async def received_text(self, s, text):
        s.last_heard = self.loop_time()
        if not self._allowed(s):
            return
        try:
            msg = wire.parse(text)
        except wire.Refused as r:
            log.info("%s: unreadable message (%s, %d characters)", s.peer, r.code, len(text))
            s.send({"t": "error", "code": r.code})
            return
        kind = msg["t"]
        if not s.greeted and kind != "hello":
            s.send({"t": "error", "code": "hello_first"})
            return
        entry = HANDLERS.get(kind)
        if entry is None or kind not in wire.RULES:
            log.info("%s: unknown message type %.40r", s.peer, kind)
            s.send({"t": "error", "code": "unknown_type"})
            return
        handler, needs_login = entry
        try:
            args = wire.check(kind, msg)
        except wire.Refused as r:
            log.info("%s: malformed %s (%s)", s.peer, kind, r.member)
            s.send({"t": "error", "code": r.code})
            if r.reply or kind in BUSY:
                self._reject(s, r.reply or "busy")
            return
        if needs_login and s.account is None:
            self._reject(s, "not_logged_in")
            return
        try:
            result = handler(self, s, **args)
            if asyncio.iscoroutine(result):
                await result
        except Reject as r:
            log.info("%s: %s refused, %s", s.peer, kind, r.code)
            self._reject(s, r.code, **r.extra)
        except Exception:
            log.exception("%s: %s failed", s.peer, kind)
            s.send({"t": "error", "code": "server_error"})
            if kind in BUSY:
                self._reject(s, "busy")

    def _reject(self, s, code, **extra):
        msg = {"t": "account_error", "code": code}
        msg.update(extra)
        s.send(msg)

    # Helpers

    def session_by_fold(self, folded):
        return self.by_fold.get(folded)

    def presence_names(self):
        return [s.name for s in self.online.values()] + sorted(self.bot_presence)

    def send_to_names(self, names, msg, skip=None):
        text = None
        for n in names:
            if skip is not None and fold(n) == fold(skip):
                continue
            other = self.session_by_fold(fold(n))
            if other is not None:
                if text is None:
                    text = self.encode(msg)
                other.conn.send_text(text)

    def lobby(self, msg, skip=None):
        text = self.encode(msg)
        for s in list(self.online.values()):
            if s is not skip and not s.closed:
                s.conn.send_text(text)

    def _players_list(self):
        # Bots sit at tables only: nobody can write to, befriend or invite one.
        people = [{"name": s.name, "admin": s.account.admin} for s in self.online.values()]
        return sorted(people, key=lambda p: fold(p["name"]))

    def mark_tables(self):
        self._tables_text = None
        if not self.tables_dirty:
            self.tables_dirty = True
            self.later(TABLES_SPACING, self._send_tables)

    def _send_tables(self):
        """The list goes to those who look for a table, not to those seated:
        with many tables it is the biggest message the server sends."""
        self.tables_dirty = False
        text = self.tables_text()
        for s in list(self.online.values()):
            # Whoever has this very list already (from its log-in) is not sent it again.
            if s.table is None and not s.closed and s.tables_version != self.tables_version:
                s.tables_version = self.tables_version
                s.conn.send_text(text)

    def _tables_msg(self):
        return {"t": "tables", "items": [t.info() for t in self.tables.values()]}

    def tables_text(self):
        if self._tables_text is None:
            self._tables_text = self.encode(self._tables_msg())
            if self._tables_text != self._tables_sent:
                self._tables_sent = self._tables_text
                self.tables_version += 1
        return self._tables_text

    # Accounts

    def _login_attempt(self, s, name):
        """Counts a password or key check before it runs (so checks in flight
        count too); the caller gives the ticket back when it succeeds."""
        f = fold(name)
        ticket = self.attempts.take([(("login", s.address, f), LOGIN_FAILURES, LOGIN_WINDOW),
                                     (("login", s.address), ADDRESS_FAILURES, LOGIN_WINDOW),
                                     (("login", f), NAME_FAILURES, LOGIN_WINDOW)])
        if ticket is None:
            raise Reject("too_many_attempts")
        return ticket

    def is_admin(self, s):
        """The moderator flag as stored now: taken away, it takes the powers at once."""
        account = self.store.account(s.account.id)
        s.account.admin = bool(account and account.admin)
        if self.online.get(s.account.id) is s:
            self.roster.put(s.account.id, s.account.name, s.account.admin)
        return s.account.admin

    def _check_ban(self, account):
        if account.banned_until is None:
            return
        if account.banned_until and account.banned_until <= self.clock():
            self.store.set_ban(account.id, None)
            return
        days = 0 if not account.banned_until else max(1, math.ceil((account.banned_until - self.clock()) / 86400))
        raise Reject("banned", days=days)

    def _enter(self, s, account, reply):
        """Logs the session in: the earlier session of the account is kicked."""
        old = self.online.get(account.id)
        if old is not None and old is not s:
            old.send({"t": "kicked", "reason": "elsewhere"})
            old.close(1000, "logged in elsewhere")
            self.disconnected(old)
        if s.account is not None:
            self._leave_casino(s)
        s.account = account
        s.token = reply.get("token")
        s.ignored = self.store.ignored(account.id)
        self.online[account.id] = s
        self.by_fold[account.folded] = s
        self.store.seen(account.id)
        reply.update(name=account.name, login=account.name, admin=account.admin,
                     ignored=[a.name for a in map(self.store.account, s.ignored) if a])
        self.roster.put(account.id, account.name, account.admin)
        s.send(reply)
        s.send_text('{"t":"casino","players":%s,"accounts":%s,"history":%s}'
                    % (self.roster.json(), self.encode(self.store.count()), self.encode(list(self.chat))))
        s.send(dict(t="privacy", **account.privacy))
        s.send_text(self.tables_text())
        s.tables_version = self.tables_version
        self._send_conversations(s)
        # Friends are told apart from the first "joined" on, and requests that
        # waited while the player was away are announced.
        s.send(self._friends_msg(s))
        self.lobby({"t": "joined", "name": account.name, "admin": account.admin}, skip=s)
        log.info("%s logged in as %s", s.peer, account.name)
        for t in list(self.tables.values()):
            if account.folded in t.away:
                self._come_back(s, t)

    def _come_back(self, s, t):
        handle, since = t.away.pop(s.account.folded)
        handle.cancel()
        s.table = t
        s.send(dict(t.full(), chat=list(t.chat), **({"stream": t.stream} if t.stream else {})))
        t.broadcast({"t": "table_back", "name": s.name, "seconds": int(self.loop_time() - since)}, skip=s.name)
        if t.playing:
            t.match.catch_up(s.name)

    def _away_expired(self, t, name):
        if t.away.pop(fold(name), None) is not None and t.id in self.tables:
            self._drop_member(t, name)

    def _leave_casino(self, s):
        if s.table is not None:
            self._leave_table(s, notify_self=False)
        if s.account is not None and self.online.get(s.account.id) is s:
            del self.online[s.account.id]
            self.roster.drop(s.account.id)
            self.by_fold.pop(s.account.folded, None)
            self.store.seen(s.account.id)
            self.lobby({"t": "left", "name": s.account.name, "admin": s.account.admin})
        s.account = None
        s.token = None

    async def _hash(self, secret):
        return await asyncio.get_event_loop().run_in_executor(SECRET_POOL, storage.hash_secret, secret)

    async def _verify(self, secret, pair):
        return await asyncio.get_event_loop().run_in_executor(SECRET_POOL, storage.check_secret, secret, *pair)

    async def h_hello(self, s, protocol, client, platform, language):
        if protocol < PROTOCOL:
            s.send({"t": "update_required", "minimum": "protocol %d" % PROTOCOL})
            s.close(1000, "update required")
            return
        s.greeted = True
        s.pinged_at = self.loop_time()
        log.info("%s: hello from client %.20s on %.20s", s.peer, client, platform)
        s.send({"t": "welcome", "server": self.settings.server_name})

    def h_ping(self, s, id):
        s.send({"t": "pong", "id": id})

    def h_pong(self, s, id):
        pass

    def h_bye(self, s):
        s.close(1000, "bye")
        self.disconnected(s)

    async def h_register(self, s, name, password):
        if not valid_name(name):
            raise Reject("name_invalid")
        if not valid_password(password):
            raise Reject("password_invalid")
        if reserved(name):
            raise Reject("name_reserved")
        if self.store.find(name) is not None:
            raise Reject("name_taken")
        ticket = self.attempts.take([(("register", s.address), self.settings.registrations, REGISTER_WINDOW)])
        if ticket is None:
            raise Reject("too_many_attempts")
        key = storage.new_recovery_key()
        pw, rec = await self._hash(password), storage.hash_key(key)
        account = self.store.create(name, pw, rec)
        if account is None:
            self.attempts.give_back(ticket)
            raise Reject("name_taken")
        token = self.store.issue_token(account.id)
        self._enter(s, account, {"t": "registered", "token": token, "recovery": key})

    async def h_login(self, s, name, password):
        ticket = self._login_attempt(s, name)
        account = self.store.find(name)
        if account is None or not await self._verify(password, self.store.password_of(account.id)):
            raise Reject("wrong_credentials")
        self.attempts.give_back(ticket)
        account = self.store.account(account.id)
        if account is None:
            raise Reject("wrong_credentials")
        self._check_ban(account)
        self._enter(s, account, {"t": "logged_in", "token": self.store.issue_token(account.id)})

    def h_resume(self, s, token):
        account = self.store.token_account(token) if token else None
        if account is None:
            raise Reject("session_expired")
        self._check_ban(account)
        self._enter(s, account, {"t": "logged_in", "token": token})

    async def h_recover(self, s, name, recovery, password):
        if not valid_password(password):
            raise Reject("password_invalid")
        ticket = self._login_attempt(s, name)
        account = self.store.find(name)
        key = storage.normalise_recovery(recovery)
        if account is None or not storage.check_key(key, *self.store.recovery_of(account.id)):
            raise Reject("wrong_recovery")
        self.attempts.give_back(ticket)
        self._check_ban(account)
        self.store.set_password(account.id, await self._hash(password))
        self._enter(s, account, {"t": "logged_in", "token": self.store.issue_token(account.id)})

    def h_logout(self, s):
        if s.token:
            self.store.revoke_token(s.token)
        self._leave_casino(s)
        s.send({"t": "logged_out"})

    async def h_change_password(self, s, old, new):
        ticket = self._login_attempt(s, s.name)
        if not await self._verify(old, self.store.password_of(s.account.id)):
            raise Reject("wrong_credentials")
        self.attempts.give_back(ticket)
        if not valid_password(new):
            raise Reject("password_invalid")
        self.store.set_password(s.account.id, await self._hash(new))
        s.token = self.store.issue_token(s.account.id)
        s.send({"t": "password_changed", "token": s.token})

    async def h_delete_account(self, s, password):
        ticket = self._login_attempt(s, s.name)
        if not await self._verify(password, self.store.password_of(s.account.id)):
            raise Reject("wrong_credentials")
        self.attempts.give_back(ticket)
        account = s.account
        self._leave_casino(s)
        self.store.delete(account.id)
        s.send({"t": "account_deleted"})
        log.info("account %s deleted", account.name)

    def h_rename(self, s, name):
        if not valid_name(name) or name.lower().startswith("bot "):
            raise Reject("name_invalid")
        if reserved(name):
            raise Reject("name_reserved")
        old = s.account.name
        if name == old:
            return
        wait = s.account.renamed + RENAME_DAYS * 86400 - self.clock()
        if s.account.renamed and wait > 0:
            raise Reject("rename_too_soon", n=max(1, math.ceil(wait / 86400)))
        other = self.store.find(name)
        if other is not None and other.id != s.account.id:
            raise Reject("name_taken")
        if s.table is not None:
            raise Reject("already_playing")
        if not self.store.rename(s.account.id, name):
            raise Reject("name_taken")
        old_folded = s.account.folded
        s.account = self.store.account(s.account.id)
        self.roster.put(s.account.id, s.account.name, s.account.admin)
        if self.by_fold.get(old_folded) is s:
            del self.by_fold[old_folded]
        self.by_fold[s.account.folded] = s
        s.send({"t": "renamed_self", "name": name})
        self.lobby({"t": "renamed", "old": old, "name": name}, skip=s)

    def h_set_privacy(self, s, **values):
        privacy = {k: min(max(v, 0), 3) for k, v in values.items()}
        self.store.set_privacy(s.account.id, privacy)
        s.account.privacy = privacy
        s.send(dict(t="privacy", **privacy))

    # Lobby chat and private messages

    def _chat_text(self, s, text):
        text = text.strip()
        if not text or len(text) > CHAT_MAX or any(ord(c) < 32 for c in text):
            raise Reject("chat_invalid")
        muted = s.account.muted_until - self.clock()
        if muted > 0:
            raise Reject("chat_muted", minutes=max(1, math.ceil(muted / 60)))
        now = self.loop_time()
        while s.chat_times and now - s.chat_times[0] > CHAT_WINDOW:
            s.chat_times.popleft()
        if len(s.chat_times) >= CHAT_BURST:
            raise Reject("chat_too_fast")
        s.chat_times.append(now)
        return text

    def h_say(self, s, text):
        text = self._chat_text(s, text)
        line = {"from": s.name, "text": text, "admin": s.account.admin}
        self.chat.append(line)
        msg = self.encode(dict(t="said", **line))
        for other in list(self.online.values()):
            if s.account.id not in other.ignored:
                other.conn.send_text(msg)

    def _target(self, s, name):
        if not name:
            raise Reject("no_such_player")
        account = self.store.find(name)
        if account is None:
            raise Reject("no_such_player")
        if account.id == s.account.id:
            raise Reject("not_yourself")
        return account

    def _permits(self, owner, other, what):
        """Whether `owner`'s privacy lets `other` do `what`: 0 nobody, 1 everyone,
        2 friends, 3 friends and their friends. Ignoring someone refuses all."""
        if other.id in self.store.ignored(owner.id):
            return False
        if other.admin and getattr(self.store.account(other.id), "admin", False):  # the flag may be gone
            return True
        level = owner.privacy.get(what, 1)
        if level == 1:
            return True
        if level == 0:
            return False
        mine = set(self.store.friends(owner.id))
        if other.id in mine:
            return True
        return level == 3 and bool(mine & set(self.store.friends(other.id)))

    def h_tell(self, s, name, text):
        target = self._target(s, name)
        text = self._chat_text(s, text)
        if not self._permits(target, s.account, "messages"):
            raise Reject("refuses_messages", name=target.name)
        self.store.add_message(s.account.id, target.id, text)
        msg = {"t": "told", "from": s.name, "to": target.name, "text": text}
        s.send(msg)
        other = self.online.get(target.id)
        if other is not None:
            other.send(msg)

    def _send_conversations(self, s):
        items = []
        for partner, unread in self.store.conversations(s.account.id):
            a = self.store.account(partner)
            if a:
                items.append({"name": a.name, "unread": unread})
        s.send({"t": "conversations", "items": items})

    def h_conversations(self, s):
        self._send_conversations(s)

    def h_conversation(self, s, name):
        partner = self.store.find(name)
        if partner is None:
            s.send({"t": "conversation", "name": name, "messages": []})
            return
        names = {s.account.id: s.name, partner.id: partner.name}
        lines = [{"from": names[src], "text": text} for src, text in self.store.conversation(s.account.id, partner.id)]
        s.send({"t": "conversation", "name": partner.name, "messages": lines})

    def h_all_players(self, s):
        online = {fold(n) for n in self.presence_names()}
        names = self.store.all_names()
        s.send({"t": "all_players", "items": [{"name": n, "online": fold(n) in online} for n in names],
                "accounts": len(names)})

    def h_ignore(self, s, name, on=True):
        target = self._target(s, name)
        self.store.set_ignore(s.account.id, target.id, on)
        s.ignored = self.store.ignored(s.account.id)
        s.send({"t": "ignored" if on else "unignored", "name": target.name})

    def h_unignore(self, s, name):
        self.h_ignore(s, name, on=False)

    # Friends

    def _friends_msg(self, s):
        items = []
        for fid in self.store.friends(s.account.id):
            a = self.store.account(fid)
            if a is None:
                continue
            # Presence privacy hides whether and when a friend was here; tables
            # privacy hides at which table they sit.
            if not self._permits(a, s.account, "presence"):
                items.append({"name": a.name, "where": "offline", "days_ago": -1})
                continue
            item = {"name": a.name, "where": "offline",
                    "days_ago": int(max(0, self.clock() - a.last_seen) // 86400)}
            other = self.online.get(fid)
            if other is not None:
                item["where"] = "casino"
                t = other.table
                if t is not None and self._permits(a, s.account, "tables"):
                    item.update(where="playing" if t.playing else "table", table=t.id, game=t.game,
                                players=len(t.players), max=t.max)
                    item["private"] = t.private
            items.append(item)
        incoming, outgoing = self.store.requests(s.account.id)
        return {"t": "friends", "items": sorted(items, key=lambda i: fold(i["name"])),
                "incoming": self._names(incoming), "outgoing": self._names(outgoing)}

    def _names(self, ids):
        return [a.name for a in map(self.store.account, ids) if a]

    def h_friends(self, s):
        s.send(self._friends_msg(s))

    def _notify(self, account_id, msg):
        other = self.online.get(account_id)
        if other is not None:
            other.send(msg)

    def h_friend_request(self, s, name):
        target = self._target(s, name)
        me = s.account.id
        if self.store.are_friends(me, target.id):
            raise Reject("already_friends")
        if self.store.has_request(me, target.id):
            raise Reject("already_requested")
        if self.store.has_request(target.id, me):
            return self.h_friend_accept(s, name)
        if len(self.store.friends(me)) >= FRIENDS_MAX:
            raise Reject("too_many_friends", n=FRIENDS_MAX)
        if me in self.store.ignored(target.id):
            raise Reject("refuses_friends", name=target.name)
        self.store.add_request(me, target.id)
        s.send({"t": "friend_request_sent", "name": target.name})
        self._notify(target.id, {"t": "friend_requested", "from": s.name})

    def h_friend_accept(self, s, name):
        target = self._target(s, name)
        if not self.store.has_request(target.id, s.account.id):
            raise Reject("no_request")
        if len(self.store.friends(s.account.id)) >= FRIENDS_MAX:
            raise Reject("too_many_friends", n=FRIENDS_MAX)
        self.store.befriend(s.account.id, target.id)
        s.send({"t": "friend_added", "name": target.name})
        self._notify(target.id, {"t": "friend_accepted", "name": s.name})

    def h_friend_refuse(self, s, name):
        target = self._target(s, name)
        if not self.store.drop_request(target.id, s.account.id):
            raise Reject("no_request")
        s.send({"t": "friend_refused", "name": target.name})
        self._notify(target.id, {"t": "friend_refused", "name": s.name, "by_them": True})

    def h_friend_cancel(self, s, name):
        target = self._target(s, name)
        if not self.store.drop_request(s.account.id, target.id):
            raise Reject("no_request")
        s.send({"t": "friend_cancelled", "name": target.name})
        self._notify(target.id, {"t": "friend_cancelled", "name": s.name, "by_them": True})

    def h_friend_remove(self, s, name):
        target = self._target(s, name)
        if not self.store.unfriend(s.account.id, target.id):
            raise Reject("no_such_player")
        s.send({"t": "friend_removed", "name": target.name})
        self._notify(target.id, {"t": "friend_removed", "name": s.name})

    # Tables

    def _my_table(self, s, host=False):
        t = s.table
        if t is None:
            raise Reject("not_seated")
        if host and fold(t.host) != s.account.folded:
            raise Reject("not_host")
        return t

    def _send_table(self, t):
        t.broadcast(t.full())
        self.mark_tables()

    def h_create_table(self, s, game, max, private):
        if game not in GAMES:
            raise Reject("unknown_game")
        if s.table is not None:
            raise Reject("already_seated")
        t = Table(self, self.next_table, game, s.name, min(max_players(max), 8), private)
        self.next_table += 1
        self.tables[t.id] = t
        t.players.append(s.name)
        s.table = t
        s.send(dict(t.full(), chat=[]))
        # A private table is announced too: the lobby's list shows it as
        # private, and only its code lets anyone in.
        self.lobby({"t": "table_created", "name": s.name, "game": game}, skip=s)
        self.mark_tables()

    def h_join_table(self, s, id, code):
        t = self.tables.get(id)
        if t is None:
            raise Reject("table_not_found")
        if s.table is t:
            raise Reject("already_seated")
        if s.account.folded in t.banned:
            raise Reject("banned_table")
        invited = s.invites.get(t.id, False)
        if t.private and not invited and not self.is_admin(s):
            # No code at all (joining a friend, say) is told apart from a wrong one.
            if not code:
                raise Reject("private_table")
            self._check_code(s, t, code)
        host = self.session_by_fold(fold(t.host))
        if host is not None and not invited and not self._permits(host.account, s.account, "joins"):
            raise Reject("refuses_joins", name=host.name)
        s.invites.pop(t.id, None)
        if s.table is not None:
            self._leave_table(s)
            if t.id not in self.tables:
                raise Reject("table_not_found")
        spectator = t.playing or len(t.players) >= t.max
        if t.saved_id and not any(fold(n) == s.account.folded for n in t.saved_players):
            spectator = True
        if spectator:
            t.spectators.append(s.name)
        else:
            t.players.append(s.name)
        s.table = t
        s.send(dict(t.full(), chat=list(t.chat), **({"stream": t.stream} if t.stream else {})))
        t.broadcast({"t": "table_joined", "name": s.name, "text": t.game, "spectator": spectator}, skip=s.name)
        t.broadcast(t.full(), skip=s.name)
        self.mark_tables()

    def _check_code(self, s, t, code):
        ticket = self.attempts.take([(("code", s.address), CODE_TRIES, CODE_WINDOW),
                                     (("code", s.account.id), CODE_TRIES, CODE_WINDOW)])
        if ticket is None:
            raise Reject("too_many_attempts")
        typed = "".join(ch for ch in code if ch not in " -")  # as it is read aloud and typed back
        if not hmac.compare_digest(typed.encode(), t.code.encode()):
            raise Reject("wrong_code")
        self.attempts.give_back(ticket)

    def h_leave_table(self, s):
        if s.table is None:
            s.send({"t": "table_left"})
            return
        self._leave_table(s)

    def _leave_table(self, s, notify_self=True):
        t = s.table
        s.table = None
        if notify_self:
            s.send({"t": "table_left"})
            s.send(self._tables_msg())
        self._drop_member(t, s.name)

    def _drop_member(self, t, name):
        folded = fold(name)
        spectator = any(fold(n) == folded for n in t.spectators)
        if t.match is not None and not t.match.over and name in t.match.order:
            t.match.quit(name, left=True)
        for group in (t.players, t.spectators):
            for n in list(group):
                if fold(n) == folded:
                    group.remove(n)
        if not t.humans():
            self._close_table(t)
            return
        t.broadcast({"t": "table_parted", "name": name, "text": t.game, "spectator": spectator})
        if fold(t.host) == folded:
            humans = [n for n in t.players if not is_bot(n)] or t.humans()
            present = [n for n in humans if self.session_by_fold(fold(n))]
            t.host = (present or humans)[0]
            t.broadcast({"t": "table_host", "name": t.host})
        self._send_table(t)

    def _close_table(self, t):
        for handle, _ in t.away.values():
            handle.cancel()
        t.away.clear()
        if t.match is not None:
            t.match.stop()
        for b in t.bots():
            self._bot_gone(b)
        self.tables.pop(t.id, None)
        self.mark_tables()

    def _bot_gone(self, name):
        self.bot_presence.discard(name)

    def h_table_say(self, s, text):
        t = self._my_table(s)
        text = self._chat_text(s, text)
        t.chat = (t.chat + [{"from": s.name, "text": text}])[-CHAT_HISTORY:]
        t.broadcast({"t": "table_said", "from": s.name, "text": text, "spectator": s.name in t.spectators})

    def h_toggle_spectator(self, s):
        t = self._my_table(s)
        if t.playing:
            # Asked during a match: the change waits for its end (asking again takes it back).
            t.next_toggle ^= {s.account.folded}
            becomes_spectator = s.name in t.players
            if s.account.folded not in t.next_toggle:
                becomes_spectator = not becomes_spectator
            t.broadcast({"t": "table_spectator", "name": s.name, "spectator": becomes_spectator, "next": True})
            return
        if s.name in t.spectators:
            if t.saved_id and not any(fold(n) == s.account.folded for n in t.saved_players):
                raise Reject("reserved_table", name=", ".join(t.waiting()))
            if len(t.players) >= t.max:
                raise Reject("table_full")
            t.spectators.remove(s.name)
            t.players.append(s.name)
            spectator = False
        else:
            t.players.remove(s.name)
            t.spectators.append(s.name)
            spectator = True
        t.broadcast({"t": "table_spectator", "name": s.name, "spectator": spectator, "next": False})
        self._send_table(t)

    def h_set_table_private(self, s, private):
        t = self._my_table(s, host=True)
        t.set_private(private)
        t.broadcast({"t": "table_privacy", "name": s.name, "private": private})
        self._send_table(t)

    def h_ban_from_table(self, s, name):
        t = self._my_table(s)
        if fold(t.host) != s.account.folded and not self.is_admin(s):
            raise Reject("not_host")
        if fold(name) == s.account.folded:
            raise Reject("not_yourself")
        if is_bot(name):
            raise Reject("no_such_player")
        other = self.session_by_fold(fold(name))
        if other is None or other.table is not t:
            raise Reject("not_present")
        if self.is_admin(other) and not self.is_admin(s):
            raise Reject("cannot_moderate_admin")
        t.banned.add(other.account.folded)
        other.send({"t": "table_banned", "by": s.name, "spectator": other.name in t.spectators, "next": False})
        self._leave_table(other)

    def h_add_bot(self, s):
        t = self._my_table(s, host=True)
        if t.playing:
            raise Reject("already_playing")
        if len(t.players) >= t.max:
            raise Reject("table_full")
        name = t.free_bot_name()
        t.players.append(name)
        t.skills[name] = 0.6 + 0.4 * random.random()
        self.bot_presence.add(name)
        t.broadcast({"t": "table_joined", "name": name, "text": t.game, "spectator": False})
        self._send_table(t)

    def h_remove_bot(self, s):
        t = self._my_table(s, host=True)
        if t.playing:
            raise Reject("already_playing")
        bots = t.bots()
        if not bots:
            raise Reject("no_bot")
        name = bots[-1]
        t.players.remove(name)
        self._bot_gone(name)
        t.broadcast({"t": "table_parted", "name": name, "text": t.game, "spectator": False})
        self._send_table(t)

    def h_call_tester(self, s):
        raise Reject("no_tester")

    def h_invite(self, s, name):
        t = self._my_table(s)
        target = self._target(s, name)
        other = self.online.get(target.id)
        if other is None:
            raise Reject("not_present")
        if other.table is t:
            raise Reject("already_seated")
        now = self.loop_time()
        if now - s.invites.get(("sent", target.id), -1e9) < INVITE_SPACING:
            raise Reject("invite_too_fast")
        if not self._permits(other.account, s.account, "invites"):
            raise Reject("refuses_invites", name=target.name)
        s.invites[("sent", target.id)] = now
        other.invites[t.id] = True
        other.send({"t": "invited", "from": s.name, "game": t.game, "table": t.id})
        s.send({"t": "invite_sent", "name": target.name, "game": t.game})

    def h_table_stream(self, s, url):
        t = self._my_table(s, host=True)
        if not shareable(url):
            raise Reject("stream_refused")
        t.stream = {"by": s.name, "url": url}
        t.broadcast({"t": "table_stream", "by": s.name, "url": url})

    def h_table_stream_stop(self, s):
        t = self._my_table(s, host=True)
        if t.stream is not None:
            t.stream = None
            t.broadcast({"t": "table_stream_stop", "by": s.name})

    # The match

    def h_start_table(self, s):
        t = self._my_table(s, host=True)
        if t.playing:
            raise Reject("already_playing")
        waiting = t.waiting()
        if waiting:
            raise Reject("players_missing", names=waiting)
        if len(t.players) < 2:
            raise Reject("need_players")
        state = t.saved_state
        if state is not None:
            order = [n for n in state["order"] if any(fold(n) == fold(p) for p in t.players)]
            state = dict(state, order=order)
            self.store.delete_saved(t.saved_id)
            t.saved_id, t.saved_state, t.saved_round, t.saved_players = 0, None, 0, []
        else:
            order = list(t.players)
        t.match = Match(t, order, state=state)
        self._send_table(t)
        t.match.start()

    def _match(self, s):
        t = s.table
        if t is None or t.match is None or t.match.over:
            raise Reject("no_game")
        return t.match

    def h_archery_draw(self, s):
        err = self._match(s).draw(s.name, False)
        if err:
            raise Reject(err)

    def h_archery_cancel(self, s):
        err = self._match(s).draw(s.name, True)
        if err:
            raise Reject(err)

    def h_archery_aim(self, s):
        err = self._match(s).aim(s.name)
        if err:
            raise Reject(err)

    def h_archery_shoot(self, s, elapsed):
        err = self._match(s).shoot(s.name, float(elapsed))
        if err:
            raise Reject(err)

    def h_archery_quit(self, s):
        m = self._match(s)
        if s.name not in m.order:
            raise Reject("not_seated")
        m.quit(s.name, left=False)

    def h_save_game(self, s):
        m = self._match(s)
        if s.name not in m.order:
            raise Reject("not_seated")
        humans = [n for n in m.order if not is_bot(n)]
        accounts = [a for a in map(self.store.find, humans) if a]
        for a in accounts:
            if self.store.saved_count(a.id) >= SAVED_MAX:
                raise Reject("too_many_saved", n=SAVED_MAX)
        state = m.state()
        state["bots"] = {n: s.table.bot_skill(n) for n in m.order if is_bot(n)}
        self.store.save_game(s.table.game, m.round + 1, state, [a.id for a in accounts])
        m.save(s.name)

    def match_finished(self, t, m, saved_by):
        if saved_by is None:
            self._record(t, m)
        for folded in t.next_toggle:
            name = next((n for n in t.members() if fold(n) == folded), None)
            if name is None:
                continue
            if name in t.players:
                t.players.remove(name)
                t.spectators.append(name)
            elif len(t.players) < t.max:
                t.spectators.remove(name)
                t.players.append(name)
            else:
                continue
            t.broadcast({"t": "table_spectator", "name": name, "spectator": name in t.spectators, "next": False})
        t.next_toggle = set()
        self._send_table(t)

    def _record(self, t, m):
        humans = [n for n in m.order if not is_bot(n)]
        for n in humans:
            a = self.store.find(n)
            if a is not None:
                self.store.add_score(a.id, t.game, m.totals[n])
        week = self.store.leaderboard(t.game, storage.week_start(self.clock()))
        ever = self.store.leaderboard(t.game, 0)
        for n in humans:
            a = self.store.find(n)
            if a is None:
                continue
            w = next((r for r in week if r[1] == a.id), None)
            e = next((r for r in ever if r[1] == a.id), None)
            self.send_to_names([n], {"t": "archery_place", "score": m.totals[n], "best": e[3] if e else 0,
                                     "week": w[0] if w else 0, "all": e[0] if e else 0})

    def h_saved_games(self, s):
        items = []
        for sid, game, round_no, state, at in self.store.saved_games(s.account.id):
            items.append({"id": sid, "game": game, "round": round_no, "players": state.get("order", []),
                          "days_ago": int(max(0, self.clock() - at) // 86400)})
        s.send({"t": "saved_games", "items": items})

    def h_open_saved(self, s, id):
        saved = self.store.saved_game(id, s.account.id)
        if saved is None:
            raise Reject("saved_private" if self.store.saved_exists(id) else "game_not_found")
        if any(t.saved_id == id for t in self.tables.values()):
            raise Reject("already_open")
        if s.table is not None:
            self._leave_table(s)
        sid, game, round_no, state, _ = saved
        order = state.get("order", [])
        t = Table(self, self.next_table, game, s.name, max(len(order), 2), False)
        self.next_table += 1
        self.tables[t.id] = t
        t.saved_id, t.saved_state, t.saved_round = sid, state, round_no
        t.saved_players = [n for n in order if not is_bot(n)]
        # Players are seated in the saved order as they come; bots at once.
        t.players.append(s.name)
        for b, skill in state.get("bots", {}).items():
            t.players.append(b)
            t.skills[b] = skill
            self.bot_presence.add(b)
        s.table = t
        s.send(dict(t.full(), chat=[]))
        self.mark_tables()

    def h_delete_saved(self, s, id):
        if self.store.saved_game(id, s.account.id) is None:
            raise Reject("game_not_found")
        if any(t.saved_id == id for t in self.tables.values()):
            raise Reject("already_open")
        self.store.delete_saved(id)
        s.send({"t": "saved_deleted", "n": id})

    def h_leaderboard(self, s, game, period):
        if game not in GAMES:
            raise Reject("unknown_game")
        since = storage.week_start(self.clock()) if period == "week" else 0
        rows = self.store.leaderboard(game, since)
        msg = {"t": "leaderboard", "game": game, "period": period,
               "items": [{"rank": r, "name": n, "score": sc} for r, _, n, sc in rows[:LEADERBOARD_SIZE]]}
        if s.account is not None:
            mine = next((r for r in rows if r[1] == s.account.id), None)
            if mine is not None:
                msg["mine"] = {"rank": mine[0], "name": mine[2], "score": mine[3]}
        s.send(msg)

    # Moderation

    def _admin(self, s):
        if not self.is_admin(s):
            raise Reject("not_admin")

    def _moderate_target(self, s, name):
        self._admin(s)
        target = self._target(s, name)
        if target.admin:
            raise Reject("cannot_moderate_admin")
        return target

    def h_report(self, s, name, reason):
        target = self._target(s, name)
        if len(reason) > CHAT_MAX:
            raise Reject("chat_invalid")
        last = self.store.last_report(s.account.id, target.id)
        if last is not None and self.clock() - last < REPORT_SPACING:
            raise Reject("report_too_soon")
        self.store.add_report(s.account.id, target.id, reason)
        s.send({"t": "reported", "name": target.name})
        # "minutes": how long ago the report was made, as the reports list
        # gives its days; the moderators present hear it as it comes.
        notice = {"t": "report_received", "from": s.name, "name": target.name, "reason": reason,
                  "minutes": 0}
        for other in list(self.online.values()):
            if other.account.admin and self.is_admin(other):
                other.send(notice)

    def h_reports(self, s):
        self._admin(s)
        items = [{"from": r["src"], "name": r["target"], "reason": r["reason"],
                  "days_ago": int(max(0, self.clock() - r["at"]) // 86400)} for r in self.store.reports()]
        s.send({"t": "reports", "items": items})

    def h_warn(self, s, name, text):
        target = self._moderate_target(s, name)
        if not text.strip() or len(text) > CHAT_MAX:
            raise Reject("chat_invalid")
        # The moderation notices share one shape; a warning lasts no minutes.
        msg = {"t": "warned", "by": s.name, "name": target.name, "text": text, "minutes": 0}
        self._notify(target.id, msg)
        s.send({"t": "moderated", "what": "warn", "name": target.name})

    def h_mute(self, s, name, minutes):
        target = self._moderate_target(s, name)
        minutes = min(max(minutes, 0), 10080)
        self.store.set_mute(target.id, self.clock() + minutes * 60 if minutes else 0)
        other = self.online.get(target.id)
        if other is not None:
            other.account.muted_until = self.clock() + minutes * 60 if minutes else 0
            other.send({"t": "muted", "by": s.name, "name": target.name, "minutes": minutes})
        s.send({"t": "moderated", "what": "mute", "name": target.name, "minutes": minutes})

    def h_kick(self, s, name):
        target = self._moderate_target(s, name)
        other = self.online.get(target.id)
        if other is None:
            raise Reject("not_present")
        other.send({"t": "kicked", "reason": "kicked"})
        other.close(1000, "kicked")
        self.disconnected(other)
        s.send({"t": "moderated", "what": "kick", "name": target.name})

    def h_ban(self, s, name, days):
        target = self._moderate_target(s, name)
        days = min(max(days, 0), 3650)
        self.store.set_ban(target.id, self.clock() + days * 86400 if days else 0)
        other = self.online.get(target.id)
        if other is not None:
            other.send({"t": "kicked", "reason": "banned", "days": days})
            other.close(1000, "banned")
            self.disconnected(other)
        s.send({"t": "moderated", "what": "ban", "name": target.name, "days": days})

    def h_unban(self, s, name):
        self._admin(s)
        target = self._target(s, name)
        self.store.set_ban(target.id, None)
        s.send({"t": "moderated", "what": "unban", "name": target.name})


def max_players(value):
    return min(max(value, 2), 8)


def shareable(url):
    """An http(s) address on the public internet: no loopback, private,
    link-local or unnamed host, so a shared stream cannot reach into anyone's network."""
    if not isinstance(url, str) or len(url) > 2048 or any(ord(c) <= 32 for c in url):
        return False
    try:
        parts = urllib.parse.urlsplit(url)
        host = parts.hostname
        parts.port  # raises on a bad port
    except ValueError:
        return False
    if parts.scheme not in ("http", "https") or not host:
        return False
    host = host.rstrip(".").lower()
    if host == "localhost" or host.endswith(".localhost") or host.endswith(".local") or "." not in host and ":" not in host:
        return False
    try:
        ip = ipaddress.ip_address(host)
    except ValueError:
        ip = _resolver_address(host)
        if ip is None:
            return True
    if ip.version == 6 and ip.ipv4_mapped:
        ip = ip.ipv4_mapped
    return ip.is_global


def _resolver_address(host):
    """The address the system's resolver makes of a host written as numbers in
    one of the old forms ("127.1", "0x7f.1", "0177.0.0.1", "2130706433"), or
    None for a name that needs a look-up."""
    if not all(c in "0123456789abcdefx." for c in host):
        return None
    try:
        return ipaddress.ip_address(socket.inet_aton(host))
    except OSError:
        return None


BUSY = {"login", "register", "recover", "resume", "logout", "change_password", "delete_account", "ignore",
        "unignore", "report", "create_table", "join_table", "leave_table", "saved_games", "open_saved",
        "delete_saved", "reports", "warn", "mute", "kick", "ban", "unban"}
HANDLERS = {
    "hello": (Server.h_hello, False),
    "ping": (Server.h_ping, False),
    "pong": (Server.h_pong, False),
    "bye": (Server.h_bye, False),
    "register": (Server.h_register, False),
    "login": (Server.h_login, False),
    "resume": (Server.h_resume, False),
    "recover": (Server.h_recover, False),
    "logout": (Server.h_logout, True),
    "change_password": (Server.h_change_password, True),
    "delete_account": (Server.h_delete_account, True),
    "rename": (Server.h_rename, True),
    "set_privacy": (Server.h_set_privacy, True),
    "say": (Server.h_say, True),
    "tell": (Server.h_tell, True),
    "conversations": (Server.h_conversations, True),
    "conversation": (Server.h_conversation, True),
    "all_players": (Server.h_all_players, True),
    "ignore": (Server.h_ignore, True),
    "unignore": (Server.h_unignore, True),
    "friends": (Server.h_friends, True),
    "friend_request": (Server.h_friend_request, True),
    "friend_accept": (Server.h_friend_accept, True),
    "friend_refuse": (Server.h_friend_refuse, True),
    "friend_cancel": (Server.h_friend_cancel, True),
    "friend_remove": (Server.h_friend_remove, True),
    "create_table": (Server.h_create_table, True),
    "join_table": (Server.h_join_table, True),
    "leave_table": (Server.h_leave_table, True),
    "start_table": (Server.h_start_table, True),
    "table_say": (Server.h_table_say, True),
    "toggle_spectator": (Server.h_toggle_spectator, True),
    "set_table_private": (Server.h_set_table_private, True),
    "ban_from_table": (Server.h_ban_from_table, True),
    "add_bot": (Server.h_add_bot, True),
    "remove_bot": (Server.h_remove_bot, True),
    "call_tester": (Server.h_call_tester, True),
    "invite": (Server.h_invite, True),
    "table_stream": (Server.h_table_stream, True),
    "table_stream_stop": (Server.h_table_stream_stop, True),
    "save_game": (Server.h_save_game, True),
    "saved_games": (Server.h_saved_games, True),
    "open_saved": (Server.h_open_saved, True),
    "delete_saved": (Server.h_delete_saved, True),
    "leaderboard": (Server.h_leaderboard, False),
    "archery_draw": (Server.h_archery_draw, True),
    "archery_cancel": (Server.h_archery_cancel, True),
    "archery_aim": (Server.h_archery_aim, True),
    "archery_shoot": (Server.h_archery_shoot, True),
    "archery_quit": (Server.h_archery_quit, True),
    "report": (Server.h_report, True),
    "reports": (Server.h_reports, True),
    "warn": (Server.h_warn, True),
    "mute": (Server.h_mute, True),
    "kick": (Server.h_kick, True),
    "ban": (Server.h_ban, True),
    "unban": (Server.h_unban, True),
}
