"""A session bus of the measurement's own for the real program, as a desktop session has one.

    from session_bus import start_session_bus   # the scripts beside this file
    bus = start_session_bus(folder)              # the bus's socket and configuration go in folder
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    ...
    bus.stop()

Nothing on it is started on demand: its configuration names no service folder, so a call to the
machine's keyring, its accessibility bus or anything else is answered at once that nothing owns
the name. No keyring prompt can then cover the window and take the clicks, and nothing started by
one run stays up to change the later ones.
"""

import os
import subprocess
import sys


class SessionBus:
    def __init__(self, daemon, address):
        self.daemon = daemon
        self.address = address

    def stop(self):
        self.daemon.terminate()
        self.daemon.wait()


def start_session_bus(folder):
    # A socket file rather than an abstract one: those belong to a network namespace, and the
    # program runs in one of its own.
    socket = os.path.join(folder, "bus")
    config = os.path.join(folder, "session.conf")
    with open(config, "w") as file:
        file.write(f"""<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
""")
    daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = daemon.stdout.readline().strip()
    if not address:
        daemon.kill()
        sys.exit("dbus-daemon did not start")
    return SessionBus(daemon, address)
