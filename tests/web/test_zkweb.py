"""zk-web as a lab uses it: zk-sim as the unit, Chromium showing the page,
Prometheus scraping the metrics, writes with and without the token, the
history across a restart, and requests no browser would send."""

import os
import re
import socket
import struct
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request
import json

import pytest

from conftest import (DESCRIPTION, POLL_MS, TOKEN, ZK_WEB, FaultRelay, Sim, Web, WebDriverException, free_port,
                      wait_until)

SELECTOR_VALUE = 'tr[data-address="{address}"][data-name="{name}"]'


def page_value(browser, address, name):
    """(value text, unit text, quality) of a value row, or None."""
    # The page draws a unit anew when a module is found or the link changes:
    # a row found just before may be gone, so look again.
    for _ in range(5):
        try:
            rows = browser.find_elements("css selector", SELECTOR_VALUE.format(address=address, name=name))
            if not rows:
                return None
            row = rows[0]
            return (row.find_element("css selector", "td.value").text,
                    row.find_element("css selector", "td.unit").text, row.get_attribute("data-quality"))
        except WebDriverException:
            time.sleep(0.05)
    return None


def sim_temperature_setpoint(sim):
    """dataValue2 of the TEMP-M0 at address 3, asked of zk-sim itself (getter 19, a float)."""
    return struct.unpack("<f", sim.frame(3, 19))[0]


# --- the page ------------------------------------------------------------------

def test_page_shows_modules_and_described_values(browser, web):
    browser.get(web.url + "/")
    assert wait_until(lambda: len(browser.find_elements("css selector", "article.module")) == 8, 15), \
        "the page does not show zk-sim's eight modules"
    card = browser.find_element("css selector", 'article.module[data-address="3"]')
    assert "TEMP-M0" in card.get_attribute("data-kind")
    assert "Sample stage" in card.text
    # A described value: its label, its unit, its format (three decimals).
    shown = wait_until(lambda: page_value(browser, 3, "dataValue0"), 10)
    assert shown, "dataValue0 is not shown"
    row = card.find_element("css selector", SELECTOR_VALUE.format(address=3, name="dataValue0"))
    assert "Stage 1" in row.find_element("css selector", "td.label").text
    text, unit, quality = shown
    assert re.fullmatch(r"-?\d+\.\d{3}", text), text
    assert unit == "K"
    assert quality == "valid"
    # Every module of another kind shows its values too, with an age.
    assert browser.find_elements("css selector", 'article.module[data-address="1"] tr td.age')
    assert "link up" in browser.find_element("css selector", ".link-state").text
    assert browser.execute_script("return typeof Dygraph") == "function", "dygraphs was not served"


def test_history_plot_and_export(browser, web):
    browser.get(web.url + "/")
    row = wait_until(lambda: browser.find_element("css selector", SELECTOR_VALUE.format(address=3, name="dataValue0")), 15)
    row.click()
    assert wait_until(lambda: browser.find_elements("css selector", "#plot canvas"), 10), "no plot was drawn"
    # The address bar links to what is shown.
    assert "name=dataValue0" in browser.execute_script("return location.hash")
    csv = browser.find_element("id", "plot-csv").get_attribute("href")
    query = urllib.parse.parse_qs(urllib.parse.urlparse(csv).query)
    assert query["name"] == ["dataValue0"] and query["format"] == ["csv"]
    assert int(query["to"][0]) - int(query["from"][0]) == 3600 * 1000  # the hour shown
    lines = web.get(urllib.parse.urlparse(csv).path + "?" + urllib.parse.urlparse(csv).query).body.decode().splitlines()
    assert lines[0] == "time,value,quality"
    assert len(lines) > 2 and lines[-1].endswith(",valid")
    browser.find_element("css selector", 'button[data-range="604800"]').click()
    assert wait_until(lambda: "per " in browser.find_element("id", "plot-note").text, 10), \
        "a week is not shown as minute buckets"


