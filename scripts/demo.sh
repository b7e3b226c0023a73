#!/usr/bin/env bash
# The whole loop on one machine, without touching the machine's own network:
#
#   server namespace  <prefix>s<pid>: a v2ray server (vmess on 203.0.113.1:20001, its access log
#                     in the demo's folder) and a small HTTP service on port 8080 that serves the
#                     subscriptions on 198.51.100.1 (one vmess link at "/sub"; JSON profiles with a
#                     regular and a mobile balancer at "/sub41"), the connectivity check
#                     ("/generate_204") and the automatic mode's route check ("/check", 24 KiB),
#                     and 1 MiB of traffic ("/mib") on 192.0.2.80; and an HTTPS
#                     speed-test service on 192.0.2.81:443 (a certificate made for the demo) that
#                     the core's speed test measures against, the Cloudflare and the Yandex way;
#   router namespace  <prefix>r<pid>: the client's home router (10.200.1.1), which hides the
#                     client's network behind its own outside address (10.200.2.2) on the way to
#                     the server's (10.200.2.1), as a router in front of a home or office does;
#                     the server side has no route back to the client's network;
#   client namespace  <prefix>c<pid>: mirvo_vpn on the current display, started with the
#                     subscription's mirvo://import?url=… link; its tunnel lives only here.
#
# The three are joined by veth pairs that exist only inside them.
# Connect from the tray or the window, watch traffic and uptime, disconnect, close the program or
# press Ctrl-C: everything made here is removed, also when something failed half-way.
#
# Needs root (namespaces, and the program's TUN adapter); re-runs itself through sudo, keeping
# the display. MIRVO_DEMO_BIN picks another program, MIRVO_DEMO_PREFIX another name prefix.
#
# MIRVO_DEMO_READY=<file> brings up only the namespaces and their services, for a measuring
# script that starts the program itself: once they answer, the file names the namespaces, the
# demo's folder, the import link, the program's root-owned copy ("program") and the program's
# environment (key=value lines), and the script
# waits for SIGTERM or SIGINT to remove everything, the processes started in the namespaces too.
# Nothing else then runs in the client namespace (no traffic every 5 s).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN=${MIRVO_DEMO_BIN:-$ROOT/build/bin/mirvo_vpn}
PREFIX=${MIRVO_DEMO_PREFIX:-mvdemo}

if [[ $(id -u) -ne 0 ]]; then
  export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
  # The display, and the user's own scale so the window opens at the size the desktop uses.
  exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS,QT_QPA_PLATFORM,QT_SCALE_FACTOR,QT_SCREEN_SCALE_FACTORS,QT_FONT_DPI,QT_AUTO_SCREEN_SCALE_FACTOR,QT_ENABLE_HIGHDPI_SCALING,MIRVO_DEMO_BIN,MIRVO_DEMO_PREFIX,MIRVO_DEMO_READY \
    bash "${BASH_SOURCE[0]}" "$@"
fi

say() { printf 'demo: %s\n' "$*"; }
die() { printf 'demo: %s\n' "$*" >&2; exit 1; }

for tool in ip nft v2ray curl python3 openssl; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done
READY=${MIRVO_DEMO_READY:-}
if [[ -z $READY ]]; then
  [[ -x $BIN ]] || die "$BIN is missing; run 'make build' first (or 'make demo', which does)"
  [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] || die "no display: run it from a desktop session (or under xvfb-run)"
fi

