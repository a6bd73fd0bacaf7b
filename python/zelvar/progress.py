"""A progress indication on standard error while a long scan runs.

The engine keeps the interpreter lock for the whole of a scan, so no thread of
this process can draw anything meanwhile. A small helper process draws
instead: it waits quietly for the first second, then shows the elapsed time
until the scanning process closes the helper's standard input (which also
happens if that process dies), and wipes its line before it exits.
"""

from __future__ import annotations

import argparse
import select
import subprocess
import sys
import time
from collections.abc import Iterator
from contextlib import contextmanager
from typing import TextIO

QUIET_SECONDS = 1.0
TICK_SECONDS = 0.2


@contextmanager
def progress(label: str, stream: TextIO) -> Iterator[None]:
    """Show progress on `stream` for the body's duration, if it is a terminal."""
    try:
        wanted = stream.isatty()
    except ValueError:
        wanted = False
    helper = None
    started = time.monotonic()
    if wanted:
        try:
            helper = subprocess.Popen(
                [sys.executable, "-m", "zelvar.progress", "--", label],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=stream)
        except OSError:
            helper = None  # progress is a courtesy; the scan goes on without it
    try:
        yield
    finally:
        if helper is not None:
            if time.monotonic() - started < QUIET_SECONDS:
                # The helper started after us, so it has not drawn anything
                # yet: no need to wait for it to come up just to say goodbye.
                helper.kill()
            assert helper.stdin is not None
            helper.stdin.close()
            helper.wait()


def _finished(timeout: float) -> bool:
    # End of file on stdin means the scanning process is done (or gone).
    return bool(select.select([sys.stdin], [], [], timeout)[0])


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m zelvar.progress")
    parser.add_argument("label")
    parser.add_argument("--delay", type=float, default=QUIET_SECONDS)
    args = parser.parse_args(argv)
    start = time.monotonic()
    # One short line, so that a carriage return can redraw it on any terminal.
    label = args.label if len(args.label) <= 40 else "..." + args.label[-37:]
    if _finished(args.delay):
        return 0
    spinner = "|/-\\"
    tick = 0
    try:
        while True:
            elapsed = time.monotonic() - start
            sys.stderr.write(f"\r{spinner[tick % 4]} zelvar: scanning {label} ({elapsed:.0f} s)")
            sys.stderr.flush()
            if _finished(TICK_SECONDS):
                break
            tick += 1
    except KeyboardInterrupt:
        pass
    sys.stderr.write("\r\033[K")
    sys.stderr.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
