import asyncio

from tests.support import ServerCase


class Roster(ServerCase):
    async def players_seen_at_log_in(self):
        c = await self.client()
        await c.send("login", name="Watcher", password="password1")
        players = c.take("casino")["players"]
        await c.send("logout")
        return [p for p in players if p["name"] != "Watcher"]

    async def test_kept_list_matches_a_fresh_one_through_joins_leaves_and_renames(self):
        await (await self.client("Watcher")).send("logout")
        zoe = await self.client("zoe")
        emile = await self.client("Émile")
        bob = await self.client("Bob")
        await self.client("alice")
        self.assertEqual([p["name"] for p in await self.players_seen_at_log_in()], ["alice", "Bob", "zoe", "Émile"])

        await bob.send("rename", name="Zack")  # moves past zoe
        self.server.disconnected(emile.session)  # a dropped connection
        await zoe.send("logout")
        self.store.set_admin(bob.session.account.id, True)
        self.assertTrue(self.server.is_admin(bob.session))
        again = await self.client("Zoe2", register=True)
        await self.client("Zoe2", register=False)  # the same account elsewhere: the first one is kicked
        self.assertIsNotNone(again.take("kicked"))
        expected = [{"name": "alice", "admin": False}, {"name": "Zack", "admin": True},
                    {"name": "Zoe2", "admin": False}]
        self.assertEqual(await self.players_seen_at_log_in(), expected)
        self.assertEqual(self.server._players_list(), expected)

    async def test_tables_list_is_not_sent_twice_unchanged(self):
        lobby = await self.client("Lobby")
        host = await self.client("Host")
        await host.send("create_table", game="archery", max=2, private=False)
        late = await self.client("Late")  # logs in before the list goes out: it has it already
        await asyncio.sleep(0.8)
        self.assertEqual([len(m["items"]) for m in lobby.all("tables")], [1])
        self.assertEqual(late.all("tables"), [])
        self.assertEqual(host.all("tables"), [])  # seated
