#!/usr/bin/python3
"""Load on the game server (a measurement, not a test): many simulated clients
on loopback register, chat in the lobby and play archery against bots.

    /usr/bin/python3 bench/server/load.py [--clients 500] [--seconds 60] [--players 100]

Prints the messages per second the server handled (received plus sent), the
p99 latency of a lobby chat line (from its sending to its echo to the sender)
and the server's resident memory at the end."""

import argparse
import asyncio
import json
import os
import random
import ssl
import subprocess
import sys
import tempfile
import time

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
MAIN = os.path.join(HERE, "..", "..", "server", "main.py")


class Stats:
    def __init__(self):
        self.sent = 0
        self.received = 0
        self.latencies = []
        self.matches = 0
        self.registered = 0


async def client(i, port, tls, args, stats, start_line, stop_at):
    name = "Load %d" % i
    ws = await websockets.connect("wss://localhost:%d/" % port, ssl=tls, max_size=None,
                                  ping_interval=None, open_timeout=120)
    pending = {}
    playing = i < args.players
    mine = json.dumps(name)

    async def send(obj):
        stats.sent += 1
        await ws.send(json.dumps(obj))

    await send({"t": "hello", "protocol": 1, "client": "load", "platform": "linux", "language": "en"})
    await send({"t": "register", "name": name, "password": "password%d" % i})

    async def shoot():
        try:
            await asyncio.sleep(random.uniform(0.3, 1.0))
            await send({"t": "archery_draw"})
            await send({"t": "archery_aim"})
            elapsed = random.uniform(0.4, 1.5)
            await asyncio.sleep(elapsed)
            await send({"t": "archery_shoot", "elapsed": elapsed})
        except websockets.ConnectionClosed:
            pass  # the measurement ended

    async def reader():
        async for text in ws:
            stats.received += 1
            # Most traffic is other people's chat: skip parsing it, the client is not measured.
            if text.startswith('{"t":"said"') and mine not in text:
                continue
            m = json.loads(text)
            t = m.get("t")
            if t == "registered":
                stats.registered += 1
            elif t == "said" and m.get("from") == name and m["text"] in pending:
                stats.latencies.append(time.monotonic() - pending.pop(m["text"]))
            elif t == "ping":
                await send({"t": "pong", "id": m.get("id", 0)})
            elif playing and t == "archery_turn" and m.get("player") == name:
                asyncio.ensure_future(shoot())  # the reader keeps reading meanwhile
            elif playing and t == "archery_end":
                stats.matches += 1
                await send({"t": "start_table"})

    task = asyncio.ensure_future(reader())
    await start_line.wait()
    if playing:
        await send({"t": "create_table", "game": "archery", "max": 2, "private": False})
        await send({"t": "add_bot"})
        await send({"t": "start_table"})
    await asyncio.sleep(random.uniform(0, args.chat_every))
    n = 0
    while time.monotonic() < stop_at[0]:
        text = "%s line %d" % (name, n)
        n += 1
        pending[text] = time.monotonic()
        await send({"t": "say", "text": text})
        await asyncio.sleep(args.chat_every * random.uniform(0.8, 1.2))
    await ws.close()
    task.cancel()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--clients", type=int, default=500)
    p.add_argument("--players", type=int, default=100, help="clients that also play archery against a bot")
    p.add_argument("--seconds", type=float, default=60.0)
    p.add_argument("--chat-every", type=float, default=60.0, help="seconds between one client's chat lines")
    args = p.parse_args()

    data = tempfile.TemporaryDirectory()
    port_file = os.path.join(data.name, "port")
    # Every simulated client comes from loopback: the per-address bounds are lifted.
    server = subprocess.Popen(["/usr/bin/python3", MAIN, "--port", "0", "--data", data.name, "--port-file",
                               port_file, "--per-address", str(args.clients + 10),
                               "--max-connections", str(args.clients + 10),
                               "--registrations", str(args.clients + 10)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not os.path.exists(port_file):
            if server.poll() is not None:
                sys.exit("the server did not start")
            await asyncio.sleep(0.05)
        port = int(open(port_file).read())
        tls = ssl.create_default_context(cafile=os.path.join(data.name, "ca.pem"))
        stats = Stats()
        start_line = asyncio.Event()
        stop_at = [0.0]
        t0 = time.monotonic()
        tasks = []
        for i in range(args.clients):
            tasks.append(asyncio.ensure_future(client(i, port, tls, args, stats, start_line, stop_at)))
            if i % 50 == 49:
                await asyncio.sleep(0.5)
        # Registrations (scrypt) first; the measurement starts when they are done.
        while stats.registered < args.clients and time.monotonic() - t0 < 1800:
            await asyncio.sleep(0.5)
            failed = [t for t in tasks if t.done() and t.exception() is not None]
            if failed:
                sys.exit("a client failed: %r" % failed[0].exception())
        print("registered %d of %d clients in %.1f s (scrypt)" % (stats.registered, args.clients,
                                                                  time.monotonic() - t0), flush=True)
        base_sent, base_received = stats.sent, stats.received
        begin = time.monotonic()
        server_cpu, own_cpu = cpu_seconds(server.pid), time.process_time()
        stop_at[0] = begin + args.seconds
        start_line.set()
        await asyncio.sleep(args.seconds)
        elapsed = time.monotonic() - begin
        rss = rss_kib(server.pid)
        server_cpu = cpu_seconds(server.pid) - server_cpu
        own_cpu = time.process_time() - own_cpu
        await asyncio.gather(*tasks, return_exceptions=True)
        lat = sorted(stats.latencies)
        p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))] * 1000 if lat else float("nan")
        p50 = lat[len(lat) // 2] * 1000 if lat else float("nan")
        handled = (stats.sent - base_sent) + (stats.received - base_received)
        print("clients %d, of them playing %d; %.0f s measured" % (args.clients, args.players, elapsed))
        print("server messages per second (received + sent): %.0f" % (handled / elapsed))
        print("chat lines %d, latency p50 %.1f ms, p99 %.1f ms" % (len(lat), p50, p99))
        print("matches finished %d" % stats.matches)
        print("server resident memory %.1f MiB" % (rss / 1024))
        print("CPU: server %.0f %% of a core, load client %.0f %%" % (100 * server_cpu / elapsed,
                                                                    100 * own_cpu / elapsed))
    finally:
        server.terminate()
        server.wait(10)
        data.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
