"""kestreld as an MQTT bridge: a real mosquitto broker on a loopback port, cp290sim and
kestreld. Discovery configs, `set` to a direct frame on the wire and back to a published
state, a timer event of the CP290 published, refusals that send nothing, the broker gone
and back, an account whose password never shows."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import harness
from harness import ACK1, Port, Simulator, download, frame, module_file
from mqtt_support import Broker, Client, wait_for

PORCH_DIM_AT_2300 = bytes([0x88, 0x7F, 23, 0, 0x20, 0x00, 0x20, 0x65])  # C3 DIM level 6
LAMP_ON_AT_0731 = bytes([0x88, 0x7F, 7, 31, 0x40, 0x00, 0xE0, 0x02])  # B2 ON

MODULES = module_file((b"FRONT LIGHT", b"PORCH", "C", 3), (b"CEILING FAN", b"FAN", "A", 1),
                      (b"DESK LAMP", b"LAMP", "B", 2))


class MqttCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-mqtt-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        with open(os.path.join(self.home, "X10.DAT"), "wb") as f:
            f.write(MODULES)
        # The simulator carries out an event or a press of its buttons when told on its FIFO.
        self.control = os.path.join(self.tmp, "control")
        self.sim = Simulator("--control", self.control)
        self.addCleanup(self.sim.stop)
        with Port(self.sim.device) as port:
            self.assertEqual(port.exchange(frame(2, bytes([0, 7, 64])), expect=7), ACK1)
            for slot, event in enumerate([PORCH_DIM_AT_2300, LAMP_ON_AT_0731]):
                self.assertEqual(port.exchange(download(slot, event), expect=7), ACK1)

    def broker(self, extra="allow_anonymous true\n"):
        directory = os.path.join(self.tmp, "broker")
        os.makedirs(directory, exist_ok=True)
        broker = Broker(directory, extra).start()
        self.addCleanup(broker.stop)
        return broker

    def client(self, port, **kwargs):
        client = Client(port, **kwargs)
        self.addCleanup(client.close)
        return client

    def hub(self, **settings):
        harness.write_settings(self.home, **settings)
        hub = harness.Hub(self.sim, env={"KESTREL_HOME": self.home}, wait=False)
        self.addCleanup(hub.stop)
        return hub

    def tell_sim(self, line):
        with open(self.control, "w") as f:
            f.write(line + "\n")

    def directs(self):
        return [f for f in self.sim.frames() if f.startswith("direct ")]


class BridgeToTheHouse(MqttCase):
    def test_discovery_commands_timer_events_refusals_and_the_broker_back(self):
        broker = self.broker()
        client = self.client(broker.port)
        hub = self.hub(MqttBroker=f"127.0.0.1:{broker.port}")

        # Discovery: a light for the module the schedule dims, switches for the others.
        wait_for(lambda: client.last("kestrel/status") == "online"
                 and client.last("homeassistant/switch/kestrel_b2/config"), what="discovery")
        light = json.loads(wait_for(lambda: client.last("homeassistant/light/kestrel_c3/config")))
        fan = json.loads(client.last("homeassistant/switch/kestrel_a1/config"))
        for config in (light, fan):
            self.assertEqual([a["topic"] for a in config["availability"]],
                             ["kestrel/status", "kestrel/cp290/availability"])
            self.assertTrue(config["device"]["identifiers"])
        self.assertEqual(light["command_topic"], "kestrel/porch/set")
        self.assertEqual(light["brightness_command_topic"], "kestrel/porch/brightness/set")
        self.assertEqual(light["brightness_state_topic"], "kestrel/porch/brightness")
        self.assertEqual(light["brightness_scale"], 255)
        self.assertEqual(light["unique_id"], "kestrel_c3")
        self.assertEqual(fan["command_topic"], "kestrel/fan/set")
        self.assertNotIn("brightness_command_topic", fan)
        self.assertEqual(light["device"], fan["device"])
        self.assertIsNone(client.last("homeassistant/light/kestrel_a1/config"))

        # set -> one direct frame on the wire -> the state from the CP290's report.
        hub.wait_for("serving the CP290")
        client.publish("kestrel/fan/set", "ON")
        self.sim.wait_for_log(lambda lines: "# direct 02 60 00 80" in lines, timeout=20)
        wait_for(lambda: client.last("kestrel/fan/state") == "ON", what="FAN's state ON")
        event = json.loads(wait_for(lambda: client.last("kestrel/events")))
        self.assertEqual((event["modules"], event["function"], event["source"]),
                         (["fan"], "ON", "mqtt"))

        # A brightness: a DIM to the nearest level (128 -> level 7), and that level back.
        client.publish("kestrel/porch/brightness/set", "128")
        self.sim.wait_for_log(lambda lines: "# direct 75 20 00 20" in lines, timeout=20)
        wait_for(lambda: client.last("kestrel/porch/brightness") == str(255 - 7 * 17),
                 what="PORCH's brightness")
        self.assertEqual(client.last("kestrel/porch/state"), "ON")

        # Refused with a log line and nothing sent; the OFF after them goes out alone.
        sent = len(self.directs())
        client.publish("kestrel/fan/set", "MAYBE")
        client.publish("kestrel/porch/brightness/set", "300")
        client.publish("kestrel/garage/set", "ON")
        client.publish("kestrel/fan/set", "OFF")
        self.sim.wait_for_log(lambda lines: "# direct 03 60 00 80" in lines, timeout=20)
        self.assertEqual(self.directs()[sent:], ["direct 03 60 00 80"])
        wait_for(lambda: client.last("kestrel/fan/state") == "OFF", what="FAN's state OFF")
        log = hub.messages()
        self.assertIn('"MAYBE" is none of ON, OFF', log)
        self.assertIn('"300" is not a brightness from 0 to 255: refused', log)
        self.assertIn('"kestrel/garage/set": no module is called "garage": refused', log)

        # The CP290's own timer event (B2 ON) and a press of its front buttons (C3 OFF) are
        # published as they happen.
        self.tell_sim("run 1")
        wait_for(lambda: client.last("kestrel/lamp/state") == "ON",
                 what="LAMP's state from its timer event")
        self.tell_sim("press C3 OFF")
        wait_for(lambda: client.last("kestrel/porch/state") == "OFF",
                 what="PORCH's state from the buttons")
        events = [json.loads(p) for p in client.on("kestrel/events")]
        seen = [(e["modules"], e["function"], e["source"]) for e in events]
        self.assertIn((["lamp"], "ON", "timer"), seen)
        self.assertIn((["porch"], "OFF", "buttons"), seen)

        # The broker gone: logged once; back (with nothing retained): every state again.
        broker.stop()
        hub.wait_for("lost the broker")
        broker.start()
        again = self.client(broker.port)
        wait_for(lambda: again.last("kestrel/fan/state") == "OFF"
                 and again.last("kestrel/lamp/state") == "ON"
                 and again.last("kestrel/porch/state") == "OFF"
                 and again.last("homeassistant/light/kestrel_c3/config"),
                 what="the states published again")
        self.assertEqual(hub.messages().count("lost the broker"), 1)

        # Home Assistant starting again gets the configs again.
        again.clear()
        again.publish("homeassistant/status", "online")
        wait_for(lambda: again.last("homeassistant/switch/kestrel_a1/config"),
                 what="the configs again")

        # A clean stop: "offline", retained.
        self.assertEqual(hub.stop(), 0)
        wait_for(lambda: again.last("kestrel/status") == "offline", what="offline")


class Accounts(MqttCase):
    PASSWORD = "Wq7-never-shown"

    def test_a_password_file_and_the_password_never_shown(self):
        passwords = os.path.join(self.tmp, "broker-passwords")
        subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "hub", self.PASSWORD],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(passwords, 0o600)
        broker = self.broker(f"allow_anonymous false\npassword_file {passwords}\n")
        client = self.client(broker.port, user="hub", password=self.PASSWORD)
        secret = os.path.join(self.home, "mqtt.pass")
        with open(secret, "w") as f:
            f.write(self.PASSWORD + "\n")
        os.chmod(secret, 0o644)  # others can read it: refused, and the hub goes on

        hub = self.hub(MqttBroker=f"127.0.0.1:{broker.port}", MqttUser="hub",
                       MqttPasswordFile=secret)
        hub.wait_for("MQTT is off")
        self.assertIn("can be read or written by others", hub.messages())
        hub.wait_for("serving the CP290")
        self.assertIsNone(hub.process.poll())
        self.assertEqual(hub.stop(), 0)

        os.chmod(secret, 0o600)
        hub = self.hub(MqttBroker=f"127.0.0.1:{broker.port}", MqttUser="hub",
                       MqttPasswordFile=secret)
        wait_for(lambda: client.last("kestrel/status") == "online", what="the hub on the broker")
        hub.wait_for("serving the CP290")
        client.publish("kestrel/fan/set", "ON")
        wait_for(lambda: client.last("kestrel/fan/state") == "ON", what="FAN's state")

        # Nowhere but its own file: not in the log, the settings, the hub's other files,
        # its command line or environment, nor anything that ps shows.
        ps = subprocess.run(["ps", "-eo", "args"], stdout=subprocess.PIPE, text=True).stdout
        self.assertNotIn(self.PASSWORD, ps)
        with open(f"/proc/{hub.process.pid}/cmdline", "rb") as f:
            self.assertNotIn(self.PASSWORD.encode(), f.read())
        with open(f"/proc/{hub.process.pid}/environ", "rb") as f:
            self.assertNotIn(self.PASSWORD.encode(), f.read())
        self.assertEqual(hub.stop(), 0)
        for directory in (self.home, self.sim.directory, hub.directory):
            for root, _, files in os.walk(directory):
                for name in files:
                    path = os.path.join(root, name)
                    if path == secret or not stat.S_ISREG(os.lstat(path).st_mode):
                        continue
                    with open(path, "rb") as f:
                        self.assertNotIn(self.PASSWORD.encode(), f.read(), path)
        self.assertIn("connected to the broker", hub.messages())

    def test_tls_with_a_certificate_the_test_makes(self):
        key = os.path.join(self.tmp, "broker.key")
        cert = os.path.join(self.tmp, "broker.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        broker = self.broker(f"allow_anonymous true\ncertfile {cert}\nkeyfile {key}\n")
        client = self.client(broker.port, ca_file=cert)
        hub = self.hub(MqttBroker=f"127.0.0.1:{broker.port}", MqttCaFile=cert)
        wait_for(lambda: client.last("kestrel/status") == "online", what="the hub over TLS")
        hub.wait_for("serving the CP290")
        client.publish("kestrel/fan/set", "ON")
        self.sim.wait_for_log(lambda lines: "# direct 02 60 00 80" in lines, timeout=20)
        wait_for(lambda: client.last("kestrel/fan/state") == "ON", what="FAN's state")
        self.assertEqual(hub.stop(), 0)


if __name__ == "__main__":
    unittest.main()
