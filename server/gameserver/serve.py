"""The network side: secure WebSockets on top of the transport-free core."""

import asyncio
import ctypes
import logging
import os
import signal
from pathlib import Path

import resource
import socket

import websockets
from websockets.legacy.server import WebSocketServerProtocol

from . import guard
from .casino import Server, Settings
from .store import Store
from .tls import ensure_certificates, server_context

log = logging.getLogger("gameserver")
MAX_MESSAGE = 64 << 10  # bytes of one incoming message; requests are far smaller, voice frames 4 KiB
QUEUE_LIMIT = 2000  # messages waiting for a reader that does not read
QUEUE_BYTES = 4 << 20  # characters waiting for it; the biggest list the server sends is far smaller


class Connection:
    """Sends in order from one writer task; a peer that stops reading is cut off
    once its queue holds QUEUE_LIMIT messages or QUEUE_BYTES characters."""

    def __init__(self, ws):
        self.ws = ws
        self.queue = asyncio.Queue()
        self.queued = 0  # characters or bytes waiting in the queue
        self.closing = False
        self.writer = asyncio.ensure_future(self._write())

    def send_text(self, text):
        self._put(text)

    def send_bytes(self, data):
        self._put(data)

    def _put(self, item):
        if self.closing:
            return
        if self.queue.qsize() >= QUEUE_LIMIT or self.queued + len(item) > QUEUE_BYTES:
            log.warning("a connection does not read, cut off")
            self.close(1008, "too slow")
            return
        self.queued += len(item)
        self.queue.put_nowait(item)

    def close(self, code=1000, reason=""):
        if not self.closing:
            self.closing = True
            self.queue.put_nowait((code, reason))

    async def _write(self):
        try:
            while True:
                item = await self.queue.get()
                if isinstance(item, tuple):
                    await self.ws.close(*item)
                    return
                self.queued -= len(item)
                try:
                    await self.ws.send(item)
                except UnicodeEncodeError:
                    # Refused where text comes in; should one slip through, it
                    # costs this message, not the connection.
                    log.error("a message that is not UTF-8 was not sent")
        except (websockets.ConnectionClosed, asyncio.CancelledError):
            pass


class CountedSocket(socket.socket):
    """An accepted connection, counted against the caps until it is closed
    (the event loop closes it however the connection ends)."""

    admission = None
    address = None

    def close(self):
        admission, self.admission = self.admission, None
        if admission is not None:
            admission.release(self.address)
        super().close()


class GuardedListener(socket.socket):
    """Refuses a connection over the caps as it is accepted, before any TLS
    work, so that connections still in their handshakes count as well."""

    admission = None  # a guard.Admission, set by listen()

    def accept(self):
        fd, addr = self._accept()
        conn = CountedSocket(self.family, self.type, self.proto, fileno=fd)
        address = addr[0] if isinstance(addr, tuple) else "?"
        if not self.admission.admit(address):
            conn.close()
            log.warning("%s has too many connections (or the server is full), refused", address)
            # The event loop takes this as "nothing to accept now" and comes back.
            raise ConnectionAbortedError("too many connections")
        conn.admission, conn.address = self.admission, address
        return conn, addr


def listen(host, port, admission):
    """The listening socket on the first address of `host` (every interface when empty)."""
    family, kind, proto, _, where = socket.getaddrinfo(host or None, port, type=socket.SOCK_STREAM,
                                                       flags=socket.AI_PASSIVE)[0]
    sock = GuardedListener(family, kind, proto)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(where)
        sock.listen(512)
        sock.setblocking(False)
    except OSError:
        sock.close()
        raise
    sock.admission = admission
    return sock


class GuardedProtocol(WebSocketServerProtocol):
    """Gives the upgrade request `upgrade_seconds` from the end of the TLS handshake."""

    upgrade_seconds = 10.0

    async def handshake(self, *args, **kwargs):
        try:
            return await asyncio.wait_for(super().handshake(*args, **kwargs), self.upgrade_seconds)
        except asyncio.TimeoutError:
            peer = self.transport.get_extra_info("peername")
            log.warning("%s did not ask for the upgrade in time, cut off", peer[0] if peer else "?")
            self.transport.abort()
            raise ConnectionAbortedError("no upgrade in time") from None


