"""Fixtures for the zk-web tests: zk-sim and zk-web processes on loopback,
Debian's Chromium driven through Selenium, and raw HTTP on a socket so that
every byte of a request is the test's choice.

Paths come from the environment (CTest sets them): ZK_WEB_PATH, and those of
tests/support/zkprocesses.py.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from zkprocesses import ZK_SIM, FaultRelay, Sim, end_process  # noqa: E402,F401

try:
    from selenium.common.exceptions import WebDriverException
except ImportError:
    WebDriverException = OSError

ZK_WEB = os.environ.get("ZK_WEB_PATH", "zk-web")
HERE = os.path.dirname(os.path.abspath(__file__))
DESCRIPTION = os.path.join(HERE, "unit.yaml")
TOKEN = "zk-web-test-token-0123456789"
POLL_MS = 250


def wait_until(predicate, timeout, step=0.05):
    """The predicate's first true value, or None after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
            if value:
                return value
        except (OSError, ValueError, KeyError, IndexError, TypeError, WebDriverException):
            pass
        if time.monotonic() > deadline:
            return None
        time.sleep(step)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)


class Web:
    """One zk-web process, and raw HTTP/1.1 to it."""

    def __init__(self, args, data_dir):
        self.args = list(args)
        self.data_dir = data_dir
        self.process = None
        self.port = None
        self.log = data_dir.rstrip("/") + ".log"

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    @property
    def url(self):
        return f"http://{self.host}"

    def start(self, timeout=20):
        listen = f"127.0.0.1:{self.port}" if self.port else "127.0.0.1:0"
        self.process = subprocess.Popen([ZK_WEB, "--listen", listen, "--data", self.data_dir, *self.args],
                                        stdout=subprocess.PIPE, stderr=open(self.log, "a"), text=True)
        line = self.process.stdout.readline()
        if "listening on" not in line:
            raise RuntimeError(f"zk-web did not start (exit {self.process.poll()}): {line!r}; see {self.log}")
        self.port = int(line.strip().rstrip("/").rsplit(":", 1)[1])
        threading.Thread(target=self.process.stdout.read, daemon=True).start()
        return self

    def stop(self):
        if self.process is None:
            return 0
        code = end_process(self.process)
        self.process = None
        return code

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def raw(self, data, timeout=5):
        """Sends bytes as they are; everything the service answers until it closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            answer = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except (ConnectionResetError, socket.timeout):
                    break
                if not chunk:
                    break
                answer += chunk
            return answer

    def request(self, method, path, body=None, headers=None):
        headers = dict({"Host": self.host, "Connection": "close"}, **(headers or {}))
        if body is not None:
            if not isinstance(body, (bytes, str)):
                body = json.dumps(body)
                headers.setdefault("Content-Type", "application/json")
            body = body.encode() if isinstance(body, str) else body
            headers["Content-Length"] = str(len(body))
        head = f"{method} {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers.items() if v is not None)
        answer = self.raw(head.encode() + b"\r\n" + (body or b""))
        return parse_response(answer)

    def get(self, path):
        return self.request("GET", path)

    def units(self):
        response = self.get("/api/units")
        assert response.status == 200, response.body
        return response.json()["units"]

    def value(self, address, name, unit_index=0):
        for module in self.units()[unit_index]["modules"]:
            if module["address"] == address:
                for value in module["values"]:
                    if value["name"] == name:
                        return value
        return None

    def write(self, address, name, value, token=TOKEN, headers=None):
        h = {"Authorization": f"Bearer {token}" if token else None, "Origin": self.url}
        h.update(headers or {})
        return self.request("POST", "/api/write", {"unit": "unit", "address": address, "name": name, "value": value}, h)


def parse_response(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    if not lines[0].startswith("HTTP/1.1 "):
        return Response(0, {}, answer)
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return Response(status, headers, body)


@pytest.fixture(scope="module")
def sim():
    s = Sim().start()
    yield s
    s.stop()


@pytest.fixture(scope="module")
def web(sim):
    """zk-web with writes allowed, on the module's zk-sim, with the test description."""
    directory = tempfile.mkdtemp(prefix="zk-web-test-")
    token_file = os.path.join(directory, "token")
    with open(token_file, "w") as f:
        f.write(TOKEN + "\n")
    w = Web(["--token-file", token_file, "--description", DESCRIPTION, "--poll", str(POLL_MS), sim.link],
            os.path.join(directory, "data")).start()
    # Every module found and polled before a test looks.
    if not wait_until(lambda: len(w.units()[0]["modules"]) == 8 and w.value(3, "dataValue0")["answered"], 20):
        w.stop()
        pytest.fail("zk-web did not find zk-sim's modules")
    yield w
    code = w.stop()
    assert code == 0, f"zk-web ended with {code}; see {w.log}"
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture
def scratch():
    directory = tempfile.mkdtemp(prefix="zk-web-test-")
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture(scope="module")
def browser():
    """Debian's Chromium, headless, with a profile of its own."""
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not (os.path.exists(chromium) and os.path.exists(driver)):
        pytest.skip("chromium and chromium-driver are needed")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        pytest.skip("python3-selenium is needed")
    profile = tempfile.mkdtemp(prefix="zk-web-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                     f"--user-data-dir={profile}", "--window-size=1280,1000"):
        options.add_argument(argument)
    b = webdriver.Chrome(service=Service(driver), options=options)
    b.set_page_load_timeout(30)
    yield b
    b.quit()
    shutil.rmtree(profile, ignore_errors=True)
