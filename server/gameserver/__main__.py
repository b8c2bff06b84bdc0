"""Command line: serve (the default), or set a player's admin flag.

    python3 -m gameserver [serve] [--host H] [--port P] [--data DIR] [--port-file F]
    python3 -m gameserver admin NAME [--off] [--data DIR]
"""

import argparse
import asyncio
import logging
import logging.handlers
import os
import sys
from pathlib import Path

from . import guard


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
    p.add_argument("--bot-hesitation", type=float,
                   default=float(os.environ.get("QBK_SERVER_BOT_HESITATION", "0.15")),
                   help="share (0..1) of the bots' draws eased back before the full draw, then drawn again")
    p.add_argument("--voice-drop", type=float, default=float(os.environ.get("QBK_SERVER_VOICE_DROP", "0")),
                   help="tests only: share (0..1) of voice frames dropped instead of relayed")
    p.add_argument("--silence", type=float, default=60.0, help="seconds a client may stay silent")
    p.add_argument("--log", default=os.environ.get("QBK_SERVER_LOG", ""),
                   help="the log file, rotated (standard error when not given)")
    p.add_argument("--max-connections", type=int, default=1000, help="open connections in all")
    p.add_argument("--per-address", type=int, default=32, help="open connections from one address")
    p.add_argument("--handshake-seconds", type=float, default=10.0,
                   help="for the TLS handshake, and again for the WebSocket upgrade")
    p.add_argument("--registrations", type=int, default=20, help="new accounts from one address in an hour")
    return p.parse_args(argv)


LOG_BYTES = 10 << 20
LOG_FILES = 3  # old logs kept beside the current one


def setup_logging(path):
    if path:
        handler = logging.handlers.RotatingFileHandler(path, maxBytes=LOG_BYTES, backupCount=LOG_FILES,
                                                       encoding="utf-8", errors="backslashreplace")
    else:
        handler = logging.StreamHandler()
    handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
    handler.addFilter(guard.OnceFilter())
    root = logging.getLogger()
    root.addHandler(handler)
    root.setLevel(logging.INFO)
    logging.getLogger("websockets").setLevel(logging.WARNING)

    def unhandled(kind, value, tb):
        logging.getLogger("gameserver").critical("stopped by an error", exc_info=(kind, value, tb))

    sys.excepthook = unhandled


def private_folder(path):
    """The data folder and what it holds are the server's user's alone: it keeps
    private messages, password hashes and the TLS keys."""
    os.umask(0o077)
    folder = Path(path)
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    os.chmod(folder, 0o700)
    for entry in folder.iterdir():
        if entry.is_file() and not entry.is_symlink():
            os.chmod(entry, 0o600)


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    private_folder(args.data)
    setup_logging(args.log if args.command == "serve" else "")
    if args.command == "admin":
        from .store import Store
        if not args.name:
            print("admin: give the player's name", file=sys.stderr)
            return 2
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
