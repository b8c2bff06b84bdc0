#!/usr/bin/python3
"""Load on the game server (a measurement, not a test): many simulated clients
on loopback register, chat in the lobby and play archery against bots.

    /usr/bin/python3 bench/server/load.py [--clients 100,500,1000,2000] [--seconds 60] [--players 100]

For each number of clients, a fresh server; the clients are spread over
several processes so the load client is never what limits the figures.
Prints, per number: the server's CPU to let them all in (scrypt included),
the messages per second it handled (received plus sent), the p50 and p99
latency of a lobby chat line (from its sending to its echo to the sender)
and the server's resident memory at the end."""

import argparse
import asyncio
import json
import multiprocessing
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
PER_PROCESS = 250  # clients one load process runs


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
                                  ping_interval=None, open_timeout=300)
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


async def load_process(first, count, port, cafile, args, pipe):
    """One process's share of the clients: registers them, tells the parent,
    waits for the start (a shared monotonic time) and sends its counts back."""
    tls = ssl.create_default_context(cafile=cafile)
    stats = Stats()
    start_line = asyncio.Event()
    stop_at = [0.0]
    tasks = []
    for i in range(first, first + count):
        tasks.append(asyncio.ensure_future(client(i, port, tls, args, stats, start_line, stop_at)))
        if i % 25 == 24:
            await asyncio.sleep(0.2)
    while stats.registered < count:
        await asyncio.sleep(0.2)
        failed = [t for t in tasks if t.done() and t.exception() is not None]
        if failed:
            pipe.send(("failed", repr(failed[0].exception())))
            return
    pipe.send(("registered", count))
    loop = asyncio.get_running_loop()
    begin, seconds = await loop.run_in_executor(None, pipe.recv)
    stop_at[0] = begin + seconds
    await asyncio.sleep(max(0.0, begin - time.monotonic()))
    base_sent, base_received = stats.sent, stats.received
    start_line.set()
    await asyncio.sleep(max(0.0, stop_at[0] - time.monotonic()))
    handled = (stats.sent - base_sent) + (stats.received - base_received)
    pipe.send(("done", handled, stats.latencies, stats.matches))
    await asyncio.gather(*tasks, return_exceptions=True)


def run_process(*a):
    asyncio.run(load_process(*a))


def cpu_seconds(pid, thread=None):
    """The process's CPU time, or one thread's (the event loop's is the process id)."""
    path = "/proc/%d/stat" % pid if thread is None else "/proc/%d/task/%d/stat" % (pid, thread)
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(clients, args):
    data = tempfile.TemporaryDirectory()
    port_file = os.path.join(data.name, "port")
    # Every simulated client comes from loopback: the per-address bounds are lifted.
    server = subprocess.Popen(["/usr/bin/python3", MAIN, "--port", "0", "--data", data.name, "--port-file",
                               port_file, "--per-address", str(clients + 10),
                               "--max-connections", str(clients + 10),
                               "--registrations", str(clients + 10)],
                              stdout=subprocess.DEVNULL,
                              stderr=open(args.server_log, "a") if args.server_log else subprocess.DEVNULL)
    workers = []
    try:
        while not os.path.exists(port_file):
            if server.poll() is not None:
                sys.exit("the server did not start")
            time.sleep(0.05)
        port = int(open(port_file).read())
        cafile = os.path.join(data.name, "ca.pem")
        t0 = time.monotonic()
        cpu0, loop0 = cpu_seconds(server.pid), cpu_seconds(server.pid, server.pid)
        for first in range(0, clients, PER_PROCESS):
            mine, theirs = multiprocessing.Pipe()
            p = multiprocessing.Process(target=run_process,
                                        args=(first, min(PER_PROCESS, clients - first), port, cafile, args, theirs))
            p.start()
            workers.append((p, mine))
        for p, pipe in workers:
            answer = pipe.recv() if pipe.poll(1800) else ("failed", "no answer")
            if answer[0] != "registered":
                # A server that cannot let them in is a figure too.
                print("%5d clients: the server did not let them all in (%s after %.0f s)"
                      % (clients, answer[1], time.monotonic() - t0), flush=True)
                return
        entry_cpu = cpu_seconds(server.pid) - cpu0
        entry_loop = cpu_seconds(server.pid, server.pid) - loop0  # the rest is scrypt on its threads
        entry_wall = time.monotonic() - t0
        entry_rss = rss_kib(server.pid)
        begin = time.monotonic() + 0.5
        for p, pipe in workers:
            pipe.send((begin, args.seconds))
        time.sleep(max(0.0, begin - time.monotonic()))
        server_cpu = cpu_seconds(server.pid)
        time.sleep(args.seconds)
        rss = rss_kib(server.pid)
        server_cpu = cpu_seconds(server.pid) - server_cpu
        handled, lat, matches = 0, [], 0
        for p, pipe in workers:
            answer = pipe.recv()
            handled += answer[1]
            lat += answer[2]
            matches += answer[3]
        for p, pipe in workers:
            p.join(60)
        lat.sort()
        p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))] * 1000 if lat else float("nan")
        p50 = lat[len(lat) // 2] * 1000 if lat else float("nan")
        print("%5d clients (%d load processes): letting them in %.1f s of server CPU (event loop %.1f s, the rest"
              " scrypt) in %.1f s, %.0f MiB;"
              " then %.0f messages/s, chat p50 %.0f ms p99 %.0f ms (%d lines), %d matches,"
              " server CPU %.0f %% of a core, %.0f MiB" % (
                  clients, len(workers), entry_cpu, entry_loop, entry_wall, entry_rss / 1024, handled / args.seconds,
                  p50, p99, len(lat), matches, 100 * server_cpu / args.seconds, rss / 1024), flush=True)
    finally:
        for p, pipe in workers:
            if p.is_alive():
                p.terminate()
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        data.cleanup()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--clients", default="100,500,1000,2000", help="numbers of clients, one server run each")
    p.add_argument("--players", type=int, default=100, help="clients that also play archery against a bot")
    p.add_argument("--seconds", type=float, default=60.0)
    p.add_argument("--server-log", help="file the server's log is added to")
    p.add_argument("--chat-every", type=float, default=60.0, help="seconds between one client's chat lines")
    args = p.parse_args()
    for n in (int(x) for x in args.clients.split(",")):
        measure(n, args)


if __name__ == "__main__":
    main()
