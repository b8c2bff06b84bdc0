"""A game table: its seats, spectators, host, chat, bans, stream and match."""

import secrets

from .names import fold, is_bot

CODE_DIGITS = 8

# Bots are "Bot" and a number, which the program leaves out of the voice view.
BOT_PREFIX = "Bot "


class Table:
    def __init__(self, server, table_id, game, host, max_players, private):
        self.server = server
        self.id = table_id
        self.game = game
        self.host = host
        self.max = max_players
        self.private = private
        self.code = self._new_code() if private else ""
        self.players = []  # names, in seat order; bots included
        self.spectators = []
        self.chat = []
        self.banned = set()  # folded names
        self.stream = None  # {"by", "url"}
        self.match = None
        self.saved_id = 0
        self.saved_state = None
        self.saved_round = 0
        self.saved_players = []  # the humans a saved game waits for
        self.skills = {}
        self.next_toggle = set()  # folded names that change between player and spectator after the match
        self.away = {}  # folded name -> (timer, since): seated players whose connection dropped

    @staticmethod
    def _new_code():
        # Long enough that the server's bound on wrong codes outlasts any guesser.
        return "%0*d" % (CODE_DIGITS, secrets.randbelow(10 ** CODE_DIGITS))

    def set_private(self, private):
        self.private = private
        self.code = self._new_code() if private else ""

    @property
    def playing(self):
        return self.match is not None and not self.match.over

    @property
    def pace(self):
        return self.server.settings.bot_pace

    @property
    def hesitation(self):
        return self.server.settings.bot_hesitation

    def now(self):
        return self.server.loop_time()

    def later(self, seconds, fn):
        return self.server.later(seconds, fn)

    def members(self):
        return self.players + self.spectators

    def humans(self):
        return [n for n in self.members() if not is_bot(n)]

    def bots(self):
        return [n for n in self.players if is_bot(n)]

    def has(self, name):
        f = fold(name)
        return any(fold(n) == f for n in self.members())

    def waiting(self):
        seated = {fold(n) for n in self.players}
        return [n for n in self.saved_players if fold(n) not in seated]

    def bot_skill(self, name):
        return self.skills.get(name, 0.8)

    def free_bot_name(self):
        used = {fold(n) for n in self.server.presence_names()}
        number = 1
        while fold(BOT_PREFIX + str(number)) in used:
            number += 1
        return BOT_PREFIX + str(number)

    def info(self):
        """The public line of the tables list."""
        return {"id": self.id, "game": self.game, "host": self.host, "players": list(self.players),
                "max": self.max, "private": self.private, "playing": self.playing,
                "saved": bool(self.saved_id), "round": self.saved_round, "waiting": self.waiting()}

    def full(self):
        msg = self.info()
        msg.update(t="table", spectators=list(self.spectators), code=self.code)
        return msg

    def send_to(self, name, msg):
        self.server.send_to_names([name], msg)

    def broadcast(self, msg, skip=None):
        self.server.send_to_names(self.humans(), msg, skip=skip)

    def finished(self, match, saved_by):
        self.server.match_finished(self, match, saved_by)
