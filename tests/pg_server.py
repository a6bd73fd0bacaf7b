"""A throw-away PostgreSQL server for the hub tests and benchmarks.

The server lives in a temporary folder, listens on 127.0.0.1 at a free port
and on a unix socket in that folder, trusts local connections, and is
stopped and removed afterwards. PostgreSQL refuses to run as root, so under
root its programs run as an unprivileged user (postgres, else nobody) that
owns the folder.
"""
from __future__ import annotations

import glob
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

SUPERUSER = "zelvar"


def server_binaries() -> Path | None:
    """The folder holding initdb and pg_ctl (newest installed version)."""
    candidates = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                        key=lambda p: int(Path(p).parts[-3]) if Path(p).parts[-3].isdigit() else 0)
    if candidates:
        return Path(candidates[-1]).parent
    found = shutil.which("initdb")
    return Path(found).parent if found else None


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def _unprivileged_user() -> pwd.struct_passwd:
    for name in ("postgres", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            continue
    raise RuntimeError("running as root and no unprivileged user (postgres, nobody) to run PostgreSQL")


class PgServer:
    """One server. start() then url(); stop() always."""

    def __init__(self, durable: bool = False) -> None:
        # Tests do not need the server to survive a power cut; benchmarks do,
        # to compare fairly with SQLite's synced commits.
        self.durable = durable
        self.bin = server_binaries()
        self.folder: Path | None = None
        self.port = 0
        self._user: pwd.struct_passwd | None = None

    def _run(self, *argv: str) -> None:
        command = list(argv)
        if self._user is not None:
            command = ["runuser", "-u", self._user.pw_name, "--", *command]
        # The server is not ours to sanitize: a sanitizer runtime preloaded
        # for the test interpreter would hang its forked processes.
        env = {k: v for k, v in os.environ.items()
               if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
        done = subprocess.run(command, capture_output=True, text=True, timeout=120, env=env)
        if done.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed ({done.returncode}): {done.stderr or done.stdout}")

    def start(self) -> None:
        if self.bin is None:
            raise RuntimeError("PostgreSQL server programs not found (scripts/setup.sh installs them)")
        self.folder = Path(tempfile.mkdtemp(prefix="zelvar-pg-"))
        try:
            if os.geteuid() == 0:
                self._user = _unprivileged_user()
                os.chown(self.folder, self._user.pw_uid, self._user.pw_gid)
            data = self.folder / "data"
            self._run(str(self.bin / "initdb"), "-D", str(data), "-U", SUPERUSER, "--auth=trust",
                      "-E", "UTF8", "--locale=C", "--no-sync")
            self.port = _free_port()
            options = [f"-p {self.port}", "-c listen_addresses=127.0.0.1",
                       f"-c unix_socket_directories={self.folder}", "-c max_connections=100"]
            if not self.durable:
                options += ["-c fsync=off", "-c synchronous_commit=off", "-c full_page_writes=off"]
            self._run(str(self.bin / "pg_ctl"), "-D", str(data), "-l", str(self.folder / "server.log"),
                      "-o", " ".join(options), "-w", "-t", "60", "start")
        except BaseException:
            self.stop()  # a server that failed to start (or was slow to) is not left running
            raise

    def url(self, database: str = "postgres") -> str:
        return f"postgresql://{SUPERUSER}@127.0.0.1:{self.port}/{database}"

    def create_database(self, name: str) -> str:
        import psycopg

        with psycopg.connect(self.url(), autocommit=True) as admin:
            admin.execute(f'CREATE DATABASE "{name}"')
        return self.url(name)

    def stop(self) -> None:
        if self.folder is None:
            return
        data = self.folder / "data"
        if (data / "postmaster.pid").exists():
            try:
                self._run(str(self.bin / "pg_ctl"), "-D", str(data), "-m", "immediate", "-w", "stop")
            except (RuntimeError, subprocess.TimeoutExpired):
                pass
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder = None
