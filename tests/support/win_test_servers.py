#!/usr/bin/python3
"""Test servers on 127.0.0.1 for the Windows tests that run under Wine.

    win_test_servers.py start STATE_DIR   starts the broker; returns once it listens
    win_test_servers.py stop STATE_DIR    ends it and every server it started

A program under Wine cannot start a Linux process and talk to it through
pipes, so ctest starts this broker once (a fixture) and each Windows test
asks it for a server of its own: it connects to the TCP port written in
STATE_DIR/port and sends one line

    {"server":"ws","certificate":"trusted"|"wrongHost"|"unknownCa"}
    {"server":"game"}
    {"server":"https","certificate":"trusted"|"wrongHost"|"unknownCa"}

For "ws" the broker makes the certificates (as tests/support/TestCertificates.cpp
does, with RSA keys), starts tests/support/ws_test_server.py, answers
{"event":"ca","pem":"<the CA a client must trust>"} (or {"event":"error",
"error":"..."}) and from then on relays the server's control channel both
ways, unchanged. For "game" it starts the repository's game server
(server/main.py) on a fresh data folder, with certificates made beforehand,
and answers the "ca" line and then {"event":"ready","port":N}. For "https" it
starts tests/support/https_test_server.py (the Linux updater tests' site) on a
folder of its own, answers the "ca" and "ready" lines, and then carries out
one order a line, each answered by one line:

    {"file":"/path","data":"<base64>"}   -> {"event":"done","sha256":"<hex>"}
    {"rule":"/path","value":{...}|null}  -> {"event":"done"}
    {"log":true}                         -> {"event":"log","text":"<request lines>"}

When the test closes its connection the server ends and its files go.
"""

import asyncio
import base64
import hashlib
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
WS_SERVER = HERE / "ws_test_server.py"
HTTPS_SERVER = HERE / "https_test_server.py"
GAME_SERVER = HERE.parent.parent / "server" / "main.py"


def openssl(log, *args):
    with open(log, "ab") as out:
        subprocess.run(["openssl", *args], stdout=out, stderr=out, check=True, timeout=60)


# RSA keys, where the Linux tests use EC: Wine's certificate chains call about
# one ECDSA signature in sixty invalid (a good one), which would fail a test
# at random.
KEY = ["-newkey", "rsa:2048"]


