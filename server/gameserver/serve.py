"""The network side: secure WebSockets on top of the transport-free core."""

import asyncio
import logging
import os
import signal
from pathlib import Path

import websockets

from .casino import Server, Settings
from .store import Store
from .tls import ensure_certificates, server_context

log = logging.getLogger("gameserver")
MAX_MESSAGE = 1 << 20
QUEUE_LIMIT = 2000  # messages waiting for a reader that does not read


class Connection:
    """Sends in order from one writer task; a peer that stops reading is cut off."""

    def __init__(self, ws):
        self.ws = ws
        self.queue = asyncio.Queue()
        self.closing = False
        self.writer = asyncio.ensure_future(self._write())

    def send_text(self, text):
        self._put(text)

    def send_bytes(self, data):
        self._put(data)

    def _put(self, item):
        if self.closing:
            return
        if self.queue.qsize() >= QUEUE_LIMIT:
            log.warning("a connection does not read, cut off")
            self.close(1008, "too slow")
            return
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
                await self.ws.send(item)
        except (websockets.ConnectionClosed, asyncio.CancelledError):
            pass


async def serve(args):
    data = Path(args.data)
    data.mkdir(parents=True, exist_ok=True)
    ca, cert, key = ensure_certificates(data)
    store = Store(str(data / "server.db"))
    server = Server(store, Settings(bot_pace=args.bot_pace, silence_limit=args.silence,
                                    voice_drop=min(max(args.voice_drop, 0.0), 1.0)))

    async def handler(ws):
        peer = "%s:%s" % ws.remote_address[:2] if ws.remote_address else "?"
        conn = Connection(ws)
        s = server.connected(conn, peer)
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
    async with websockets.serve(handler, args.host, args.port, ssl=server_context(cert, key),
                                max_size=MAX_MESSAGE, max_queue=16, compression=None,
                                ping_interval=None, close_timeout=5) as ws_server:
        port = ws_server.sockets[0].getsockname()[1]
        log.info("listening on wss://%s:%d/, CA certificate %s", args.host, port, ca)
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