def test_written_value_appears_within_two_polls(browser, web, sim):
    browser.get(web.url + "/")
    assert wait_until(lambda: page_value(browser, 3, "dataValue2"), 15)
    target = 7.25 if sim_temperature_setpoint(sim) != 7.25 else 3.5
    started = time.monotonic()
    response = web.write(3, "dataValue2", target)
    assert response.status == 200, response.body
    assert sim_temperature_setpoint(sim) == target
    seen = wait_until(lambda: page_value(browser, 3, "dataValue2")[0] == f"{target:g}", 10, step=0.02)
    elapsed = time.monotonic() - started
    assert seen, f"the page still shows {page_value(browser, 3, 'dataValue2')}"
    # Two polls, and a generous margin for a loaded machine.
    assert elapsed < 2 * POLL_MS / 1000 + 1.5, f"took {elapsed:.2f} s"


def test_write_from_the_page(browser, web, sim):
    """The page asks for the token, says what it will do, and does it only when confirmed."""
    from selenium.webdriver.support.ui import Select
    browser.get(web.url + "/")
    browser.execute_script("sessionStorage.clear()")
    button = wait_until(lambda: browser.find_element("css selector", 'article.module[data-address="3"] button.write'), 15)
    target = 6.5 if sim_temperature_setpoint(sim) != 6.5 else 5.5
    button.click()
    Select(browser.find_element("id", "write-name")).select_by_value("dataValue2")
    browser.find_element("id", "write-value").send_keys(str(target))
    browser.find_element("id", "token-input").send_keys(TOKEN)
    browser.find_element("id", "action-ok").click()
    confirm = browser.find_element("id", "action-confirm")
    assert wait_until(lambda: confirm.is_displayed(), 5)
    assert f"Write {target} to dataValue2 of module 3" in confirm.text
    time.sleep(2 * POLL_MS / 1000)
    assert sim_temperature_setpoint(sim) != target, "written before it was confirmed"
    browser.find_element("id", "action-ok").click()
    assert wait_until(lambda: sim_temperature_setpoint(sim) == target, 5)
    assert wait_until(lambda: not browser.find_element("id", "action-dialog").is_displayed(), 5)
    assert wait_until(lambda: page_value(browser, 3, "dataValue2")[0] == f"{target:g}", 5)
    # Out of the described range: refused, said in the dialog, nothing written.
    browser.find_element("css selector", 'article.module[data-address="3"] button.write').click()
    Select(browser.find_element("id", "write-name")).select_by_value("dataValue2")
    browser.find_element("id", "write-value").send_keys("12")
    assert not browser.find_element("id", "token-field").is_displayed()  # asked once per tab
    browser.find_element("id", "action-ok").click()
    browser.find_element("id", "action-ok").click()
    error = browser.find_element("id", "action-error")
    assert wait_until(lambda: "outside the range" in error.text, 5)
    assert sim_temperature_setpoint(sim) == target
    browser.find_element("id", "action-cancel").click()


def test_phone_sized_screen(browser, web):
    browser.set_window_size(390, 844)
    try:
        browser.get(web.url + "/")
        assert wait_until(lambda: len(browser.find_elements("css selector", "article.module")) == 8, 15)
        overflow = browser.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
        assert overflow <= 1, f"the page is {overflow} px wider than a phone"
    finally:
        browser.set_window_size(1280, 1000)


# --- writes -------------------------------------------------------------------

@pytest.mark.parametrize("case", [
    ("no token", dict(token=None), 401),
    ("wrong token", dict(token=TOKEN + "x"), 401),
    ("other site's page", dict(headers={"Origin": "http://evil.example"}), 403),
    ("cross-site fetch", dict(headers={"Origin": None, "Sec-Fetch-Site": "cross-site"}), 403),
    ("rebound host name", dict(headers={"Host": "evil.example"}), 421),
    ("form post", dict(headers={"Content-Type": "application/x-www-form-urlencoded"}), 415),
], ids=lambda case: case[0])
def test_write_refused(web, sim, case):
    _, arguments, status = case
    before = sim_temperature_setpoint(sim)
    target = 1.5 if before != 1.5 else 2.5
    response = web.write(3, "dataValue2", target, **arguments)
    assert response.status == status, response.body
    assert "access-control-allow-origin" not in response.headers
    time.sleep(2 * POLL_MS / 1000)
    assert sim_temperature_setpoint(sim) == before


