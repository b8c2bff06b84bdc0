import unittest

from tests import wire


class WireCatalogueTest(unittest.TestCase):
    """The check every server test runs on what the server sends."""

    def test_faults_it_reports(self):
        cases = [
            ({"t": "kicked", "reason": "elsewhere"}, []),
            ({"t": "kicked", "reason": "logged_in_elsewhere"}, ["not one of @kick_reason"]),
            ({"t": "table_away", "name": "Ann", "seconds": 0.01}, ["not of type integer"]),
            ({"t": "friends", "items": [{"name": "Ann", "where": "lobby"}]}, ["not one of"]),
            ({"t": "said", "from": "Ann", "text": "hi", "colour": "red"}, ["not in the catalogue"]),
            ({"t": "archery_turn", "start": 3}, []),  # an integer is a number too
            ({"t": "joined", "admin": 1}, ["not of type boolean"]),
            ({"t": "shout"}, ["type 'shout' is not in the catalogue"]),
        ]
        for message, expected in cases:
            with self.subTest(message=message):
                found = wire.problems(message)
                self.assertEqual(len(found), len(expected), found)
                for text, problem in zip(expected, found):
                    self.assertIn(text, problem)

    def test_every_set_named_by_a_member_exists(self):
        def kinds(k):
            if isinstance(k, list):
                yield from kinds(k[0])
            elif isinstance(k, dict):
                for v in k.values():
                    yield from kinds(v)
            else:
                yield k
        for side in ("server", "client"):
            for t, members in wire.CATALOGUE[side].items():
                for k in kinds(members):
                    if k.startswith("@"):
                        self.assertIn(k[1:], wire.CATALOGUE["sets"], t)
                    else:
                        self.assertIn(k, ("string", "integer", "number", "boolean"), t)


if __name__ == "__main__":
    unittest.main()


class IncomingRulesTest(unittest.TestCase):
    """The server's rules for what a client may send are the catalogue's
    client side, type by type and member by member."""

    def test_the_rules_are_the_catalogues_client_messages(self):
        from gameserver.wire import RULES

        client = wire.CATALOGUE["client"]
        self.assertEqual(sorted(RULES), sorted(client))
        for kind, members in client.items():
            with self.subTest(kind=kind):
                self.assertEqual(sorted(RULES[kind]), sorted(members))
                for member, json_type in members.items():
                    wanted = "string" if json_type.startswith("@") else json_type
                    self.assertEqual(RULES[kind][member]["type"], wanted, member)
