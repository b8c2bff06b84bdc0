import json
import os
import unittest

from tests.support import REPO
from gameserver import archery
from gameserver.names import fold, valid_name, valid_password
from gameserver.store import RECOVERY_ALPHABET, new_recovery_key, normalise_recovery, week_start


class ArcheryScoring(unittest.TestCase):
    def test_shared_shot_cases(self):
        with open(os.path.join(REPO, "tests", "games", "archery_shot_cases.json")) as f:
            cases = json.load(f)["cases"]
        self.assertGreater(len(cases), 20)
        for c in cases:
            with self.subTest(**c):
                points, far = archery.shot(c["start"], c["direction"], c["round"] - 1, c["elapsed"])
                self.assertEqual((points, far), (c["points"], c["far"]))

    def test_ring_edges(self):
        for distance, points in [(0, 10), (16, 10), (16.01, 9), (144, 2), (144.5, 1), (176, 1), (176.01, 0),
                                 (float("nan"), 0), (float("inf"), 0)]:
            with self.subTest(distance=distance):
                self.assertEqual(archery.points(distance), points)

    def test_sweep_freezes_after_a_minute_and_ignores_non_finite(self):
        self.assertEqual(archery.shot(10, 1, 5, 60.0), archery.shot(10, 1, 5, 1e9))
        self.assertEqual(archery.shot(0, 1, 0, float("nan")), (10, False))


class NamesAndSecrets(unittest.TestCase):
    def test_fold(self):
        self.assertEqual(fold("ÄBC Zoë"), "äbc zoë")
        self.assertEqual(fold("×"), "×")

    def test_name_rules(self):
        for name, ok in [("ab", False), ("abc", True), ("a" * 20, True), ("a" * 21, False), ("a  b", False),
                         ("abc ", False), (" abc", False), ("Zoë-O'Neil_2.", True), ("ab\u2003c", False),
                         ("ab¢c", False), ("日本語", True), ("a\nb", False), (5, False)]:
            with self.subTest(name=name):
                self.assertEqual(valid_name(name), ok)

    def test_password_limits_count_bytes(self):
        self.assertFalse(valid_password("1234567"))
        self.assertTrue(valid_password("12345678"))
        self.assertTrue(valid_password("é" * 64))
        self.assertFalse(valid_password("é" * 65))

    def test_recovery_key(self):
        key = new_recovery_key()
        self.assertEqual(len(key), 16)
        self.assertTrue(set(key) <= set(RECOVERY_ALPHABET))
        written = "-".join(key[i:i + 4] for i in range(0, 16, 4)).lower()
        self.assertEqual(normalise_recovery(written), key)
        spoken = ", ".join(" ".join(key[i:i + 4]) for i in range(0, 16, 4))
        self.assertEqual(normalise_recovery(spoken), key)

    def test_week_starts_on_monday_utc(self):
        monday = 1_799_020_800  # 2027-01-04 00:00 UTC, a Monday
        self.assertEqual(week_start(monday), monday)
        self.assertEqual(week_start(monday + 7 * 86400 - 1), monday)
        self.assertEqual(week_start(monday - 1), monday - 7 * 86400)


if __name__ == "__main__":
    unittest.main()