@pytest.mark.parametrize("name, value, says", [
    ("dataValue2", 11, "outside the range 0 to 10 K"),
    ("dataValue0", 1, "read-only"),
    ("noSuchValue", 1, "no property"),
    ("dataValue2", "warm", "no float value"),
])
def test_write_checked(web, sim, name, value, says):
    before = sim_temperature_setpoint(sim)
    response = web.write(3, name, value)
    assert response.status in (400, 404), response.body
    assert says in response.json()["error"]
    assert sim_temperature_setpoint(sim) == before


# --- the link ------------------------------------------------------------------

def test_killed_unit_shows_down_and_recovers(browser, scratch):
    sim = Sim().start()
    web = Web(["--poll", str(POLL_MS), "--description", DESCRIPTION, sim.link], os.path.join(scratch, "data"))
    try:
        web.start()
        browser.get(web.url + "/")
        assert wait_until(lambda: (page_value(browser, 3, "dataValue0") or ("", "", ""))[2] == "valid", 15)
        sim.kill()
        assert wait_until(lambda: "link down" in browser.find_element("css selector", ".link-state").text, 15), \
            "the page does not show the link down"
        assert wait_until(lambda: page_value(browser, 3, "dataValue0")[2] == "invalid", 10)
        assert page_value(browser, 3, "dataValue0")[0] == "—"
        def metrics_without_values():
            text = web.get("/metrics").body.decode()
            return text if "\nzk_value{" not in text else None
        metrics = wait_until(metrics_without_values, 5)
        assert metrics, "values of a unit that is gone are still exported"
        assert 'zk_link_up{link="%s"} 0' % sim.link in metrics
        sim.start()  # the same port
        assert wait_until(lambda: "link up" in browser.find_element("css selector", ".link-state").text, 30), \
            "the page does not show the link up again"
        assert wait_until(lambda: page_value(browser, 3, "dataValue0")[2] == "valid", 15)
        # The outage is in the history as unanswered polls, not as held values.
        history = web.get(f"/api/history?unit=unit&address=3&name=dataValue0").json()
        assert any(point[1] is None for point in history["points"])
    finally:
        code = web.stop()
        sim.stop()
    assert code == 0


# --- history ------------------------------------------------------------------

def test_history_survives_restart(sim, scratch):
    data = os.path.join(scratch, "data")
    web = Web(["--poll", str(POLL_MS), sim.link], data).start()
    try:
        def recorded():
            points = web.get("/api/history?unit=unit&address=3&name=dataValue0").json()["points"]
            return points if len([p for p in points if p[1] is not None]) >= 3 else None
        # Up to the last point seen: the polls of one value arrive in order,
        # so nothing up to it can come later.
        before = wait_until(recorded, 20)[-1][0]
        first = web.get(f"/api/history?unit=unit&address=3&name=dataValue0&to={before}").json()["points"]
        assert len([p for p in first if p[1] is not None]) >= 3
    finally:
        assert web.stop() == 0

    web = Web(["--poll", str(POLL_MS), sim.link], data).start()
    try:
        again = web.get(f"/api/history?unit=unit&address=3&name=dataValue0&to={before}").json()["points"]
        assert again == first
        csv = web.get(f"/api/history?unit=unit&address=3&name=dataValue0&to={before}&format=csv")
        assert csv.headers["content-type"].startswith("text/csv")
        assert len(csv.body.decode().splitlines()) == len(first) + 1
    finally:
        assert web.stop() == 0


# --- metrics ------------------------------------------------------------------

def test_metrics_text(web):
    text = web.get("/metrics").body.decode()
    assert "# TYPE zk_value gauge" in text and "# TYPE zk_questions_total counter" in text
    described = [line for line in text.splitlines() if 'property="dataValue0"' in line and 'address="3"' in line]
    assert len(described) == 1
    assert 'label="Stage 1"' in described[0] and 'unit="K"' in described[0] and 'kind="TEMP-M0"' in described[0]
    assert re.search(r'zk_module_answering\{[^}]*address="3"[^}]*\} 1', text)
    assert re.search(r"zk_questions_total\{[^}]*\} [1-9]", text)


