"""kestreld's own web page in a real browser: headless Chromium driven by Selenium against
kestreld and cp290sim. Logging in (and a wrong password refused), the modules, a switch
from the page to a frame on the simulator's wire and back to the page, a press of the
CP290's buttons arriving live, the page at a phone's and a desktop's width, and requests
from outside the page (no token, another origin, bad requests, a hundred at once) refused
with nothing sent. The CP290 gone: the banner, and commands refused with the reason.

The picture in the README is the 375 px screenshot; to make it again, after a build:

    KESTREL_WEB_PICTURE=docs/web.png python3 tests/e2e/test_web_page.py --build build
"""

import http.client
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import ACK1, Port, Simulator, download, frame, module_file  # noqa: E402
from mqtt_support import wait_for  # noqa: E402

MODULES = module_file((b"FRONT LIGHT", b"PORCH", "C", 3), (b"CEILING FAN", b"FAN", "A", 1),
                      (b"DESK LAMP", b"LAMP", "B", 2))
PORCH_DIM_AT_2300 = bytes([0x88, 0x7F, 23, 0, 0x20, 0x00, 0x20, 0x65])  # C3 DIM level 6
LAMP_ON_AT_0731 = bytes([0x88, 0x7F, 7, 31, 0x40, 0x00, 0xE0, 0x02])  # B2 ON
HALL_PAIR_OFF_AT_0100 = bytes([0x88, 0x7F, 1, 0, 0xC0, 0x00, 0x60, 0x03])  # A1,2 OFF
PASSWORD = "a long pass phrase"
WAIT = 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, what, timeout=WAIT):
    return wait_for(predicate, timeout=timeout, what=what)


def selenium_or_skip():
    try:
        from selenium import webdriver  # noqa: F401
    except ImportError:
        # Debian's python3-selenium, for a python3 of another installation (pyenv) that runs
        # the tests: the module is pure Python.
        sys.path.append("/usr/lib/python3/dist-packages")
    try:
        from selenium import webdriver  # noqa: F401,F811
    except ImportError:
        raise unittest.SkipTest("python3-selenium is not installed (./run install-deps "
                                "installs it)")
    for program in ("chromium", "chromedriver"):
        if shutil.which(program) is None:
            raise unittest.SkipTest(f"{program} is not installed (Debian's chromium and "
                                    "chromium-driver; ./run install-deps installs them)")


