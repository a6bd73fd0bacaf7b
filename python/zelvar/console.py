"""The `zelvar` console script's entry point.

It imports the command line inside its own `try`, so that Ctrl-C while
Python is still loading the command line ends the program quietly, as it
does once the command runs, instead of printing a traceback.
"""

import sys


def main() -> int:
    try:
        from zelvar.cli import main as run
    except KeyboardInterrupt:
        sys.stderr.write("\n")
        return 130
    return run()
