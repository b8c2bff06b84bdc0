import sqlite3

from tests.support import ServerCase


class Accounts(ServerCase):
    async def test_register_enters_the_casino_and_stores_only_hashes(self):
        c = await self.client()
        await c.send("register", name="Alice", password="password1")
        reg = c.take("registered")
        self.assertEqual((reg["name"], reg["login"], reg["admin"]), ("Alice", "Alice", False))
        self.assertEqual(len(reg["recovery"]), 16)
        self.assertEqual(len(reg["token"]), 64)
        casino = c.take("casino")
        self.assertEqual(casino["players"], [{"name": "Alice", "admin": False}])
        self.assertEqual(casino["accounts"], 1)
        for t in ("privacy", "tables", "conversations"):
            self.assertIsNotNone(c.take(t), t)
        db = sqlite3.connect(self.store.db.execute("PRAGMA database_list").fetchone()[2])
        dump = "\n".join(db.iterdump())
        self.assertNotIn(reg["token"], dump)
        self.assertNotIn(reg["recovery"], dump)
        self.assertNotIn("password1", dump)
        db.close()

    async def test_same_password_gets_different_salts(self):
        await self.client("Alice")
        await self.client("Bobby")
        rows = self.store.db.execute("SELECT pw_salt, pw_hash FROM accounts").fetchall()
        self.assertNotEqual(rows[0][0], rows[1][0])
        self.assertNotEqual(rows[0][1], rows[1][1])

    async def test_registration_errors(self):
        await self.client("Alice")
        c = await self.client()
        for name, password, code in [("Al", "password1", "name_invalid"), ("Alice", "short", "password_invalid"),
                                     ("ALICE", "password1", "name_taken"), ("Bot Zed", "password1", "name_reserved")]:
            with self.subTest(name=name):
                await c.send("register", name=name, password=password)
                self.assertEqual(c.error(), code)
        self.assertEqual(self.store.count(), 1)

    async def test_login_resume_logout_and_token_lifetime(self):
        a = await self.client("Alice")
        token = a.reply["token"]
        await a.send("logout")
        self.assertIsNotNone(a.take("logged_out"))
        b = await self.client()
        await b.send("resume", token=token)
        self.assertEqual(b.error(), "session_expired")  # revoked by the log-out
        await b.send("login", name="alice", password="wrong pass")
        self.assertEqual(b.error(), "wrong_credentials")
        await b.send("login", name="alice", password="password1")
        token = b.take("logged_in")["token"]
        c = await self.client()
        await c.send("resume", token=token)
        self.assertEqual(c.take("logged_in")["name"], "Alice")
        self.now += 31 * 86400
        d = await self.client()
        await d.send("resume", token=token)
        self.assertEqual(d.error(), "session_expired")

    async def test_second_login_kicks_the_first(self):
        a = await self.client("Alice")
        b = await self.client("Alice", register=False)
        self.assertEqual(a.take("kicked")["reason"], "elsewhere")
        self.assertIsNotNone(a.conn.closed)
        self.assertIs(self.server.online[b.session.account.id], b.session)

    async def test_password_change_revokes_old_tokens(self):
        a = await self.client("Alice")
        old = a.reply["token"]
        await a.send("change_password", old="wrong pass", new="password2")
        self.assertEqual(a.error(), "wrong_credentials")
        await a.send("change_password", old="password1", new="password2")
        new = a.take("password_changed")["token"]
        self.assertNotEqual(new, old)
        c = await self.client()
        await c.send("resume", token=old)
        self.assertEqual(c.error(), "session_expired")
        await c.send("resume", token=new)
        self.assertIsNotNone(c.take("logged_in"))

    async def test_recover_with_the_written_key_sets_a_new_password(self):
        a = await self.client("Alice")
        key = a.reply["recovery"]
        c = await self.client()
        await c.send("recover", name="Alice", recovery="AAAA-BBBB-CCCC-DDDD", password="newpass12")
        self.assertEqual(c.error(), "wrong_recovery")
        written = "-".join(key[i:i + 4] for i in range(0, 16, 4)).lower()
        await c.send("recover", name="Alice", recovery=written, password="newpass12")
        self.assertIsNotNone(c.take("logged_in"))
        d = await self.client()
        await d.send("login", name="Alice", password="password1")
        self.assertEqual(d.error(), "wrong_credentials")

    async def test_too_many_failed_logins(self):
        await self.client("Alice")
        c = await self.client()
        for _ in range(5):
            await c.send("login", name="Alice", password="nope nope")
            self.assertEqual(c.error(), "wrong_credentials")
        await c.send("login", name="Alice", password="password1")
        self.assertEqual(c.error(), "too_many_attempts")
        self.now += 301
        await c.send("login", name="Alice", password="password1")
        self.assertIsNotNone(c.take("logged_in"))

    async def test_delete_account_removes_everything(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("tell", name="Bobby", text="hi")
        await a.send("delete_account", password="wrong pass")
        self.assertEqual(a.error(), "wrong_credentials")
        await a.send("delete_account", password="password1")
        self.assertIsNotNone(a.take("account_deleted"))
        self.assertEqual(b.take("left")["name"], "Alice")
        self.assertIsNone(self.store.find("Alice"))
        self.assertEqual(self.store.db.execute("SELECT COUNT(*) FROM messages").fetchone()[0], 0)
        c = await self.client()
        await c.send("resume", token=a.reply["token"])
        self.assertEqual(c.error(), "session_expired")

    async def test_rename_with_interval(self):
        a = await self.client("Alice")
        b = await self.client("Bobby")
        await a.send("rename", name="Bobby")
        self.assertEqual(a.error(), "name_taken")
        await a.send("rename", name="Alicia")
        self.assertEqual(a.take("renamed_self")["name"], "Alicia")
        self.assertEqual(b.take("renamed"), {"t": "renamed", "old": "Alice", "name": "Alicia"})
        await a.send("rename", name="Alina")
        err = a.take("account_error")
        self.assertEqual((err["code"], err["n"]), ("rename_too_soon", 30))

    async def test_privacy_is_clamped_and_kept(self):
        a = await self.client("Alice")
        await a.send("set_privacy", messages=9, invites=-1, joins=2, presence=0, tables=3)
        self.assertEqual(a.take("privacy"), {"t": "privacy", "messages": 3, "invites": 0, "joins": 2,
                                             "presence": 0, "tables": 3})
        self.assertEqual(self.store.find("Alice").privacy["messages"], 3)
