#!/usr/bin/env python3
"""docs/zk-web.png: zk-web's page in Chromium (1400x1000) against zk-sim's
default bus, with the temperature module M0's heater setpoint written as a
slow wave for two minutes and the unit switched off for a quarter of a
minute in the middle, so that the plot shows the outage as a gap.

    bench/web-screenshot.py [build-dir] [docs-dir]
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
docs = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "docs")
os.environ["ZK_WEB_PATH"] = os.path.join(build, "tools/zk-web/zk-web")
os.environ["ZK_SIM_PATH"] = os.path.join(build, "tools/zk-sim/zk-sim")
sys.path.insert(0, os.path.join(root, "tests/web"))
subprocess.run(["cmake", "--build", build, "-j2", "--target", "zk-web", "zk-sim"], check=True, stdout=subprocess.DEVNULL)

from conftest import DESCRIPTION, TOKEN, Sim, Web, wait_until  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

work = tempfile.mkdtemp(prefix="zk-web-shot-")
token = os.path.join(work, "token")
with open(token, "w") as f:
    f.write(TOKEN + "\n")
sim = Sim().start()
web = Web(["--token-file", token, "--description", DESCRIPTION, "--poll", "500", sim.link],
          os.path.join(work, "data")).start()
browser = None
try:
    wait_until(lambda: web.value(3, "dataValue2")["answered"], 20)
    start = time.monotonic()
    while time.monotonic() - start < 120:
        t = time.monotonic() - start
        if 55 <= t < 70:
            sim.kill()
        elif sim.process is None:
            sim.start()
        else:
            web.write(3, "dataValue2", round(5 + 2.5 * math.sin(2 * math.pi * t / 45), 3))
        time.sleep(1)

    options = webdriver.ChromeOptions()
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     f"--user-data-dir={os.path.join(work, 'profile')}", "--window-size=1400,1000"):
        options.add_argument(argument)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.get(web.url + "/#unit=unit&address=3&name=dataValue2&last=150")
    wait_until(lambda: browser.find_elements("css selector", "#plot canvas"), 20)
    time.sleep(2)
    os.makedirs(docs, exist_ok=True)
    browser.save_screenshot(os.path.join(docs, "zk-web.png"))
    print("wrote", os.path.join(docs, "zk-web.png"))
finally:
    if browser:
        browser.quit()
    web.stop()
    sim.stop()
    shutil.rmtree(work, ignore_errors=True)