def test_silent_module_reported_as_not_answering(sim, scratch):
    """A module that stops answering is "not answering" for the session, and so
    for the page's status and the metrics; its neighbours stay answering, and it
    is back once it answers again."""
    relay = FaultRelay(sim)
    web = Web(["--poll", str(POLL_MS), relay.link], os.path.join(scratch, "data"))
    answering = re.compile(r'zk_module_answering\{[^}]*address="(\d+)"[^}]*\} ([01])')

    def states():
        return {int(a): v == "1" for a, v in answering.findall(web.get("/metrics").body.decode())}

    try:
        web.start()
        assert wait_until(lambda: states().get(3) and states().get(1), 15), states()
        assert relay.command("silence 3") == "silent 3"
        assert wait_until(lambda: states().get(3) is False, 15), "module 3 still counts as answering"
        unit = web.get("/api/units/unit").json()
        module = next(m for m in unit["modules"] if m["address"] == 3)
        assert module["answering"] is False
        assert all(answered for address, answered in states().items() if address != 3)
        assert relay.command("speak 3") == "silent none"
        # The first probe goes out a second after the silence was found.
        assert wait_until(lambda: states().get(3), 15), "module 3 is not taken back"
    finally:
        code = web.stop()
        relay.stop()
    assert code == 0


def test_prometheus_scrapes(web, scratch):
    if not os.path.exists("/usr/bin/prometheus"):
        pytest.skip("prometheus is needed")
    port = free_port()
    config = os.path.join(scratch, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "scrape_configs:\n  - job_name: zk-web\n    static_configs:\n"
                f"      - targets: ['127.0.0.1:{web.port}']\n")
    prometheus = subprocess.Popen(["/usr/bin/prometheus", f"--config.file={config}",
                                   f"--storage.tsdb.path={os.path.join(scratch, 'tsdb')}",
                                   f"--web.listen-address=127.0.0.1:{port}"],
                                  stdout=subprocess.DEVNULL, stderr=open(os.path.join(scratch, "prometheus.log"), "w"))
    try:
        query = urllib.parse.quote('zk_value{label="Stage 1"}')

        def answer():
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/query?query={query}", timeout=2) as reply:
                result = json.load(reply)["data"]["result"]
                return result[0] if result else None
        sample = wait_until(answer, 40, step=0.5)
        assert sample, "Prometheus has no zk_value for the described value"
        labels = sample["metric"]
        assert labels["unit"] == "K" and labels["address"] == "3" and labels["property"] == "dataValue0"
        assert labels["link"].startswith("tcp://127.0.0.1:")
    finally:
        prometheus.terminate()
        prometheus.wait(15)


# --- requests no browser sends ---------------------------------------------------