def connection_limit(wanted):
    """The cap on connections in all: what was asked, below the open-file
    limit (raised to its hard bound) with room for the database and logs."""
    try:
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard == resource.RLIM_INFINITY or soft < hard:
            target = hard if hard != resource.RLIM_INFINITY else max(soft, 65536)
            try:
                resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
                soft = target
            except (ValueError, OSError):
                pass
        return max(1, min(wanted, soft - 64))
    except (ValueError, OSError):
        return wanted


def map_big_buffers():
    """Each scrypt takes 16 MiB: with malloc's moving threshold, such buffers end
    up in its per-thread arenas and stay there after a burst of log-ins; with a
    fixed one they are mapped on their own and given back when freed."""
    try:
        ctypes.CDLL(None).mallopt(-3, 1 << 20)  # M_MMAP_THRESHOLD
    except (OSError, AttributeError):
        log.info("malloc cannot be tuned here; scrypt's buffers may stay after use")


async def serve(args):
    map_big_buffers()
    data = Path(args.data)
    ca, cert, key = ensure_certificates(data)
    store = Store(str(data / "server.db"))
    server = Server(store, Settings(bot_pace=args.bot_pace,
                                    bot_hesitation=min(max(args.bot_hesitation, 0.0), 1.0), silence_limit=args.silence,
                                    voice_drop=min(max(args.voice_drop, 0.0), 1.0),
                                    registrations=args.registrations))
    total = connection_limit(args.max_connections)
    admission = guard.Admission(args.per_address, total)
    protocol = type("Protocol", (GuardedProtocol,), {"upgrade_seconds": args.handshake_seconds})
    listener = listen(args.host, args.port, admission)

    async def handler(ws):
        address = ws.remote_address[0] if ws.remote_address else "?"
        peer = "%s:%s" % ws.remote_address[:2] if ws.remote_address else "?"
        conn = Connection(ws)
        s = server.connected(conn, peer, address)
        try:
            async for message in ws:
                if isinstance(message, str):
                    await server.received_text(s, message)
                else:
                    server.received_binary(s, message)
                if s.closed:
                    break
        except websockets.ConnectionClosed as closed:
            if closed.rcvd is None and closed.sent is not None and closed.sent.code == 1009:
                log.warning("%s sent a message over %d bytes, cut off", peer, MAX_MESSAGE)
        finally:
            server.disconnected(s)
            await asyncio.sleep(0)
            if not conn.writer.done():
                conn.close(1000, "")  # after what is queued, so a "kicked" still arrives
                try:
                    await asyncio.wait_for(conn.writer, 5)
                except asyncio.TimeoutError:
                    conn.writer.cancel()

    async def ticker():
        while True:
            await asyncio.sleep(1.0)
            server.tick()

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    async with websockets.serve(handler, sock=listener, ssl=server_context(cert, key),
                                create_protocol=protocol, ssl_handshake_timeout=args.handshake_seconds,
                                max_size=MAX_MESSAGE, max_queue=16, compression=None,
                                ping_interval=None, close_timeout=5) as ws_server:
        port = ws_server.sockets[0].getsockname()[1]
        log.info("listening on wss://%s:%d/, CA certificate %s; at most %d connections, %d from one address",
                 args.host, port, ca, total, args.per_address)
        print("listening on port %d, CA certificate %s" % (port, ca), flush=True)
        if args.port_file:
            tmp = args.port_file + ".tmp"
            Path(tmp).write_text("%d\n" % port)
            os.replace(tmp, args.port_file)
        tick = asyncio.ensure_future(ticker())
        await stop.wait()
        tick.cancel()
        log.info("stopping")
    store.close()
