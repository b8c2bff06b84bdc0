import random
import unittest

from gameserver import archery
from gameserver.match import Match


class StubTable:
    """Records what a match says and keeps its timers for the test to run."""

    pace = 0.0
    hesitation = 0.0

    def __init__(self):
        self.sent = []
        self.timers = []
        self.done = None

    def broadcast(self, msg, skip=None):
        self.sent.append(msg)

    def now(self):
        return 0.0

    def later(self, seconds, fn):
        table = self

        class Handle:
            def cancel(self):
                if self in table.timers:
                    table.timers.remove(self)

        h = Handle()
        h.fn, h.seconds = fn, seconds
        self.timers.append(h)
        return h

    def run_timers(self):
        """Runs the pauses between turns and rounds, not the turn time-outs."""
        for h in [h for h in self.timers if h.seconds < 10]:
            if h in self.timers:
                self.timers.remove(h)
                h.fn()

    def bot_skill(self, name):
        return 1.0

    def finished(self, match, saved_by):
        self.done = (match, saved_by)


class MatchState(unittest.TestCase):
    def test_saved_state_does_not_repeat_a_shot_or_a_finished_round(self):
        t = StubTable()
        m = Match(t, ["Ann", "Ben"], rng=random.Random(3))
        m.start()
        self.assertEqual(m.state()["index"], 0)  # Ann's turn in course: she shoots it again
        m.shoot("Ann", 0.0)
        self.assertEqual((m.state()["arrow"], m.state()["index"]), (1, 1))  # Ann's arrow is done
        m.round_scores["Ann"] = m.totals["Ann"] = 5  # whatever the arrow scored
        for _ in range(5):
            t.run_timers()
            m._score(m.turn["player"], 5, False, False)
        t.run_timers()  # both made 15: the second round is due
        self.assertTrue(m.round_due)
        s = m.state()
        self.assertEqual((s["round"], s["arrow"], s["index"], set(s["round_scores"].values())), (1, 1, 0, {0}))
        resumed = Match(StubTable(), s["order"], state=s)
        resumed.start()
        turn = [e for e in resumed.table.sent if e["t"] == "archery_turn"][0]
        self.assertEqual((turn["player"], turn["arrow"], turn["round"]), (s["order"][0], 1, 2))

    def test_everyone_failing_ends_with_the_best_of_them(self):
        t = StubTable()
        m = Match(t, ["Ann", "Ben"], rng=random.Random(1))
        m.start()
        while not m.over:
            points = 4 if m.turn["player"] == "Ann" else 3  # 12 and 9: both below 15
            m._score(m.turn["player"], points, False, False)
            t.run_timers()
        end = [e for e in t.sent if e["t"] == "archery_end"][0]
        self.assertEqual(end["winners"], ["Ann"])
        self.assertEqual(end["ranking"], [{"name": "Ann", "total": 12}, {"name": "Ben", "total": 9}])
        self.assertEqual(len([e for e in t.sent if e["t"] == "archery_out"]), 2)
        self.assertEqual(archery.required(0), 15)

    def test_the_match_ends_when_the_last_person_is_put_out(self):
        t = StubTable()
        m = Match(t, ["Ann", "Bot Ada", "Bot Bruno"], rng=random.Random(5))
        m.start()
        for _ in range(100):
            if m.over:
                break
            if m.turn is not None and m.turn["player"] == "Ann":
                m._score("Ann", 3, False, False)  # 9 in the round: out
            t.run_timers()  # the bots' turns and the pauses
        self.assertTrue(m.over)
        rounds = [e["round"] for e in t.sent if e["t"] == "archery_round"]
        self.assertEqual(rounds, [1])
        self.assertIn({"t": "archery_out", "player": "Ann"}, t.sent)
        end = [e for e in t.sent if e["t"] == "archery_end"][0]
        self.assertTrue(end["winners"])
        self.assertNotIn("Ann", end["winners"])
        self.assertEqual([r["name"] for r in end["ranking"]][-1], "Ann")


if __name__ == "__main__":
    unittest.main()
