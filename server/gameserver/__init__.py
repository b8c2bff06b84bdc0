"""The reference game server: accounts, the casino, online archery, voice relay."""

PROTOCOL = 1
