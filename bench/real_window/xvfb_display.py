"""An X server of the measurement's own for the real program's window.

    from xvfb_display import start_xvfb   # the scripts beside this file
    server, display = start_xvfb()        # display is ":N", chosen by Xvfb among the free ones
    ...
    server.terminate(); server.wait()
"""

import os
import subprocess
import sys


def start_xvfb(screen="1280x1024x24"):
    """Starts Xvfb on a display number it picks itself (never one another session uses) and
    returns the process and the display's name."""
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp"],
                              pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + number
