"""A private Tango database for tests and benchmarks: a MariaDB server from a
data folder of its own on 127.0.0.1 and a free port, the tango-db schema, and
Debian's DataBaseds on another free port. Nothing of the machine's own MariaDB
or Tango configuration is touched.

As a program it starts both, prints the TANGO_HOST to use and serves until
interrupted:

    /usr/bin/python3 tests/tango/tangodb.py [--port N] [--dir DIR]
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SCHEMA = "/usr/share/dbconfig-common/data/tango-db/install/mysql"
DATABASEDS = "/usr/lib/tango/DataBaseds"


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_for_port(host, port, timeout, process=None, what=""):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{what} ended with {process.returncode} before listening")
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on {host}:{port} within {timeout} s")


class TangoDb:
    """MariaDB plus DataBaseds; start() then stop(), or use it as a context."""

    def __init__(self, workdir=None, port=None):
        self._own_dir = workdir is None
        self.dir = workdir or tempfile.mkdtemp(prefix="zk-tango-db-")
        self.port = port
        self.db_port = None
        self._mariadb = None
        self._databaseds = None

    @property
    def tango_host(self):
        return f"127.0.0.1:{self.port}"

    def _log(self, name):
        return open(os.path.join(self.dir, name), "ab")

    def start(self):
        started = time.monotonic()
        self._start_mariadb()
        self._load_schema()
        self._start_databaseds()
        self.startup_seconds = time.monotonic() - started
        return self

    def _start_mariadb(self):
        data = os.path.join(self.dir, "mariadb")
        os.makedirs(data, exist_ok=True)
        self.db_port = free_port()
        cnf = os.path.join(self.dir, "my.cnf")
        # A server of its own: no system option files, TCP on loopback only,
        # small buffers so that it starts quickly and costs little memory.
        lines = [
            "[mysqld]",
            f"datadir={data}",
            f"socket={os.path.join(self.dir, 'mariadb.sock')}",
            f"pid-file={os.path.join(self.dir, 'mariadb.pid')}",
            f"log-error={os.path.join(self.dir, 'mariadb.err')}",
            f"port={self.db_port}",
            "bind-address=127.0.0.1",
            "skip-name-resolve",
            "innodb_buffer_pool_size=16M",
            "innodb_log_file_size=8M",
            "innodb_flush_log_at_trx_commit=0",
            "sync_binlog=0",
            "performance_schema=OFF",
        ]
        if os.geteuid() == 0:
            lines.append("user=root")  # mariadbd refuses root otherwise
        with open(cnf, "w") as f:
            f.write("\n".join(lines) + "\n")
        with self._log("mariadb-install.log") as log:
            subprocess.run(
                ["mariadb-install-db", f"--defaults-file={cnf}", "--auth-root-authentication-method=normal",
                 "--skip-test-db", "--skip-name-resolve"],
                stdout=log, stderr=subprocess.STDOUT, check=True)
        self._mariadb = subprocess.Popen(["mariadbd", f"--defaults-file={cnf}"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
        wait_for_port("127.0.0.1", self.db_port, 60, self._mariadb, "mariadbd")

    def _client(self, *args, stdin=None):
        return subprocess.run(
            ["mariadb", "--no-defaults", "--protocol=tcp", "-h", "127.0.0.1", "-P", str(self.db_port),
             "-u", "root", *args],
            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True)

    def _load_schema(self):
        # The stored procedures name the database "tango".
        self._client("-e", "CREATE DATABASE tango")
        with open(SCHEMA, "rb") as schema:
            self._client("tango", stdin=schema)

    def _start_databaseds(self):
        if self.port is None:
            self.port = free_port()
        env = dict(os.environ)
        env.update({"MYSQL_HOST": f"127.0.0.1:{self.db_port}", "MYSQL_USER": "root",
                    "MYSQL_PASSWORD": "", "MYSQL_DATABASE": "tango",
                    "TANGO_HOST": self.tango_host})
        env.pop("ORBendPoint", None)
        self._databaseds = subprocess.Popen(
            [DATABASEDS, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
            env=env, stdout=self._log("databaseds.log"), stderr=subprocess.STDOUT,
            start_new_session=True)
        wait_for_port("127.0.0.1", self.port, 60, self._databaseds, "DataBaseds")
        # Listening is not yet serving: ask it once through the client library.
        deadline = time.monotonic() + 30
        while True:
            check = subprocess.run(
                [sys.executable, "-c", "import tango; tango.Database().get_server_list()"],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if check.returncode == 0:
                break
            if time.monotonic() > deadline or self._databaseds.poll() is not None:
                raise RuntimeError("DataBaseds does not answer; see " + os.path.join(self.dir, "databaseds.log"))
            time.sleep(0.2)

    @staticmethod
    def _end(process, timeout=10):
        if process is None or process.poll() is not None:
            return
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def stop(self):
        self._end(self._databaseds)
        self._end(self._mariadb, 30)
        self._databaseds = self._mariadb = None
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description="A private Tango database on loopback.")
    parser.add_argument("--port", type=int, default=10000, help="DataBaseds port (default 10000, 0 = any free)")
    parser.add_argument("--dir", help="folder for MariaDB's data and the logs (default: a temporary one, removed at the end)")
    args = parser.parse_args()
    if args.dir:
        os.makedirs(args.dir, exist_ok=True)
    db = TangoDb(args.dir, args.port or None)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    try:
        db.start()
        print(f"TANGO_HOST={db.tango_host}", flush=True)
        print(f"(started in {db.startup_seconds:.1f} s; Ctrl-C stops it)", file=sys.stderr, flush=True)
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        db.stop()


if __name__ == "__main__":
    main()
