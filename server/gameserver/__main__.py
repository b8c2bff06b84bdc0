"""Command line: serve (the default), or set a player's admin flag.

    python3 -m gameserver [serve] [--host H] [--port P] [--data DIR] [--port-file F]
    python3 -m gameserver admin NAME [--off] [--data DIR]
"""

import argparse
import asyncio
import logging
import os
import sys
from pathlib import Path


def default_data():
    base = os.environ.get("XDG_DATA_HOME") or str(Path.home() / ".local" / "share")
    return str(Path(base) / "quellbeck-server")


def parse(argv):
    p = argparse.ArgumentParser(prog="gameserver", description="The reference game server.")
    p.add_argument("command", nargs="?", default="serve", choices=("serve", "admin"))
    p.add_argument("name", nargs="?", help="admin: the player's name")
    p.add_argument("--off", action="store_true", help="admin: take the flag away")
    p.add_argument("--host", default=os.environ.get("QBK_SERVER_HOST", "127.0.0.1"))
    p.add_argument("--port", type=int, default=int(os.environ.get("QBK_SERVER_PORT", "4433")))
    p.add_argument("--data", default=os.environ.get("QBK_SERVER_DATA") or default_data())
    p.add_argument("--port-file", default=os.environ.get("QBK_SERVER_PORT_FILE", ""),
                   help="written with the port once the server listens")
    p.add_argument("--bot-pace", type=float, default=float(os.environ.get("QBK_SERVER_BOT_PACE", "1")),
                   help="factor on the bots' thinking and aiming times")
    p.add_argument("--voice-drop", type=float, default=float(os.environ.get("QBK_SERVER_VOICE_DROP", "0")),
                   help="tests only: share (0..1) of voice frames dropped instead of relayed")
    p.add_argument("--silence", type=float, default=60.0, help="seconds a client may stay silent")
    return p.parse_args(argv)


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(levelname)s %(message)s")
    logging.getLogger("websockets").setLevel(logging.WARNING)
    if args.command == "admin":
        from .store import Store
        if not args.name:
            print("admin: give the player's name", file=sys.stderr)
            return 2
        Path(args.data).mkdir(parents=True, exist_ok=True)
        store = Store(str(Path(args.data) / "server.db"))
        account = store.find(args.name)
        if account is None:
            print("admin: no player named %r" % args.name, file=sys.stderr)
            return 1
        store.set_admin(account.id, not args.off)
        print("%s is %s" % (account.name, "no longer an administrator" if args.off else "an administrator"))
        return 0
    from .serve import serve
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
