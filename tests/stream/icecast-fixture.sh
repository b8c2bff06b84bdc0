#!/bin/sh
# icecast-fixture.sh start|stop DIR: a real Icecast2 on 127.0.0.1 fed by
# ffmpeg (MP3, station "Wine Radio", title "Wine Song"), a small redirect
# server in front of it and an HTTPS server, for the Windows tests under Wine,
# which cannot start Linux programs themselves. "start" returns once all
# answer and writes "ICECAST_PORT REDIRECT_PORT HTTPS_PORT UNTRUSTED_HTTPS_PORT"
# to DIR/ports (the HTTPS server's CA in DIR/ca.pem); "stop" ends them. Each runs under a time
# limit, so that nothing outlives a run that never stops them.
set -eu
cmd=$1
dir=$2
password=source-test
admin=admin-test
user=qbk-icecast

stop() {
  if [ -f "$dir/pids" ]; then
    pids=$(cat "$dir/pids")
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    # Gone before the next start reuses the folder.
    for pid in $pids; do
      i=0
      while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
        sleep 0.1
        i=$((i + 1))
      done
    done
    rm -f "$dir/pids"
  fi
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() { # url text seconds: until the body at url holds text
  i=0
  while [ $i -lt $(($3 * 10)) ]; do
    case $(curl -s --max-time 2 "$1" 2>/dev/null) in *"$2"*) return 0 ;; esac
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

answers() { # url seconds: until anything answers at url
  i=0
  while [ $i -lt $(($2 * 10)) ]; do
    [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$1" 2>/dev/null)" != 000 ] && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi

stop
rm -rf "$dir" && mkdir -p "$dir/log"
chmod 755 "$dir"
as_user=
if [ "$(id -u)" = 0 ]; then
  # Icecast refuses to run as root.
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  chown "$user" "$dir/log"
  as_user="setpriv --reuid=$(id -u "$user") --regid=$(id -g "$user") --clear-groups --"
fi

# The port is free when chosen, not when icecast binds it: our server names
# itself by a location of its own, and another port is tried when it does not.
port=
for attempt in 1 2 3 4 5; do
  try=$(free_port)
  location="qbk-wine-$$-$try"
  cat >"$dir/icecast.xml" <<XML
<icecast>
<location>$location</location><admin>test@example.org</admin>
<limits><clients>20</clients><sources>4</sources><queue-size>524288</queue-size>
<client-timeout>30</client-timeout><header-timeout>15</header-timeout>
<source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size></limits>
<authentication><source-password>$password</source-password><admin-user>admin</admin-user><admin-password>$admin</admin-password></authentication>
<hostname>127.0.0.1</hostname>
<listen-socket><port>$try</port><bind-address>127.0.0.1</bind-address></listen-socket>
<fileserve>1</fileserve>
<paths><basedir>/usr/share/icecast2</basedir><logdir>$dir/log</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
<security><chroot>0</chroot></security>
</icecast>
XML
  # shellcheck disable=SC2086
  setsid timeout 900 $as_user icecast2 -c "$dir/icecast.xml" >"$dir/icecast.out" 2>&1 </dev/null &
  pid=$!
  if wait_for "http://127.0.0.1:$try/status-json.xsl" "\"$location\"" 30; then
    echo "$pid" >>"$dir/pids"
    port=$try
    break
  fi
  kill "$pid" 2>/dev/null || true
done
if [ -z "$port" ]; then
  echo "icecast2 did not start:" >&2
  cat "$dir/icecast.out" "$dir/log/error.log" >&2 2>/dev/null || true
  exit 1
fi

setsid timeout 900 ffmpeg -nostdin -hide_banner -loglevel warning -re -f lavfi \
  -i "sine=frequency=440:sample_rate=44100" -ac 2 -ice_name "Wine Radio" -c:a libmp3lame -b:a 128k \
  -content_type audio/mpeg -f mp3 "icecast://source:$password@127.0.0.1:$port/mp3" \
  >"$dir/ffmpeg.out" 2>&1 </dev/null &
echo $! >>"$dir/pids"
if ! wait_for "http://127.0.0.1:$port/status-json.xsl" "127.0.0.1:$port/mp3\"" 30; then
  echo "the mount did not come up:" >&2
  cat "$dir/ffmpeg.out" "$dir/log/error.log" >&2 2>/dev/null || true
  stop
  exit 1
fi
curl -s --max-time 5 -u "admin:$admin" \
  "http://127.0.0.1:$port/admin/metadata?mount=/mp3&mode=updinfo&song=Wine%20Song" | grep -q "<return>1</return>" || {
  echo "cannot set the title" >&2
  stop
  exit 1
}

# Redirects: /to-mp3 to the mount, /relative to /to-mp3, /loop to itself,
# /to-file to an address that is not HTTP, /query?keep=1 (and only that, query
# included) to /to-mp3; anything else is 404.
redirect=$(free_port)
setsid timeout 900 /usr/bin/python3 -c '
import http.server, sys
icecast, port = sys.argv[1], int(sys.argv[2])
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        where = {"/to-mp3": "http://127.0.0.1:%s/mp3" % icecast, "/loop": "/loop",
                 "/relative": "/to-mp3", "/to-file": "file:///etc/passwd",
                 "/query?keep=1": "/to-mp3"}.get(self.path)
        self.send_response(302 if where else 404)
        if where: self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), H).serve_forever()
' "$port" "$redirect" >"$dir/redirect.out" 2>&1 </dev/null &
echo $! >>"$dir/pids"
if ! answers "http://127.0.0.1:$redirect/none" 10; then
  echo "the redirect server did not start" >&2
  stop
  exit 1
fi
# HTTPS as localhost with a CA of its own (the test trusts it in the user's
# root store): / answers 200, /to-plain redirects to the plain mount,
# /to-secure to /.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quellbeck Wine test CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$dir/server.key" \
  -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
# A second one, on the next port line, whose certificate nobody vouches for.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost" -keyout "$dir/stranger.key" -out "$dir/stranger.pem" 2>/dev/null
secure=$(free_port)
stranger=$(free_port)
setsid timeout 900 /usr/bin/python3 -c '
import http.server, ssl, sys
icecast, port, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        where = {"/to-plain": "http://127.0.0.1:%s/mp3" % icecast, "/to-secure": "/"}.get(self.path)
        body = b"" if where or self.path != "/" else b"secure body"
        self.send_response(302 if where else 200 if self.path == "/" else 404)
        if where: self.send_header("Location", where)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
import threading
def serve(port, cert, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), H)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return threading.Thread(target=server.serve_forever)
threads = [serve(port, cert, key), serve(int(sys.argv[5]), sys.argv[6], sys.argv[7])]
for t in threads: t.start()
for t in threads: t.join()
' "$port" "$secure" "$dir/server.pem" "$dir/server.key" "$stranger" "$dir/stranger.pem" \
  "$dir/stranger.key" >"$dir/secure.out" 2>&1 </dev/null &
echo $! >>"$dir/pids"
i=0
until curl -s -o /dev/null --cacert "$dir/ca.pem" "https://localhost:$secure/" &&
  curl -s -o /dev/null --cacert "$dir/stranger.pem" "https://localhost:$stranger/"; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then
    echo "the HTTPS server did not start:" >&2
    cat "$dir/secure.out" >&2
    stop
    exit 1
  fi
  sleep 0.1
done
echo "$port $redirect $secure $stranger" >"$dir/ports"
