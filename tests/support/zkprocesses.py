"""zk-sim and zk-faultrelay as child processes, for the Python tests of
zk-web and zk-tango (their conftest.py files import this).

Paths come from the environment (CTest sets them): ZK_SIM_PATH,
ZK_FAULTRELAY_PATH.
"""

import os
import signal
import socket
import subprocess

ZK_SIM = os.environ.get("ZK_SIM_PATH", "zk-sim")
ZK_FAULTRELAY = os.environ.get("ZK_FAULTRELAY_PATH", "zk-faultrelay")


def end_process(process, timeout=15):
    """SIGTERM, then SIGKILL after timeout seconds; the exit code, or None when killed."""
    if process.poll() is not None:
        return process.returncode
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


class Sim:
    """One zk-sim; kill() and start() again keep its address and port."""

    def __init__(self, host="127.0.0.1", args=()):
        self.host = host
        self.port = 0
        self.args = list(args)
        self.process = None

    @property
    def link(self):
        return f"tcp://{self.host}:{self.port}"

    def start(self, args=None):
        if args is not None:
            self.args = list(args)
        self.process = subprocess.Popen([ZK_SIM, "--host", self.host, "--port", str(self.port), *self.args],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if "listening on" not in line:
            raise RuntimeError(f"zk-sim did not start: {line!r}")
        self.port = int(line.rsplit(":", 1)[1])
        return self

    def kill(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            self.process = None

    def stop(self):
        if self.process is not None:
            end_process(self.process)
            self.process = None

    def frame(self, address, command, payload=b""):
        """One relay exchange with zk-sim itself: the reply's payload."""
        with socket.create_connection((self.host, self.port), timeout=3) as s:
            s.sendall(bytes([address, command, len(payload)]) + payload)
            head = b""
            while len(head) < 3:
                head += s.recv(3 - len(head))
            body = b""
            while len(body) < head[2]:
                body += s.recv(head[2] - len(body))
            return body


class FaultRelay:
    """zk-faultrelay in front of a Sim: silences modules on request."""

    def __init__(self, sim):
        self.process = subprocess.Popen([ZK_FAULTRELAY, "--upstream", f"{sim.host}:{sim.port}", "--port", "0"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if "listening on" not in line:
            raise RuntimeError(f"zk-faultrelay did not start: {line!r}")
        self.port = int(line.strip().rsplit(":", 1)[1])

    @property
    def link(self):
        return f"tcp://127.0.0.1:{self.port}"

    def command(self, line):
        """One command line; the one line it answers."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stop(self):
        self.process.stdin.close()  # the end of its input ends it
        end_process(self.process)
