"""A small HTTPS file server for the tests: serves one folder over TLS on
127.0.0.1 and writes its port to a file once it listens.

What a path does can be changed in "rules.json" beside the folder, read at
every request: {"/path": {"status": 404}} answers that status,
{"truncate": N} announces the whole length but sends only N bytes and closes,
{"stall": S} sends the headers and then nothing for S seconds,
{"noLength": true} sends the body without a Content-Length and closes,
{"hold": S} sends the whole body and then keeps the connection open for S
seconds (with "noLength", a live stream that pauses),
{"icy": "Name"} answers as a SHOUTcast v1 server: "ICY 200 OK", that
"icy-name", no Content-Length, the body, then the connection closes,
{"redirect": "/other"} answers 302 to that path,
{"type": "audio/aac"} sends that Content-Type,
{"length": N} announces N bytes whatever the file holds,
{"endless": true} sends bytes without a length until the client leaves,
{"drip": B} sends the body at B bytes a second.
"""

import argparse
import http.server
import json
import os
import ssl
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *values):
            print("%s %s" % (self.address_string(), fmt % values), flush=True)

        def do_GET(self):
            try:
                with open(args.rules) as f:
                    rules = json.load(f)
            except (OSError, ValueError):
                rules = {}
            path = self.path.split("?", 1)[0]
            rule = rules.get(path, {})
            print("GET %s agent=%s cache=%s" % (path, self.headers.get("User-Agent"),
                                                 self.headers.get("Cache-Control")), flush=True)
            if rule.get("endless"):
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                chunk = b"\0" * 65536
                try:
                    while True:
                        self.wfile.write(chunk)
                except OSError:
                    pass
                return
            if "redirect" in rule:
                self.send_response(302)
                self.send_header("Location", rule["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "status" in rule:
                body = b"no"
                self.send_response(rule["status"])
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            file = os.path.normpath(os.path.join(args.root, path.lstrip("/")))
            if not file.startswith(os.path.abspath(args.root) + os.sep) or not os.path.isfile(file):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(file, "rb") as f:
                body = f.read()
            if "icy" in rule:
                self.close_connection = True
                head = "ICY 200 OK\r\nicy-name:%s\r\ncontent-type:%s\r\n\r\n" % (
                    rule["icy"], rule.get("type", "audio/mpeg"))
                self.wfile.write(head.encode("utf-8") + body)
                return
            self.send_response(200)
            if "type" in rule:
                self.send_header("Content-Type", rule["type"])
            if rule.get("noLength"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(rule.get("length", len(body))))
            self.end_headers()
            if "stall" in rule:
                self.wfile.flush()
                time.sleep(rule["stall"])
                return
            if "hold" in rule:
                self.wfile.write(body)
                self.wfile.flush()
                time.sleep(rule["hold"])
                return
            if "drip" in rule:
                step = max(1, rule["drip"] // 10)
                try:
                    for at in range(0, len(body), step):
                        self.wfile.write(body[at:at + step])
                        self.wfile.flush()
                        time.sleep(0.1)
                except OSError:
                    pass
                self.close_connection = True
                return
            if "truncate" in rule:
                self.wfile.write(body[: rule["truncate"]])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