@pytest.mark.parametrize("request_bytes, status", [
    (b"GET /javascript/dygraphs/../../../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
    (b"GET /javascript/dygraphs/%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
    (b"GET /javascript/dygraphs/dygraph.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 404),
    (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n", 431),
    (b"POST /api/write HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10000000\r\n\r\n", 413),
    (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 64 + b"\r\n\r\n", 400),
    (b"DELETE /api/units HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 405),
    (b"GET /api/history?unit=unit&address=3&name=x%27%3B%20DROP%20TABLE%20raw HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 400),
], ids=["dot dot", "escaped dot dot", "other file", "large header", "large body", "tls to plain", "delete",
        "sql in a name"])
def test_bad_requests_refused(web, request_bytes, status):
    answer = web.raw(request_bytes)
    assert answer.startswith(b"HTTP/1.1 %d " % status), answer[:200]
    assert b"root:" not in answer
    assert web.alive()
    assert web.get("/").status == 200


# --- the command line --------------------------------------------------------------

@pytest.mark.parametrize("arguments, code, says", [
    (["--bogus"], 2, "bogus"),
    ([], 2, "no LINK"),
    (["udp://x"], 2, "udp"),
    (["--poll", "5", "tcp://127.0.0.1"], 2, "--poll"),
    (["--listen", "somewhere", "tcp://127.0.0.1"], 2, "listen"),
    (["--config", "/nonexistent/zk-web.yaml"], 2, "nonexistent"),
    (["--config", "x.yaml", "tcp://127.0.0.1"], 2, "not both"),
    (["--description", os.path.join(os.path.dirname(__file__), "conftest.py"), "tcp://127.0.0.1"], 2, "conftest.py"),
    (["--cert", "a.pem", "tcp://127.0.0.1"], 2, "--key"),
    (["--token-file", "/nonexistent/token", "tcp://127.0.0.1:1"], 1, "token"),
], ids=["unknown option", "no link", "bad link", "bad poll", "bad listen", "missing config", "link and config",
        "bad description", "cert without key", "missing token"])
def test_command_line_errors(scratch, arguments, code, says):
    result = subprocess.run([ZK_WEB, "--data", scratch, "--listen", "127.0.0.1:0", *arguments],
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == code, result.stderr
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("zk-web: ") and says in lines[0], result.stderr


def test_port_and_data_folder_taken(web, scratch):
    taken = subprocess.run([ZK_WEB, "--data", scratch, "--listen", web.host, "tcp://127.0.0.1:1"],
                           capture_output=True, text=True, timeout=30)
    assert taken.returncode == 1 and "zk-web: " in taken.stderr
    shared = subprocess.run([ZK_WEB, "--data", web.data_dir, "--listen", "127.0.0.1:0", "tcp://127.0.0.1:1"],
                            capture_output=True, text=True, timeout=30)
    assert shared.returncode == 1 and "in use" in shared.stderr


def test_help_and_version():
    help_text = subprocess.run([ZK_WEB, "--help"], capture_output=True, text=True, timeout=10)
    assert help_text.returncode == 0 and help_text.stdout.startswith("Usage: ")
    assert "--token-file" in help_text.stdout and "LINK" in help_text.stdout
    version = subprocess.run([ZK_WEB, "--version"], capture_output=True, text=True, timeout=10)
    assert version.returncode == 0 and re.fullmatch(r"zk-web \d+\.\d+\.\d+\n", version.stdout)


def test_tls_and_read_only(sim, scratch):
    """--cert and --key: the page over HTTPS, nothing over plain HTTP; and
    without --token-file every write is refused."""
    import ssl
    key, cert = os.path.join(scratch, "key.pem"), os.path.join(scratch, "cert.pem")
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "2", "-subj", "/CN=127.0.0.1"], capture_output=True, timeout=60)
    if made.returncode != 0:
        pytest.skip("openssl cannot make a certificate here")
    web = Web(["--cert", cert, "--key", key, "--poll", str(POLL_MS), sim.link], os.path.join(scratch, "data")).start()
    context = ssl.create_default_context(cafile=cert)
    context.check_hostname = False

    def https(path, body=None):
        request = urllib.request.Request(f"https://{web.host}{path}", data=body, method="POST" if body else "GET",
                                         headers={"Content-Type": "application/json", "Origin": f"https://{web.host}",
                                                  "Authorization": f"Bearer {TOKEN}"})
        try:
            with urllib.request.urlopen(request, context=context, timeout=10) as reply:
                return reply.status, json.load(reply)
        except urllib.error.HTTPError as error:
            return error.code, json.load(error)
    try:
        status, units = https("/api/units")
        assert status == 200 and units["units"][0]["id"] == "unit" and units["writable"] is False
        assert not web.raw(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=12).startswith(b"HTTP/1.1 200")
        before = sim_temperature_setpoint(sim)
        status, answer = https("/api/write", json.dumps({"unit": "unit", "address": 3, "name": "dataValue2",
                                                        "value": 4.0}).encode())
        assert status == 403 and "read-only" in answer["error"]
        assert sim_temperature_setpoint(sim) == before
    finally:
        assert web.stop() == 0
