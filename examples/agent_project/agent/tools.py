"""Tools the agent may call."""

import os
import subprocess


def run_shell(command):
    return subprocess.run(command, shell=True, capture_output=True, text=True)


def clear_screen():
    os.system("clear")  # zelvar: ignore[SEC-007] constant command, reviewed


def list_files(path):
    return sorted(os.listdir(path))
