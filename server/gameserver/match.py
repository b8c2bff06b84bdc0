"""An online archery match at one table: seat order, rounds, turns, scoring
from the reconstructed sweep, eliminations, and the bots' play."""

import math
import random

from . import archery
from .names import is_bot

TURN_SECONDS = 45.0  # a player who neither shoots nor gives up in this time loses the arrow
AIM_SLACK = 2.0  # an "elapsed" may exceed the aim time the server saw by this much (network)


class Match:
    """Drives one match. `table` gives broadcast(), send_to(name, msg),
    later(seconds, fn) -> handle, pace (bot timing factor), hesitation (the
    share of the bots' draws eased back) and finished(match)."""

    def __init__(self, table, order, rng=None, state=None):
        self.table = table
        self.rng = rng or random.Random()
        self.order = list(order)
        self.totals = {n: 0 for n in self.order}
        self.round_scores = {n: 0 for n in self.order}
        self.alive = {n: True for n in self.order}
        self.round = 0
        self.arrow = 1
        self.index = -1  # seat of the current turn in `order`
        self.resumed = state is not None
        if state:
            self.totals.update(state["totals"])
            self.round_scores.update(state["round_scores"])
            self.alive.update(state["alive"])
            self.round, self.arrow, self.index = state["round"], state["arrow"], state["index"] - 1
        self.turn = None  # {player, start, direction, since, aim_at, drawing}
        self.timer = None
        self.bot_timer = None
        self.over = False
        self.round_due = False  # the round ended; the next one has not begun

    # What a saved game keeps: the turn in course starts again on resume, an
    # arrow already shot is not shot again.
    def state(self):
        scores, arrow, index = dict(self.round_scores), self.arrow, self.index
        if self.round_due:
            scores, arrow, index = {n: 0 for n in self.order}, 1, 0
        elif self.turn is None:
            index += 1
        return {"order": self.order, "totals": self.totals, "round_scores": scores,
                "alive": self.alive, "round": self.round, "arrow": arrow, "index": index}

    def standings(self):
        return [{"name": n, "total": self.totals[n], "round_score": self.round_scores[n],
                 "alive": self.alive[n]} for n in self.order]

    def start(self):
        self.table.broadcast({"t": "archery_start", "players": self.order, "standings": self.standings(),
                              "resumed": self.resumed})
        self._begin_round(self.resumed)

    def catch_up(self, name):
        """Tells a player who came back where the match stands."""
        send = lambda msg: self.table.send_to(name, msg)  # noqa: E731
        send({"t": "archery_start", "players": self.order, "standings": self.standings(), "resumed": True})
        send({"t": "archery_round", "round": self.round + 1, "requirement": archery.required(self.round),
              "order": self._living(), "resumed": True})
        if self.turn is not None:
            t = self.turn
            send({"t": "archery_turn", "player": t["player"], "arrow": self.arrow, "start": t["start"],
                  "direction": t["direction"], "round": self.round + 1})

    def _living(self):
        return [n for n in self.order if self.alive[n]]

    def _begin_round(self, resumed=False):
        self.round_due = False
        if not resumed:
            for n in self.order:
                self.round_scores[n] = 0
            self.arrow, self.index = 1, -1
        self.table.broadcast({"t": "archery_round", "round": self.round + 1,
                              "requirement": archery.required(self.round), "order": self._living(),
                              "resumed": resumed})
        self._next_turn()

    def _next_turn(self):
        self._cancel_timers()
        self.turn = None
        if self.over:
            return
        while self.arrow <= archery.ARROWS:
            for i in range(self.index + 1, len(self.order)):
                if self.alive[self.order[i]]:
                    self.index = i
                    self._give_turn(self.order[i])
                    return
            self.arrow += 1
            self.index = -1
        self._end_round()

    def _give_turn(self, player):
        start = self.rng.uniform(-archery.X_RANGE, archery.X_RANGE)
        direction = self.rng.choice((-1, 1))
        now = self.table.now()
        self.turn = {"player": player, "start": start, "direction": direction, "since": now,
                     "aim_at": None, "drawing": False}
        self.table.broadcast({"t": "archery_turn", "player": player, "arrow": self.arrow,
                              "start": start, "direction": direction, "round": self.round + 1})
        self.timer = self.table.later(TURN_SECONDS, self._timed_out)
        if is_bot(player):
            self._bot_play(player)

    def _cancel_timers(self):
        for t in (self.timer, self.bot_timer):
            if t is not None:
                t.cancel()
        self.timer = self.bot_timer = None

    def is_turn_of(self, name):
        return self.turn is not None and self.turn["player"] == name

    # Requests of the player whose turn it is

    def draw(self, name, cancel):
        if not self.is_turn_of(name):
            return "not_your_turn"
        self.turn["drawing"] = not cancel
        if cancel:
            self.turn["aim_at"] = None
        self.table.broadcast({"t": "archery_drawing", "player": name, "cancel": cancel}, skip=name)
        return None

    def aim(self, name):
        if not self.is_turn_of(name):
            return "not_your_turn"
        self.turn["aim_at"] = self.table.now()
        return None

    def shoot(self, name, elapsed):
        if not self.is_turn_of(name):
            return "not_your_turn"
        t = self.turn
        # A client cannot claim to have aimed longer than it had the turn.
        seen = self.table.now() - (t["aim_at"] if t["aim_at"] is not None else t["since"])
        elapsed = min(max(elapsed, 0.0), max(seen, 0.0) + AIM_SLACK)
        pts, far = archery.shot(t["start"], t["direction"], self.round, elapsed)
        self._score(name, pts, far, False)
        return None

    def _timed_out(self):
        self.timer = None
        if self.turn is not None:
            self._score(self.turn["player"], 0, False, True)

    def _score(self, name, pts, far, timeout):
        self.round_scores[name] += pts
        self.totals[name] += pts
        self.table.broadcast({"t": "archery_shot", "player": name, "arrow": self.arrow, "points": pts,
                              "round_score": self.round_scores[name], "total": self.totals[name],
                              "comic": far and pts == 0, "timeout": timeout})
        self._cancel_timers()
        self.turn = None
        self.bot_timer = self.table.later(0.5 * self.table.pace, self._next_turn)

    def _end_round(self):
        need = archery.required(self.round)
        living = self._living()
        for n in living:
            if self.round_scores[n] < need:
                self.alive[n] = False
                self.table.broadcast({"t": "archery_out", "player": n})
        left = self._living()
        # As when the last player gives up: once no person is left in the
        # match, the bots do not play on to an empty range.
        no_humans = not any(not is_bot(n) for n in left)
        if (not left or no_humans or self.round + 1 >= archery.ROUNDS
                or (len(self.order) > 1 and len(left) == 1)):
            self._finish(left or living)
            return
        self.round += 1
        self.round_due = True
        self.bot_timer = self.table.later(1.0 * self.table.pace, self._begin_round)

    def quit(self, name, left):
        """The player gave up or left the table."""
        if name not in self.alive or not self.alive[name] or self.over:
            return
        self.alive[name] = False
        msg = {"t": "archery_out", "player": name}
        msg["left" if left else "gave_up"] = True
        self.table.broadcast(msg)
        left_players = self._living()
        humans = [n for n in left_players if not is_bot(n)]
        if not humans or (len(self.order) > 1 and len(left_players) <= 1):
            self._finish(left_players)
        elif self.is_turn_of(name):
            self._next_turn()

    def _finish(self, contenders):
        self._cancel_timers()
        self.turn = None
        self.over = True
        best = max((self.totals[n] for n in contenders), default=None)
        winners = [n for n in contenders if self.totals[n] == best]
        ranking = sorted(self.order, key=lambda n: (-self.totals[n], self.order.index(n)))
        self.table.broadcast({"t": "archery_end", "winners": winners,
                              "ranking": [{"name": n, "total": self.totals[n]} for n in ranking]})
        self.table.finished(self, saved_by=None)

    def save(self, by):
        self._cancel_timers()
        self.over = True
        self.table.broadcast({"t": "archery_saved", "by": by})
        self.table.finished(self, saved_by=by)

    def stop(self):
        self._cancel_timers()
        self.over = True

    # Bots: a pause to think, a full draw, then a release near the moment the
    # sweep crosses the centre, off by a human error that grows with the speed.
    # Now and then a bot eases the string back halfway and draws again, as
    # players do: the others hear the easing.

    def _bot_play(self, name):
        pace = self.table.pace
        think = self.rng.uniform(0.8, 2.0)
        draw = self.rng.uniform(0.9, 1.3)
        sweep = archery.Sweep(self.turn["start"], self.turn["direction"], self.round)
        crossings, prev = [], sweep.x
        while sweep.time < 6.0:
            sweep.step()
            if (prev < 0) != (sweep.x < 0) or sweep.x == 0:
                crossings.append(sweep.time)
            prev = sweep.x
        choices = [t for t in crossings if t >= 0.6] or [1.0]
        aim_for = choices[0] if self.rng.random() < 0.7 else self.rng.choice(choices)
        skill = self.table.bot_skill(name)
        elapsed = max(0.0, aim_for + self.rng.gauss(0.0, 0.015 + 0.05 * (1.0 - skill)))
        turn = self.turn

        hesitation = self.table.hesitation

        def begin_draw(again=False):
            if self.turn is turn:
                self.draw(name, False)
                # No random draw at all without hesitation: seeded matches stay as they were.
                if not again and hesitation > 0 and self.rng.random() < hesitation:
                    self.bot_timer = self.table.later(draw * self.rng.uniform(0.3, 0.7) * pace, ease_back)
                else:
                    self.bot_timer = self.table.later(draw * pace, aimed)

        def ease_back():
            if self.turn is turn:
                self.draw(name, True)
                self.bot_timer = self.table.later(self.rng.uniform(0.4, 0.9) * pace, lambda: begin_draw(True))

        def aimed():
            if self.turn is turn:
                self.aim(name)
                self.bot_timer = self.table.later(elapsed * pace, release)

        def release():
            if self.turn is turn:
                pts, far = archery.shot(turn["start"], turn["direction"], self.round, elapsed)
                self._score(name, pts, far, False)

        self.bot_timer = self.table.later(think * pace, begin_draw)


def finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)
