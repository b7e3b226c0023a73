"""A subscription served on the loopback of the measured program's own network namespace, for the
program to import through its `mirvo://import` link as a user adds one.

    from loopback_subscription import write_vmess_subscription, serving_command
    write_vmess_subscription(path, 10000)       # the panel's two balancer profiles, then the nodes
    command = serving_command(path, folder) + [program, import_link(8080)]

`serving_command` brings the namespace's loopback up, starts this file as the server (it ends
when the process that started it does: the program, which the shell becomes) and runs the rest
of the command once the server listens. Run as a script, it is that server:

    python3 loopback_subscription.py <file> <port> <ready-file> <parent pid>
"""

import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

PORT = 8080
PATH = "/sub"

PLACES = ("\U0001F1E9\U0001F1EA Germany | Frankfurt", "\U0001F1F3\U0001F1F1 Netherlands | Amsterdam",
          "\U0001F1EB\U0001F1EE Finland | Helsinki", "\U0001F1FA\U0001F1F8 USA | New York")


def vmess_outbound(host, port, uuid):
    return {"protocol": "vmess",
            "settings": {"vnext": [{"address": host, "port": port, "users": [{"id": uuid, "alterId": 0}]}]},
            "streamSettings": {"network": "ws", "security": "tls",
                               "tlsSettings": {"serverName": host, "fingerprint": "chrome"},
                               "wsSettings": {"path": "/vmess", "headers": {"Host": host}}}}


def write_vmess_subscription(path, nodes):
    """The panel's regular and mobile ("LTE") balancer profiles, then `nodes` vmess node profiles,
    one in ten of them mobile, as a JSON array: the form of subscription the v4.1 screens take."""
    def uuid(i):
        digits = "%032x" % ((i + 1) * 0x9E3779B97F4A7C15 % (1 << 128))
        return "%s-%s-4%s-8%s-%s" % (digits[:8], digits[8:12], digits[13:16], digits[17:20], digits[20:32])

    def balancer(name):
        first = dict(vmess_outbound("edge.example.net", 443, uuid(0)), tag="proxy")
        second = dict(vmess_outbound("edge2.example.net", 443, uuid(1)), tag="proxy-2")
        return {"remarks": name,
                "routing": {"balancers": [{"tag": "BEST", "selector": ["proxy"], "strategy": {"type": "leastPing"}}]},
                "outbounds": [first, second, {"tag": "direct", "protocol": "freedom"}]}

    profiles = [balancer("Auto"), balancer("Auto LTE")]
    for i in range(nodes):
        host = "node%d.edge-%d.example.net" % (i, i % 97)
        name = "%s %d%s" % (PLACES[i % 4], i, " LTE" if i % 10 == 9 else "")
        profiles.append({"remarks": name, "outbounds": [dict(vmess_outbound(host, 443, uuid(i + 2)), tag="proxy")]})
    with open(path, "w") as out:
        json.dump(profiles, out, ensure_ascii=False, separators=(",", ":"))


def import_link(port=PORT):
    return "mirvo://import?url=" + urllib.parse.quote("http://127.0.0.1:%d%s" % (port, PATH), safe="")


def serving_command(path, folder, port=PORT):
    """A command prefix, run inside the program's network namespace, that serves `path` on its
    loopback and then runs the rest of the command in its place (the same process)."""
    ready = os.path.join(folder, "subscription-served")
    script = ('ip link set lo up || exit 1; "$0" "$1" "$2" "$3" "$4" $$ & '
              'while [ ! -e "$4" ]; do sleep 0.05; done; shift 4; exec "$@"')
    return ["sh", "-c", script, sys.executable, os.path.abspath(__file__), path, str(port), ready]


class Handler(http.server.BaseHTTPRequestHandler):
    body = b""

    def do_GET(self):
        if urllib.parse.urlsplit(self.path).path != PATH:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(self.body)))
        self.send_header("profile-title", "Bench")
        # Valid for 30 days from now.
        self.send_header("subscription-userinfo", "upload=0; download=0; total=0; expire=%d" % (time.time() + 30 * 86400))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


def serve(path, port, ready, parent):
    with open(path, "rb") as body:
        Handler.body = body.read()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    open(ready, "w").close()
    # Ends with the program that started it (even one gone before this got here): nothing else
    # is left in its namespace.
    while os.getppid() == parent:
        time.sleep(0.5)
    server.shutdown()


if __name__ == "__main__":
    serve(sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