def make_certificates(folder, kind):
    log = folder / "openssl.log"

    def make_ca(name):
        openssl(log, "req", "-x509", "-new", *KEY, "-nodes", "-keyout",
                str(folder / (name + ".key")), "-out", str(folder / (name + ".pem")),
                "-days", "2", "-subj",
                "/CN=Quellbeck test " + name, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    names = "DNS:wrong-host.invalid" if kind == "wrongHost" else "DNS:localhost,IP:127.0.0.1"
    issuer = "other-ca" if kind == "unknownCa" else "ca"
    make_ca("ca")
    if kind == "unknownCa":
        make_ca("other-ca")
    (folder / "server.ext").write_text(
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=" + names + "\n")
    openssl(log, "req", "-new", *KEY, "-nodes", "-keyout", str(folder / "server.key"), "-out",
            str(folder / "server.csr"), "-subj", "/CN=test server")
    openssl(log, "x509", "-req", "-in", str(folder / "server.csr"), "-CA",
            str(folder / (issuer + ".pem")), "-CAkey", str(folder / (issuer + ".key")),
            "-set_serial", "2", "-days", "2", "-extfile", str(folder / "server.ext"), "-out",
            str(folder / "server.pem"))


async def relay(reader, writer):
    try:
        while True:
            chunk = await reader.read(1 << 16)
            if not chunk:
                break
            writer.write(chunk)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        try:
            writer.close()
        except (ConnectionError, OSError):
            pass


async def end_server(process, ask=True):
    """Ends a server this broker started: asked to (unless it ends by itself
    with its control channel), killed after 10 s."""
    if process is None or process.returncode is not None:
        return
    if ask:
        process.terminate()
    try:
        await asyncio.wait_for(process.wait(), 10)
    except asyncio.TimeoutError:
        process.kill()
        await process.wait()


async def serve_ws(order, reader, writer):
    kind = order.get("certificate", "trusted")
    if kind not in ("trusted", "wrongHost", "unknownCa"):
        raise ValueError("unknown certificate " + repr(kind))
    folder = pathlib.Path(tempfile.mkdtemp(prefix="qbk-win-ws-"))
    process = None
    try:
        await asyncio.to_thread(make_certificates, folder, kind)
        control = folder / "control.sock"
        log = open(folder / "server.log", "wb")
        process = await asyncio.create_subprocess_exec(
            "/usr/bin/python3", str(WS_SERVER), "--cert", str(folder / "server.pem"), "--key",
            str(folder / "server.key"), "--control", str(control), stdin=subprocess.DEVNULL,
            stdout=log, stderr=log)
        log.close()
        until = time.monotonic() + 30
        while True:
            try:
                server_reader, server_writer = await asyncio.open_unix_connection(
                    str(control), limit=64 * 1024 * 1024)
                break
            except OSError:
                if process.returncode is not None or time.monotonic() > until:
                    raise RuntimeError("the test server did not start: " +
                                       (folder / "server.log").read_text(errors="replace"))
                await asyncio.sleep(0.05)
        pem = (folder / "ca.pem").read_text()
        writer.write((json.dumps({"event": "ca", "pem": pem}) + "\n").encode())
        await writer.drain()
        # Either side ending ends both: the server ends with its control channel.
        to_server = asyncio.ensure_future(relay(reader, server_writer))
        to_test = asyncio.ensure_future(relay(server_reader, writer))
        await asyncio.wait([to_server, to_test], return_when=asyncio.FIRST_COMPLETED)
        server_writer.close()
        writer.close()
        await asyncio.wait([to_server, to_test])
    finally:
        await end_server(process, ask=False)
        shutil.rmtree(folder, ignore_errors=True)


async def serve_game(reader, writer):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="qbk-win-game-"))
    process = None
    try:
        # The server would make EC certificates of its own (see KEY).
        await asyncio.to_thread(make_certificates, folder, "trusted")
        for leftover in ("ca.key", "server.csr", "server.ext", "openssl.log"):
            (folder / leftover).unlink(missing_ok=True)
        port_file = folder / "port"
        log = open(folder / "server.log", "wb")
        process = await asyncio.create_subprocess_exec(
            "/usr/bin/python3", str(GAME_SERVER), "--host", "127.0.0.1", "--port", "0", "--data",
            str(folder), "--port-file", str(port_file), "--bot-pace", "0",
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        until = time.monotonic() + 60
        while not port_file.exists() or not port_file.read_text().strip():
            if process.returncode is not None or time.monotonic() > until:
                raise RuntimeError("the game server did not start: " +
                                   (folder / "server.log").read_text(errors="replace")[-2000:])
            await asyncio.sleep(0.05)
        port = int(port_file.read_text().strip())
        pem = (folder / "ca.pem").read_text()
        writer.write((json.dumps({"event": "ca", "pem": pem}) + "\n" +
                      json.dumps({"event": "ready", "port": port}) + "\n").encode())
        await writer.drain()
        while await reader.read(1 << 16):
            pass
    finally:
        await end_server(process)
        writer.close()
        shutil.rmtree(folder, ignore_errors=True)


async def serve_https(order, reader, writer):
    kind = order.get("certificate", "trusted")
    if kind not in ("trusted", "wrongHost", "unknownCa"):
        raise ValueError("unknown certificate " + repr(kind))
    folder = pathlib.Path(tempfile.mkdtemp(prefix="qbk-win-https-"))
    process = None
    try:
        await asyncio.to_thread(make_certificates, folder, kind)
        site = folder / "site"
        site.mkdir()
        rules_file = folder / "rules.json"
        rules = {}
        rules_file.write_text("{}")
        port_file = folder / "port"
        log_file = folder / "server.log"
        log = open(log_file, "wb")
        process = await asyncio.create_subprocess_exec(
            "/usr/bin/python3", str(HTTPS_SERVER), "--cert", str(folder / "server.pem"), "--key",
            str(folder / "server.key"), "--root", str(site), "--rules", str(rules_file),
            "--port-file", str(port_file), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        until = time.monotonic() + 30
        while not port_file.exists():
            if process.returncode is not None or time.monotonic() > until:
                raise RuntimeError("the HTTPS server did not start: " +
                                   log_file.read_text(errors="replace")[-2000:])
            await asyncio.sleep(0.05)
        port = int(port_file.read_text().strip())
        pem = (folder / "ca.pem").read_text()
        writer.write((json.dumps({"event": "ca", "pem": pem}) + "\n" +
                      json.dumps({"event": "ready", "port": port}) + "\n").encode())
        await writer.drain()
        while True:
            line = await reader.readline()
            if not line:
                break
            order = json.loads(line)
            if "file" in order:
                target = (site / order["file"].lstrip("/")).resolve()
                if site.resolve() not in target.parents:
                    raise ValueError("outside the site: " + order["file"])
                data = base64.b64decode(order.get("data", ""))
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(data)
                answer = {"event": "done", "sha256": hashlib.sha256(data).hexdigest()}
            elif "rule" in order:
                if order.get("value") is None:
                    rules.pop(order["rule"], None)
                else:
                    rules[order["rule"]] = order["value"]
                (folder / "rules.tmp").write_text(json.dumps(rules))
                os.replace(folder / "rules.tmp", rules_file)
                answer = {"event": "done"}
            elif order.get("log"):
                answer = {"event": "log", "text": log_file.read_text(errors="replace")}
            else:
                raise ValueError("unknown order " + repr(order))
            writer.write((json.dumps(answer) + "\n").encode())
            await writer.drain()
    finally:
        await end_server(process)
        writer.close()
        shutil.rmtree(folder, ignore_errors=True)


async def handle(reader, writer):
    try:
        line = await reader.readline()
        order = json.loads(line)
        if order.get("server") == "ws":
            await serve_ws(order, reader, writer)
        elif order.get("server") == "game":
            await serve_game(reader, writer)
        elif order.get("server") == "https":
            await serve_https(order, reader, writer)
        else:
            raise ValueError("unknown server " + repr(order.get("server")))
    except Exception as error:  # told to the test, which fails with it
        try:
            writer.write((json.dumps({"event": "error", "error": repr(error)}) + "\n").encode())
            await writer.drain()
            writer.close()
        except (ConnectionError, OSError):
            pass


async def broker(state):
    # Lines carry whole files (base64) for the HTTPS site.
    server = await asyncio.start_server(handle, "127.0.0.1", 0, limit=64 * 1024 * 1024)
    port = server.sockets[0].getsockname()[1]
    (state / "port.tmp").write_text(str(port))
    os.replace(state / "port.tmp", state / "port")
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    async with server:
        await stop.wait()


def start(state):
    state.mkdir(parents=True, exist_ok=True)
    stop(state)
    (state / "port").unlink(missing_ok=True)
    # Away from ctest's pipes: the fixture's test ends while the broker runs.
    with open(state / "broker.log", "wb") as log:
        child = subprocess.Popen([sys.executable, __file__, "serve", str(state)],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                 start_new_session=True)
    (state / "pid").write_text(str(child.pid))
    until = time.monotonic() + 30
    while not (state / "port").exists():
        if child.poll() is not None or time.monotonic() > until:
            print("the broker did not start:", (state / "broker.log").read_text(errors="replace"))
            return 1
        time.sleep(0.02)
    print("test servers on port", (state / "port").read_text())
    return 0


def stop(state):
    pid_file = state / "pid"
    if not pid_file.exists():
        return 0
    try:
        pid = int(pid_file.read_text())
        # Only our own broker: a pid left from another run may be anybody's now.
        cmdline = pathlib.Path("/proc/%d/cmdline" % pid).read_bytes().split(b"\0")
        if b"serve" not in cmdline or str(state).encode() not in cmdline:
            raise ProcessLookupError
        os.kill(pid, signal.SIGTERM)
        until = time.monotonic() + 10
        while time.monotonic() < until:
            os.kill(pid, 0)
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
    except (ValueError, OSError):
        pass
    pid_file.unlink(missing_ok=True)
    (state / "port").unlink(missing_ok=True)
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "serve"):
        print(__doc__)
        return 2
    state = pathlib.Path(sys.argv[2])
    if sys.argv[1] == "serve":
        asyncio.run(broker(state))
        return 0
    return start(state) if sys.argv[1] == "start" else stop(state)


if __name__ == "__main__":
    sys.exit(main())