class WebCase(unittest.TestCase):
    """A simulator holding three events, a hub with its page on a free loopback port."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-web-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        with open(os.path.join(self.home, "X10.DAT"), "wb") as f:
            f.write(MODULES)
        self.control = os.path.join(self.tmp, "control")
        self.sim = Simulator("--control", self.control, wire=True)
        self.addCleanup(self.sim.stop)
        with Port(self.sim.device) as port:
            self.assertEqual(port.exchange(frame(2, bytes([0, 7, 64])), expect=7), ACK1)
            for slot, event in enumerate([PORCH_DIM_AT_2300, LAMP_ON_AT_0731,
                                          HALL_PAIR_OFF_AT_0100]):
                self.assertEqual(port.exchange(download(slot, event), expect=7), ACK1)
        made = subprocess.run([harness.binary("kestreld"), "--hash-password", "anna"],
                              input=PASSWORD + "\n", capture_output=True, text=True, timeout=30)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertNotIn(PASSWORD, made.stdout + made.stderr)
        self.passwords = os.path.join(self.home, "web.passwd")
        with open(self.passwords, "w") as f:
            f.write(made.stdout)
        os.chmod(self.passwords, 0o600)
        self.port = free_port()
        self.origin = f"http://127.0.0.1:{self.port}"

    def start_hub(self, **settings):
        settings.setdefault("WebListen", f"127.0.0.1:{self.port}")
        settings.setdefault("WebPasswordFile", self.passwords)
        harness.write_settings(self.home, **settings)
        hub = harness.Hub(self.sim, env={"KESTREL_HOME": self.home}, wait=False)
        self.addCleanup(hub.stop)
        return hub

    def serving_hub(self):
        hub = self.start_hub()
        hub.wait_for("serving the CP290")
        hub.wait_for("web page on")
        return hub

    def tell_sim(self, line):
        with open(self.control, "w") as f:
            f.write(line + "\n")

    def directs(self):
        return [f for f in self.sim.frames() if f.startswith("direct ")]

    # Plain HTTP, as a program other than the page would send it.
    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def login(self):
        status, headers, body = self.request(
            "POST", "/api/login", json.dumps({"user": "anna", "password": PASSWORD}),
            {"Origin": self.origin, "Content-Type": "application/json"})
        self.assertEqual(status, 200, body)
        cookie = headers["Set-Cookie"].split(";")[0]
        return cookie, json.loads(body)["token"]


class PageInTheBrowser(WebCase):
    def setUp(self):
        selenium_or_skip()
        super().setUp()
        self.pictures = tempfile.mkdtemp(prefix="kestrel-web-shots-")
        self.addCleanup(shutil.rmtree, self.pictures, True)

    def browser(self, width, height):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--window-size={width},{height}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # the sandbox refuses to run as root
        profile = tempfile.mkdtemp(prefix="kestrel-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        options.add_argument(f"--user-data-dir={profile}")
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        self.addCleanup(driver.quit)
        driver.set_page_load_timeout(WAIT)
        return driver

    def log_in(self, driver, password=PASSWORD):
        from selenium.webdriver.common.by import By
        driver.get(self.origin + "/")
        wait_until(lambda: driver.find_element(By.ID, "login").is_displayed(), "the login form")
        driver.find_element(By.ID, "user").clear()
        driver.find_element(By.ID, "user").send_keys("anna")
        driver.find_element(By.ID, "password").send_keys(password)
        driver.find_element(By.CSS_SELECTOR, "#login button").click()

    def row(self, driver, target):
        from selenium.webdriver.common.by import By
        rows = driver.find_elements(By.CSS_SELECTOR, f'#modules li[data-target="{target}"]')
        return rows[0] if rows else None

    # A row is drawn again when its module changes: these read and click it in one go.
    def row_text(self, driver, target):
        return driver.execute_script(
            "const r = document.querySelector(`#modules li[data-target='${arguments[0]}']`);"
            "return r ? r.innerText : null;", target)

    def row_state(self, driver, target):
        return driver.execute_script(
            "const r = document.querySelector(`#modules li[data-target='${arguments[0]}'] .state`);"
            "return r ? r.dataset.state : null;", target)

    def count(self, driver, selector):
        return driver.execute_script("return document.querySelectorAll(arguments[0]).length",
                                     selector)

    def click(self, driver, target, action):
        driver.execute_script(
            "document.querySelector(`#modules li[data-target='${arguments[0]}'] "
            "button[data-action='${arguments[1]}']`).click();", target, action)

    def test_log_in_switch_a_module_and_see_the_buttons_live(self):
        from selenium.webdriver.common.by import By
        hub = self.serving_hub()
        driver = self.browser(375, 812)

        # A wrong password: refused on the page, logged without the password.
        self.log_in(driver, password="not it")
        wait_until(lambda: "Wrong user name or password" in
                   driver.find_element(By.ID, "login-error").text, "the refusal")
        self.assertFalse(driver.find_element(By.ID, "house").is_displayed())
        hub.wait_for("web: failed login for user anna from 127.0.0.1")
        self.assertNotIn("not it", hub.messages())

        # The right one: every module with its address and description, the group as one row.
        self.log_in(driver)
        wait_until(lambda: self.row(driver, "C3") is not None, "the modules")
        self.assertFalse(driver.find_element(By.ID, "login").is_displayed())
        for target, name, description in (("C3", "Porch", "FRONT LIGHT"), ("A1", "Fan", "CEILING FAN"),
                                           ("B2", "Lamp", "DESK LAMP")):
            text = self.row_text(driver, target)
            self.assertIn(name, text)
            self.assertIn(description, text)
        group = self.row_text(driver, "A1,2")
        self.assertIsNotNone(group, "the group A1,2")
        self.assertIn("Group", group)
        # Only the dimmed module has a dim control.
        self.assertEqual(self.count(driver, "#modules li[data-target='C3'] input[type=range]"), 1)
        self.assertEqual(self.count(driver, "#modules li[data-target='A1'] input[type=range]"), 0)
        device = driver.find_element(By.ID, "device").text
        self.assertIn(self.sim.device, device)
        self.assertIn("3", device)  # events held
        self.assertFalse(driver.find_element(By.ID, "banner").is_displayed())
        # The week from the CP290's events: the chart layer's picture, the porch's dim at 23:00.
        wait_until(lambda: driver.execute_script(
            "const i = document.getElementById('chart-img');"
            "return i.complete && i.naturalWidth > 1000"), "the week's chart")
        cookie = "kestrel_session=" + driver.get_cookie("kestrel_session")["value"]
        status, headers, svg = self.request("GET", "/chart.svg", None, {"Cookie": cookie})
        self.assertEqual((status, headers["Content-Type"]), (200, "image/svg+xml"))
        self.assertIn(b'data-module="C3" data-from="1380"', svg)

        # On from the page: the frame on the wire, the outcome and the state on the page.
        self.click(driver, "C3", "on")
        self.sim.wait_for_log(lambda lines: "# direct 02 20 00 20" in lines, timeout=WAIT)
        wait_until(lambda: driver.find_element(By.ID, "result").text == "Porch On: done",
                   "Porch On: done")
        wait_until(lambda: self.row_state(driver, "C3") == "on", "C3 on, on the page")
        wait_until(lambda: any(" C3 PORCH On web" in li.text for li in
                               driver.find_elements(By.CSS_SELECTOR, "#log li")), "the log line")

        # A press of the CP290's own buttons arrives without a reload.
        self.assertNotEqual(self.row_state(driver, "A1"), "on")
        self.tell_sim("press A1 ON")
        wait_until(lambda: self.row_state(driver, "A1") == "on", "A1 on from the buttons")
        self.assertIn("buttons", self.row_text(driver, "A1"))

        # The CP290's clock, as a run through the hub reads it.
        self.assertIn("not read yet", driver.find_element(By.ID, "device").text)
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_")}
        env.update(KESTREL_HOME=self.home, KESTREL_SOCKET=hub.socket, TZ=harness.DEFAULT_ZONE,
                   KESTREL_COM1=self.sim.device, KESTREL_DELAY_SCALE=str(harness.DEFAULT_SCALE))
        status = subprocess.run([harness.binary("kestrel"), "--status"], env=env, timeout=120,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(status.returncode, 0, status.stdout + status.stderr)
        wait_until(lambda: "read at" in driver.find_element(By.ID, "device").text,
                   "the clock on the page")
        # Its upload (shorter than a full table's) was an answer: no banner.
        self.assertFalse(driver.find_element(By.ID, "banner").is_displayed())
        self.assertIn("Answering\nyes", driver.find_element(By.ID, "device").text)

        # The log by module: only the porch's lines.
        from selenium.webdriver.support.ui import Select
        Select(driver.find_element(By.ID, "filter")).select_by_value("C3")
        wait_until(lambda: [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#log li")]
                   and all(" C3 " in li.text for li in driver.find_elements(By.CSS_SELECTOR, "#log li")),
                   "the porch's lines only")

        # Phone and desktop: no sideways scrolling of the page itself.
        for width, height in ((375, 812), (1280, 900)):
            driver.set_window_size(width, height)
            driver.execute_script("window.scrollTo(0, 0)")
            time.sleep(0.3)
            scroll = driver.execute_script("return document.documentElement.scrollWidth")
            inner = driver.execute_script("return window.innerWidth")
            self.assertLessEqual(scroll, inner, f"the page is wider than {width} px")
            # The whole page in one picture.
            driver.set_window_size(width, driver.execute_script(
                "return document.documentElement.scrollHeight") + 150)
            time.sleep(0.3)
            shot = os.path.join(self.pictures, f"web-{width}.png")
            driver.save_screenshot(shot)
            self.assertGreater(os.path.getsize(shot), 1000)
            if os.environ.get("KESTREL_WEB_SHOTS"):
                shutil.copy(shot, os.path.join(os.environ["KESTREL_WEB_SHOTS"], f"web-{width}.png"))
        # The phone at 200 % zoom (188 CSS pixels across) still needs no sideways scrolling,
        # and the forced colours of high contrast keep every control visible.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 188, "height": 406, "deviceScaleFactor": 4,
                                "mobile": True})
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                               {"features": [{"name": "forced-colors", "value": "active"}]})
        time.sleep(0.3)
        self.assertLessEqual(driver.execute_script("return document.documentElement.scrollWidth"),
                             driver.execute_script("return window.innerWidth"))
        self.assertTrue(driver.execute_script("return matchMedia('(forced-colors: active)').matches"))
        shot = os.path.join(self.pictures, "web-zoom-contrast.png")
        driver.save_screenshot(shot)
        if os.environ.get("KESTREL_WEB_SHOTS"):
            shutil.copy(shot, os.path.join(os.environ["KESTREL_WEB_SHOTS"], "web-zoom-contrast.png"))
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        if os.environ.get("KESTREL_WEB_PICTURE"):
            driver.set_window_size(375, 812)
            driver.execute_script("window.scrollTo(0, 0)")
            time.sleep(0.3)
            driver.save_screenshot(os.environ["KESTREL_WEB_PICTURE"])

    def test_the_cp290_gone_shows_a_banner_and_commands_say_why(self):
        from selenium.webdriver.common.by import By
        hub = self.serving_hub()
        driver = self.browser(375, 812)
        self.log_in(driver)
        wait_until(lambda: self.row(driver, "C3") is not None, "the modules")
        self.sim.stop()
        wait_until(lambda: driver.find_element(By.ID, "banner").is_displayed(), "the banner")
        self.assertIn("The CP290 is gone", driver.find_element(By.ID, "banner").text)
        wait_until(lambda: driver.execute_script(
            "return document.querySelector(`#modules li[data-target='C3'] "
            "button[data-action='on']`).disabled"), "the buttons off")
        # The same command from outside the page is refused with the reason.
        cookie, token = self.login()
        status, _, body = self.request(
            "POST", "/api/command", json.dumps({"target": "C3", "action": "on"}),
            {"Origin": self.origin, "Cookie": cookie, "X-Kestrel-Token": token})
        self.assertEqual(status, 503, body)
        self.assertTrue(json.loads(body)["text"].startswith("Porch On: "), body)
        self.assertNotIn("done", json.loads(body)["text"])


class RequestsFromOutsideThePage(WebCase):
    def test_no_token_another_origin_bad_requests_and_a_hundred_at_once(self):
        hub = self.serving_hub()
        cookie, token = self.login()
        on = json.dumps({"target": "C3", "action": "on"})
        refused = [
            ({"Origin": self.origin, "Cookie": cookie}, 403),  # no token
            ({"Origin": self.origin, "Cookie": cookie, "X-Kestrel-Token": "0" * 64}, 403),
            ({"Origin": "http://evil.example", "Cookie": cookie, "X-Kestrel-Token": token}, 403),
            ({"Cookie": cookie, "X-Kestrel-Token": token}, 403),  # no origin
            ({"Origin": self.origin, "X-Kestrel-Token": token}, 401),  # no session
            ({"Origin": self.origin, "Cookie": "kestrel_session=" + "1" * 64,
              "X-Kestrel-Token": token}, 401),
        ]
        for headers, status in refused:
            got, _, body = self.request("POST", "/api/command", on, headers)
            self.assertEqual(got, status, (headers, body))
        for method, path, status in (("GET", "/no/such/page", 404), ("PUT", "/api/command", 405),
                                     ("GET", "/api/command", 405), ("POST", "/", 405)):
            got, _, _ = self.request(method, path, "", {"Origin": self.origin, "Cookie": cookie})
            self.assertEqual(got, status, (method, path))
        got, _, _ = self.request("POST", "/api/command", "x" * 100000,
                                 {"Origin": self.origin, "Cookie": cookie, "X-Kestrel-Token": token})
        self.assertEqual(got, 413)
        # Headers beyond what a connection may hold.
        got, _, _ = self.request("GET", "/api/state", None, {"Cookie": cookie, "X-Big": "y" * 100000})
        self.assertIn(got, (413, 431))
        # A request line that is no HTTP.
        with socket.create_connection(("127.0.0.1", self.port), timeout=WAIT) as s:
            s.sendall(b"HELLO THERE\r\n\r\n")
            self.assertIn(b" 400 ", s.recv(4096).split(b"\r\n")[0] + b" ")

        # A hundred at once, while a client dribbles its request byte by byte: every one is
        # answered; none of the refused ones reached the wire.
        slow = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
        self.addCleanup(slow.close)
        slow.sendall(b"GET / HTTP/1.1\r\nHo")
        results = []

        def one(i):
            headers = {"Origin": self.origin, "Cookie": cookie}
            if i % 2:
                results.append(self.request("GET", "/api/state", None, headers)[0])
            else:
                results.append(self.request("POST", "/api/command", on, headers)[0])

        threads = [threading.Thread(target=one, args=(i,)) for i in range(100)]
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(set(results)), [200, 403], results)
        self.assertEqual(results.count(200), 50)
        self.assertLess(time.monotonic() - started, 15)
        self.assertEqual(self.directs(), [])

        # The hub's own work goes on meanwhile: a command through the page goes out.
        got, _, body = self.request("POST", "/api/command", on,
                                    {"Origin": self.origin, "Cookie": cookie, "X-Kestrel-Token": token})
        self.assertEqual((got, json.loads(body)["text"]), (200, "Porch On: done"))
        self.assertEqual(self.directs(), ["direct 02 20 00 20"])
        # The slow client is cut off once it has been idle too long.
        slow.settimeout(30)
        self.assertEqual(slow.recv(4096), b"")
        for secret in (PASSWORD, token, cookie.split("=")[1]):
            self.assertNotIn(secret, hub.messages())

    def test_refused_configurations_leave_the_hub_serving(self):
        cases = [
            ({"WebListen": "0.0.0.0:" + str(self.port)}, "reaches beyond this machine"),
            ({"WebPasswordFile": None}, "WebPasswordFile is not set"),
            ({"WebPasswordFile": "/no/such/file"}, "cannot read the web password file"),
        ]
        os.chmod(self.passwords, 0o644)
        cases.append(({}, "can be read or written by others"))
        for settings, message in cases:
            with self.subTest(settings=settings):
                hub = self.start_hub(**settings)
                hub.wait_for("serving the CP290")
                messages = hub.wait_for("the web page is off")
                self.assertIn(message, messages)
                with self.assertRaises(OSError):
                    socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
                hub.stop()

    def test_tls_gives_https_only_and_a_secure_cookie(self):
        key, cert = os.path.join(self.home, "web.key"), os.path.join(self.home, "web.pem")
        made = subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
            capture_output=True, timeout=60)
        if made.returncode != 0:
            self.skipTest("openssl cannot make a certificate: " + made.stderr.decode()[-300:])
        os.chmod(key, 0o600)
        hub = self.start_hub(WebCertFile=cert, WebKeyFile=key)
        hub.wait_for("web page on https://127.0.0.1")
        context = ssl.create_default_context(cafile=cert)
        context.check_hostname = False
        origin = f"https://127.0.0.1:{self.port}"
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=WAIT,
                                                 context=context)
        connection.request("POST", "/api/login",
                           json.dumps({"user": "anna", "password": PASSWORD}), {"Origin": origin})
        response = connection.getresponse()
        response.read()
        connection.close()
        self.assertEqual(response.status, 200)
        self.assertIn("; Secure", response.getheader("Set-Cookie"))
        # Plain HTTP to the same port gets no page.
        try:
            status = self.request("GET", "/")[0]
        except (http.client.HTTPException, OSError):
            status = None  # the TLS server drops a request that is no handshake
        self.assertNotEqual(status, 200)
        # A key that others can read is refused.
        hub.stop()
        os.chmod(key, 0o644)
        hub = self.start_hub(WebCertFile=cert, WebKeyFile=key)
        self.assertIn("the web key file", hub.wait_for("the web page is off"))


if __name__ == "__main__":
    unittest.main()
