"""Runs a command with stderr on a terminal (a pty) of COLUMNS columns and
says how wide the progress bar it drew there was.

    python3 pty_bar.py COLUMNS [RESIZED] -- COMMAND...

stdout goes to a pipe, read slowly (the bar of `restore PACKAGE -` then has
time to redraw) and counted.  With RESIZED, once the bar has shown, the
terminal is made RESIZED columns wide and the command gets SIGWINCH, as a
terminal's resize sends it; the bar drawn after that is measured apart.
Prints "N bytes on stdout; the bar within C columns[, then within R]", or
"... the bar W columns wide on C" for a bar that would wrap, or "no bar".
"""
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import time


def set_columns(fd, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def widest(text):
    """The longest run between carriage returns and newlines."""
    return max((len(piece) for piece in text.replace(b"\n", b"\r").split(b"\r")), default=0)


def verdict(drawn, columns):
    width = widest(drawn)
    if not drawn.strip():
        return "no bar"
    return ("within %d" % columns) if width < columns else ("%d columns wide on %d" % (width, columns))


def main():
    split = sys.argv.index("--")
    sizes = [int(n) for n in sys.argv[1:split]]
    command = sys.argv[split + 1:]
    master, slave = os.openpty()
    set_columns(master, sizes[0])
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=slave)
    os.close(slave)
    out = child.stdout.fileno()
    stages = [b""]
    received = 0
    open_streams = {out, master}
    while open_streams:
        ready, _, _ = select.select(list(open_streams), [], [])
        if master in ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # the terminal's other end closed
                data = b""
            if not data:
                open_streams.discard(master)
            stages[-1] += data
            if len(sizes) > len(stages) and b"%" in stages[-1]:
                # The command is held in a write to the full pipe meanwhile:
                # it takes the signal before it draws again.
                set_columns(master, sizes[len(stages)])
                child.send_signal(signal.SIGWINCH)
                time.sleep(0.3)
                while select.select([master], [], [], 0)[0]:
                    stages[-1] += os.read(master, 65536)
                stages.append(b"")
        if out in ready:
            data = os.read(out, 1 << 20)
            if not data:
                open_streams.discard(out)
            # About 200 MiB a second: the bar redraws every tenth of one.
            if (received + len(data)) >> 20 != received >> 20:
                time.sleep(0.005)
            received += len(data)
    status = child.wait()
    bars = [verdict(drawn, columns) for drawn, columns in zip(stages, sizes)]
    print("%d bytes on stdout; the bar %s" % (received, ", then ".join(bars)))
    sys.exit(status)


main()
