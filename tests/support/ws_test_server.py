#!/usr/bin/python3
"""A secure WebSocket server that tests script, on 127.0.0.1 only.

    ws_test_server.py --cert CERT --key KEY --control SOCKET

Serves TLS WebSocket on a free port of 127.0.0.1 and takes orders on a Unix
socket (SOCKET), one JSON object per line each way. The first line it writes
there is {"event":"ready","port":N}. Then it reports, as they happen:

    {"event":"connected","conn":C,"path":"/x","userAgent":"..."}
    {"event":"text","conn":C,"size":BYTES,"text":"..."}
    {"event":"binary","conn":C,"size":BYTES}
    {"event":"closed","conn":C,"code":CLOSE_CODE}

and answers every order {"id":N,"cmd":...} with {"event":"done","id":N}, plus
"error" when it could not be done. Orders that act on a connection take
"conn" (default: the newest open one):

    send {text}               one text message
    sendFragments {text,parts} one text message in `parts` fragments
    sendText {size}           a text of `size` bytes ("x" repeated)
    sendBinary {size}         a binary message of `size` bytes, byte i = i % 251
    close {code}              a close frame (waits for the closing handshake)
    drop                      ends the TCP connection without a close frame
    pause {on}                stops (or resumes) reading from the connection
    upgradeStatus {status}    answer later upgrades with this HTTP status (0: accept)
    hold {on}                 keep later upgrade requests waiting until released
    reply {type,message}      auto mode: answer a text {"t":type,...} with
                              `message` (an object; null removes the rule); the
                              answer carries the request's "id" if it has one
    echo {on}                 send every text received straight back
    silent {on}               answer nothing (auto replies and echo off)

The server ends when the control connection closes.
"""

import argparse
import asyncio
import json
import ssl
import sys
from http import HTTPStatus

import websockets


class TestServer:
    def __init__(self):
        self.connections = {}  # id -> websocket, in order of arrival
        self.next_id = 1
        self.upgrade_status = 0
        self.released = asyncio.Event()
        self.released.set()
        self.replies = {}
        self.echo = False
        self.silent = False
        self.out = None

    def emit(self, **event):
        if self.out is not None:
            self.out.write((json.dumps(event, ensure_ascii=False) + "\n").encode())

    async def process_request(self, path, headers):
        await self.released.wait()
        if self.upgrade_status:
            return (HTTPStatus(self.upgrade_status), [("Content-Type", "text/plain")],
                    b"no WebSocket here\n")
        return None

    async def serve(self, ws):
        conn = self.next_id
        self.next_id += 1
        self.connections[conn] = ws
        self.emit(event="connected", conn=conn, path=ws.path,
                  userAgent=ws.request_headers.get("User-Agent", ""))
        try:
            async for message in ws:
                if isinstance(message, str):
                    self.emit(event="text", conn=conn, size=len(message.encode()), text=message)
                    await self.answer(ws, message)
                else:
                    self.emit(event="binary", conn=conn, size=len(message))
        except websockets.ConnectionClosed:
            pass
        finally:
            del self.connections[conn]
            self.emit(event="closed", conn=conn, code=ws.close_code)

    async def answer(self, ws, message):
        if self.silent:
            return
        if self.echo:
            await ws.send(message)
            return
        try:
            request = json.loads(message)
        except ValueError:
            return
        if not isinstance(request, dict):
            return
        reply = self.replies.get(request.get("t"))
        if reply is None:
            return
        reply = dict(reply)
        if "id" in request and "id" not in reply:
            reply["id"] = request["id"]
        await ws.send(json.dumps(reply, separators=(",", ":"), ensure_ascii=False))

    def connection(self, order):
        conn = order.get("conn") or 0
        if conn == 0 and self.connections:
            conn = max(self.connections)
        if conn not in self.connections:
            raise LookupError("no open connection")
        return self.connections[conn]

    async def run(self, order):
        cmd = order.get("cmd")
        if cmd == "send":
            await self.connection(order).send(order["text"])
        elif cmd == "sendFragments":
            text, parts = order["text"], max(1, int(order["parts"]))
            step = -(-len(text) // parts)
            await self.connection(order).send(
                [text[i:i + step] for i in range(0, len(text), step)])
        elif cmd == "sendText":
            await self.connection(order).send("x" * int(order["size"]))
        elif cmd == "sendBinary":
            await self.connection(order).send(bytes(i % 251 for i in range(int(order["size"]))))
        elif cmd == "close":
            await self.connection(order).close(int(order.get("code", 1000)))
        elif cmd == "drop":
            self.connection(order).transport.abort()
        elif cmd == "pause":
            transport = self.connection(order).transport
            if order["on"]:
                transport.pause_reading()
            else:
                transport.resume_reading()
        elif cmd == "upgradeStatus":
            self.upgrade_status = int(order["status"])
        elif cmd == "hold":
            if order["on"]:
                self.released.clear()
            else:
                self.released.set()
        elif cmd == "reply":
            if order.get("message") is None:
                self.replies.pop(order["type"], None)
            else:
                self.replies[order["type"]] = order["message"]
        elif cmd == "echo":
            self.echo = bool(order["on"])
        elif cmd == "silent":
            self.silent = bool(order["on"])
        else:
            raise ValueError("unknown order " + repr(cmd))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--control", required=True)
    args = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    server = TestServer()
    done = asyncio.Event()

    async def control(reader, writer):
        if server.out is not None:
            writer.close()
            return
        server.out = writer
        server.emit(event="ready", port=port)
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                order = json.loads(line)
            except ValueError:
                server.emit(event="done", id=0, error="unreadable order")
                continue
            try:
                await server.run(order)
                server.emit(event="done", id=order.get("id", 0))
            except Exception as error:  # reported to the test, which decides
                server.emit(event="done", id=order.get("id", 0), error=repr(error))
        done.set()

    async with websockets.serve(server.serve, "127.0.0.1", 0, ssl=tls,
                                process_request=server.process_request,
                                max_size=None, compression=None, ping_interval=None,
                                close_timeout=5) as ws_server:
        port = ws_server.sockets[0].getsockname()[1]
        control_server = await asyncio.start_unix_server(control, path=args.control,
                                                         limit=64 * 1024 * 1024)
        print("listening on port", port, flush=True)
        async with control_server:
            await done.wait()


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