CLIENT=${PREFIX}c$$
ROUTER=${PREFIX}r$$
SERVER=${PREFIX}s$$
STATE=$(mktemp -d "${TMPDIR:-/tmp}/mirvo-demo.XXXXXX")
UUID=7b0c6a3e-1f1d-4d55-9a51-0a4f2a7b9c01
PIDS=()

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  say "cleaning up"
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  # Give the program its own stop (tunnel down, routes removed), then end whatever is left in the
  # namespaces, the core included.
  for _ in $(seq 50); do
    local alive=0
    for pid in "${PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [[ $alive -eq 0 ]] && break
    sleep 0.1
  done
  for ns in "$CLIENT" "$ROUTER" "$SERVER"; do
    # A file test, not `ip netns list`: that one asks the kernel for every namespace's id and
    # complains on stderr about namespaces of others it cannot resolve.
    if [[ -e /var/run/netns/$ns ]]; then
      ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$STATE" "/etc/netns/$CLIENT"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "namespaces $SERVER (server), $ROUTER (the client's router) and $CLIENT (client)"
ip netns add "$SERVER"
ip netns add "$ROUTER"
ip netns add "$CLIENT"
# The namespaces have no resolver, and the machine's own is out of their reach: each lookup of a
# name (the build's panel, update and check hosts) would wait for its time-out, long after the
# request that asked was given up, and Qt warns for each that ends so. `ip netns exec` puts this
# file over /etc/resolv.conf: a resolver on the client's own loopback where none listens, so
# every lookup fails at once.
mkdir -p "/etc/netns/$CLIENT"
printf 'nameserver 127.0.0.1\n' >"/etc/netns/$CLIENT/resolv.conf"
ip link add c0 netns "$CLIENT" type veth peer name r0 netns "$ROUTER"
ip link add w0 netns "$ROUTER" type veth peer name s0 netns "$SERVER"
ip -n "$SERVER" -batch - <<EOF
link set lo up
addr add 10.200.2.1/24 dev s0
link set s0 up
addr add 203.0.113.1/32 dev lo
addr add 198.51.100.1/32 dev lo
addr add 192.0.2.80/32 dev lo
addr add 192.0.2.81/32 dev lo
EOF
ip -n "$CLIENT" -batch - <<EOF
link set lo up
addr add 10.200.1.2/24 dev c0
link set c0 up
route add default via 10.200.1.1
EOF
ip -n "$ROUTER" -batch - <<EOF
link set lo up
addr add 10.200.1.1/24 dev r0
link set r0 up
addr add 10.200.2.2/24 dev w0
link set w0 up
route add default via 10.200.2.1
EOF
ip netns exec "$ROUTER" sysctl -qw net.ipv4.ip_forward=1
ip netns exec "$ROUTER" nft -f - <<EOF
table ip demo_router {
  chain postrouting {
    type nat hook postrouting priority srcnat;
    oifname "w0" masquerade
  }
}
EOF

# Three nodes on one address: 20001 and 20002 for the regular pool of AUTO, 20003 for the mobile one.
INBOUNDS=
for port in 20001 20002 20003; do
  INBOUNDS+=${INBOUNDS:+,}'{"listen": "203.0.113.1", "port": '$port', "protocol": "vmess", "settings": {"clients": [{"id": "'$UUID'", "alterId": 0}]}}'
done
cat >"$STATE/server.json" <<EOF
{"log": {"loglevel": "warning", "access": "$STATE/access.log"},
 "inbounds": [$INBOUNDS],
 "outbounds": [{"protocol": "freedom"}]}
EOF
ip netns exec "$SERVER" v2ray -config "$STATE/server.json" >"$STATE/v2ray.log" 2>&1 &
PIDS+=($!)

LINK_JSON=$(printf '{"v":"2","ps":"Mirvo demo server","add":"203.0.113.1","port":"20001","id":"%s","aid":"0","net":"tcp","type":"none","tls":""}' "$UUID")
printf 'vmess://%s\n' "$(printf '%s' "$LINK_JSON" | base64 -w0)" >"$STATE/sub.txt"
# The v4.1 screens take a subscription only when it carries a regular and a mobile ("LTE") panel
# balancer: two JSON profiles, each balancing over the demo server. AUTO pools the plain node
# profiles after them: two regular nodes and a mobile one.
node() {
  printf '{"protocol":"vmess","settings":{"vnext":[{"address":"203.0.113.1","port":%s,"users":[{"id":"%s","alterId":0}]}]}}' "$1" "$UUID"
}
NODE=$(node 20001)
profile() {
  printf '{"remarks":"%s","routing":{"balancers":[{"tag":"BEST","selector":["proxy"],"strategy":{"type":"leastPing"}}]},"outbounds":[{"tag":"proxy",%s,{"tag":"proxy-2",%s,{"tag":"direct","protocol":"freedom"}]}' \
    "$1" "${NODE#\{}" "${NODE#\{}"
}
node_profile() {
  local outbound
  outbound=$(node "$2")
  printf '{"remarks":"%s","outbounds":[{"tag":"proxy",%s]}' "$1" "${outbound#\{}"
}
printf '[%s,%s,%s,%s,%s]\n' "$(profile 'Mirvo Auto')" "$(profile 'Mirvo Auto LTE')" "$(node_profile 'Mirvo node 1' 20001)" \
  "$(node_profile 'Mirvo node 2' 20002)" "$(node_profile 'Mirvo node LTE' 20003)" >"$STATE/sub41.json"

cat >"$STATE/serve.py" <<'EOF'
import http.server, sys, time, urllib.parse

SUB = open(sys.argv[1], "rb").read()
SUB41 = open(sys.argv[2], "rb").read()
MIB = b"\0" * (1 << 20)

class Handler(http.server.BaseHTTPRequestHandler):
    def do_HEAD(self):
        self.answer(with_body=False)

    def do_GET(self):
        self.answer(with_body=True)

    def answer(self, with_body):
        # Requests relayed by a proxy carry the whole URL.
        path = urllib.parse.urlsplit(self.path).path
        if path == "/generate_204":
            self.send_response(204)
            self.end_headers()
            return
        if path == "/peer":
            # Who asked: the client's own address when it came direct, the server's when the
            # tunnel relayed it.
            body = self.client_address[0].encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if with_body:
                self.wfile.write(body)
            return
        body = {"/sub": SUB, "/sub41": SUB41, "/mib": MIB, "/check": MIB[:24576]}.get(path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        if path in ("/sub", "/sub41"):
            self.send_header("profile-title", "Mirvo demo")
            self.send_header("profile-update-interval", "24")
        if path == "/sub41":
            # Valid for 30 days from now.
            self.send_header("subscription-userinfo", "upload=0; download=0; total=0; expire=%d" % (time.time() + 30 * 86400))
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def log_message(self, *args):
        pass

http.server.ThreadingHTTPServer(("0.0.0.0", 8080), Handler).serve_forever()
EOF
ip netns exec "$SERVER" python3 "$STATE/serve.py" "$STATE/sub.txt" "$STATE/sub41.json" >"$STATE/serve.log" 2>&1 &
PIDS+=($!)

# The speed-test service: the Cloudflare paths (trace, download, upload) and the Yandex meter's
# (probe list, address echo, ping and download probes), over TLS with a certificate for its
# address that only the program's core is told to trust.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=192.0.2.81" -addext "subjectAltName=IP:192.0.2.81" \
  -keyout "$STATE/speedtest.key" -out "$STATE/speedtest.crt" 2>/dev/null
cat >"$STATE/speedtest.py" <<'EOF'
import http.server, json, ssl, sys, urllib.parse

ORIGIN = "https://192.0.2.81"
BLOCK = b"\0" * 65536
PROBES = json.dumps({"latency": {"probes": [{"url": ORIGIN + "/probes/p1/ping"}]},
                     "download": {"probes": [{"url": ORIGIN + "/probes/p1/50mb"}, {"url": ORIGIN + "/probes/p2/50mb"}]}}).encode()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def send_body(self, body, kind="text/plain"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def zeros(self, count):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(count))
        self.end_headers()
        while count > 0:
            chunk = BLOCK[:min(count, len(BLOCK))]
            self.wfile.write(chunk)
            count -= len(chunk)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        client = self.client_address[0]
        if url.path == "/cdn-cgi/trace":
            return self.send_body(("fl=1\nh=192.0.2.81\nip=%s\nts=1\nvisit_scheme=https\n" % client).encode())
        if url.path == "/__down":
            size = int(urllib.parse.parse_qs(url.query).get("bytes", ["0"])[0] or 0)
            return self.zeros(max(0, min(size, 100 * 1000 * 1000)))
        if url.path == "/internet/api/v0/get-probes":
            return self.send_body(PROBES, "application/json")
        if url.path == "/api/v0/ip":
            return self.send_body(json.dumps(client).encode(), "application/json")
        if url.path.endswith("/ping"):
            return self.send_body(b"")
        if url.path.endswith("/50mb"):
            return self.zeros(50 * 1000 * 1000)
        self.send_error(404)

    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0") or 0)
        while left > 0:
            chunk = self.rfile.read(min(left, 65536))
            if not chunk:
                break
            left -= len(chunk)
        self.send_body(b"")

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("192.0.2.81", 443), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
EOF
ip netns exec "$SERVER" python3 "$STATE/speedtest.py" "$STATE/speedtest.crt" "$STATE/speedtest.key" >"$STATE/speedtest.log" 2>&1 &
PIDS+=($!)

# Ready when the client reaches the subscription and the server's engine said it started.
for _ in $(seq 100); do
  if ip netns exec "$CLIENT" curl -fsS -m 1 -o /dev/null http://198.51.100.1:8080/sub 2>/dev/null \
    && ip netns exec "$CLIENT" curl -fsS -m 1 -o /dev/null --cacert "$STATE/speedtest.crt" https://192.0.2.81/cdn-cgi/trace 2>/dev/null \
    && grep -q " started" "$STATE/v2ray.log"; then
    ready=1
    break
  fi
  sleep 0.1
done
[[ ${ready:-0} -eq 1 ]] || die "the demo server did not come up: $(cat "$STATE/v2ray.log" "$STATE/serve.log" "$STATE/speedtest.log")"

# The program's own folders, so the demo leaves the user's settings and sign-in alone; the
# connectivity check and the core's route checks and probes of AUTO go to the demo service
# (there is no internet in the namespaces).
mkdir -p "$STATE/data/MirvoVPN" "$STATE/config" "$STATE/programdata" "$STATE/local" "$STATE/tmp"
# A runtime folder of the demo's user (root here), which Qt wants owner-only: the desktop user's
# own (/run/user/<uid>) is not root's, and Qt would warn about it at every start.
mkdir -m 0700 -p "$STATE/runtime"
# A Wayland display named relative to the desktop user's runtime folder stays reachable.
if [[ -n ${WAYLAND_DISPLAY:-} && ${WAYLAND_DISPLAY:0:1} != / && -n ${XDG_RUNTIME_DIR:-} ]]; then
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
printf '{"http_ping_probe_url_v1":"http://198.51.100.1:8080/generate_204"}\n' >"$STATE/data/MirvoVPN/settings.json"
PROGRAM_ENV=(
  XDG_DATA_HOME="$STATE/data" XDG_CONFIG_HOME="$STATE/config" XDG_CACHE_HOME="$STATE/tmp"
  ProgramData="$STATE/programdata" LOCALAPPDATA="$STATE/local" TMPDIR="$STATE/tmp"
  MIRVO_RUNTIME_DIR="$STATE/run" XDG_RUNTIME_DIR="$STATE/runtime"
  MIRVO_CORE_SPEEDTEST_HOST=192.0.2.81 MIRVO_CORE_SPEEDTEST_CA="$STATE/speedtest.crt"
  MIRVO_CORE_SPEEDTEST_YANDEX_HOST=192.0.2.81 MIRVO_CORE_SPEEDTEST_YANDEX_IP_HOST=192.0.2.81
  MIRVO_CORE_CHECK_URLS=http://198.51.100.1:8080/check
)
# The v4.1 subscription; the single vmess link stays at /sub for adding by hand.
IMPORT='mirvo://import?url=http%3A%2F%2F198.51.100.1%3A8080%2Fsub41'

# The program runs from a copy of its folder that only root can change, as an install puts it:
# run as root, its network helper holds the capability, and with it the helper loads the core
# library only from such a folder (never from a build tree its user may change). The copy goes
# with the demo's folder.
# A measuring script's program (MIRVO_DEMO_READY with MIRVO_DEMO_BIN) is copied the same way.
if [[ -x $BIN ]]; then
  STAGED="$STATE/program"
  mkdir -m 0755 "$STAGED"
  (
    cd "$(dirname "$BIN")"
    cp -RL --no-preserve=ownership "$(basename "$BIN")" mirvo_core_helper lib*.so* data "$STAGED/"
  )
  chown -R root:root "$STAGED"
  chmod -R go-w "$STAGED"
  BIN="$STAGED/$(basename "$BIN")"
  # The copy's search path still names the build folder (the build names its folder rather than
  # $ORIGIN, which the loader ignores for a program with capabilities), and the network helper is
  # the one beside the client library that was loaded. LD_LIBRARY_PATH, searched first, makes the
  # copy load its own libraries and start its own helper. The search path also ends in an empty
  # entry, which stands for the current folder: the program starts in the copy's folder.
  PROGRAM_ENV+=(LD_LIBRARY_PATH="$STAGED")
fi

if [[ -n $READY ]]; then
  {
    printf 'client=%s\nrouter=%s\nserver=%s\nstate=%s\nimport=%s\nprogram=%s\n' "$CLIENT" "$ROUTER" "$SERVER" "$STATE" \
      "$IMPORT" "$BIN"
    printf 'env=%s\n' "${PROGRAM_ENV[@]}"
  } >"$READY.part"
  mv "$READY.part" "$READY"
  say "namespaces ready ($READY); waiting for SIGTERM"
  sleep infinity &
  PIDS+=($!)
  wait $! || true
  exit 0
fi

# Something to count: 1 MiB every 5 s from the client, through the tunnel while it is up. Not
# from the subscription's host: the program keeps that one outside the tunnel.
(
  while sleep 5; do
    ip netns exec "$CLIENT" curl -fsS -m 10 -o /dev/null http://192.0.2.80:8080/mib 2>/dev/null || true
  done
) &
PIDS+=($!)

say "starting $(basename "$BIN") with $IMPORT"
say "connect from the tray (or the power button), watch traffic and uptime, disconnect;"
say "close the program or press Ctrl-C to end the demo"
say "the server's access log (the client's traffic while connected): $STATE/access.log"
(cd "$(dirname "$BIN")" && exec ip netns exec "$CLIENT" env "${PROGRAM_ENV[@]}" "$BIN" "$IMPORT") &
APP=$!
PIDS+=("$APP")
set +e
wait "$APP"
status=$?
set -e
say "the program ended (status $status)"
exit "$status"
