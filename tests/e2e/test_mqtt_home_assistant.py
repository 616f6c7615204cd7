"""kestreld as Home Assistant sees it, against a real mosquitto and cp290sim: every config
the hub publishes passes Home Assistant's discovery rules (tests/e2e/ha_schemas.py), one
entity per address through starts with the CP290 present and away, availability that follows
the CP290's port, and each command payload hubs send with its answer on the result topic."""

import json
import os
import time
import unittest

import ha_schemas
from ha_schemas import vol
from harness import Simulator
from mqtt_support import Client, wait_for
from test_mqtt_bridge import MqttCase

MODULE_ADDRESSES = {"c3", "a1", "b2"}  # PORCH, FAN, LAMP of test_mqtt_bridge.MODULES


def configs(client):
    """The discovery configs the broker holds now, as the last message on each topic left
    them: {topic: config}."""
    held = {}
    with client.lock:
        for topic, payload, _ in client.messages:
            if topic.startswith("homeassistant/") and topic.endswith("/config"):
                held[topic] = payload
    return {t: json.loads(p) for t, p in held.items() if p}


def entities(held):
    """{address: [component, ...]} of the lights and switches among the configs."""
    found = {}
    for topic in held:
        parts = topic.split("/")
        if parts[1] in ("light", "switch"):
            found.setdefault(parts[2].split("_")[-1], []).append(parts[1])
    return found


class DiscoveryAsHomeAssistantTakesIt(MqttCase):
    def test_every_published_config_passes_and_faults_are_caught(self):
        broker = self.broker()
        client = self.client(broker.port)
        hub = self.hub(MqttBroker=f"127.0.0.1:{broker.port}")
        hub.wait_for("serving the CP290")
        # Every module's state known, from the CP290's front buttons.
        for press in ("A1 ON", "B2 OFF", "C3 ON"):
            self.tell_sim(f"press {press}")
        # The CP290's events make C3 a light; the others are switches.
        wait_for(lambda: set(entities(configs(client))) == MODULE_ADDRESSES
                 and "homeassistant/light/kestrel_c3/config" in configs(client),
                 what="one config for each module")
        held = configs(client)
        self.assertTrue(held)
        for topic, config in held.items():
            with self.subTest(topic=topic):
                ha_schemas.check(topic, config)
                if "/device_automation/" not in topic:
                    self.assertEqual(config["origin"]["name"], "Kestrel")
                if "state_topic" in config and "payload_on" in config:
                    # What the state topic holds is what the config says ON and OFF are.
                    state = wait_for(lambda: client.last(config["state_topic"]),
                                     what=f"the state on {config['state_topic']}")
                    self.assertIn(state, (config["payload_on"], config["payload_off"]))
        ids = [c["unique_id"] for c in held.values() if "unique_id" in c]
        self.assertEqual(len(ids), len(set(ids)))

        # What the house did fires the device trigger whose topic and payload it carries,
        # and the module's event entity: the buttons above, a timer event, a command.
        self.tell_sim("run 1")  # B2 ON, the CP290's timer
        wait_for(lambda: "turned_on_timer" in client.on("kestrel/lamp/action"),
                 what="the timer's action")
        client.publish("kestrel/porch/brightness/set", "128")
        fired = {"fan": ("turned_on_buttons", "on", "buttons"),
                 "lamp": ("turned_on_timer", "on", "timer"),
                 "porch": ("dimmed_other", "dim", "mqtt")}
        triggers = {(c["topic"], c["payload"]): (c["type"], c["subtype"])
                    for t, c in held.items() if "/device_automation/" in t}
        self.assertEqual(len(triggers), 3 * 9)
        for module, (action, event_type, source) in fired.items():
            with self.subTest(module=module):
                wait_for(lambda: action in client.on(f"kestrel/{module}/action"),
                         what=f"{action} on {module}")
                self.assertIn((f"kestrel/{module}/action", action), triggers)
                events = [json.loads(p) for p in client.on(f"kestrel/{module}/event")]
                self.assertIn((event_type, source),
                              [(e["event_type"], e["source"]) for e in events])

        # The schemas refuse what Home Assistant refuses: each of these faults in the light's
        # config makes it fail.
        light = held["homeassistant/light/kestrel_c3/config"]
        faults = [
            ("schema", "default"),
            ("availability_mode", "both"),
            ("command_topic", None),
            ("command_topic", "kestrel/+/set"),
            ("brightness_state_topic", "kestrel/#/brightness"),
            ("state_topic", "kestrel/porch\u0000/state"),
            ("device", {"name": "Kestrel CP290"}),
            ("origin", {"sw_version": "2.1"}),
            ("origin", {"name": "Kestrel", "support_url": "not an address"}),
            ("availability_topic", "kestrel/status"),  # besides the list: exclusive
            ("brightness_scale", 0),
            ("on_command_type", "always"),
            ("brightnes_scale", 255),
        ]
        for key, value in faults:
            with self.subTest(fault=(key, value)):
                broken = dict(light)
                if value is None:
                    del broken[key]
                else:
                    broken[key] = value
                with self.assertRaises(vol.Invalid):
                    ha_schemas.check("homeassistant/light/kestrel_c3/config", broken)


class OneEntityPerAddress(MqttCase):
    """Through three starts of the hub (new, the CP290 away, the CP290 back) and a module that
    the CP290's buttons dim: at no moment two entities for one address."""

    def watch(self, client, start):
        """Replays what the client received from `start` on, message by message, and checks
        every moment: never two entities for one address, never more than the modules."""
        with client.lock:
            messages = list(client.messages[start:])
        held = {}
        for topic, payload, _ in messages:
            if not (topic.startswith("homeassistant/") and topic.endswith("/config")):
                continue
            held[topic] = payload
            now = entities({t: p for t, p in held.items() if p})
            for address, components in now.items():
                self.assertEqual(len(components), 1, f"{address} is {components} at once")
            self.assertLessEqual(set(now), MODULE_ADDRESSES)
        return messages

    def published(self, messages, topic):
        return [p for t, p, _ in messages if t == topic]

    def test_entity_count_is_the_module_count_at_every_moment_of_every_start(self):
        broker = self.broker()
        client = self.client(broker.port, filters=("homeassistant/#",))
        settings = {"MqttBroker": f"127.0.0.1:{broker.port}"}

        # A first start, nothing known: C3 becomes a light once the CP290's events are read.
        hub = self.hub(**settings)
        hub.wait_for("serving the CP290")
        wait_for(lambda: "homeassistant/light/kestrel_c3/config" in configs(client),
                 what="C3 as a light")
        wait_for(lambda: set(entities(configs(client))) == MODULE_ADDRESSES, what="3 entities")
        first = self.watch(client, 0)
        switch = self.published(first, "homeassistant/switch/kestrel_c3/config")
        if switch:
            # Removed before the light was published.
            self.assertEqual(switch[-1], "")
        self.assertEqual(hub.stop(), 0)
        with open(os.path.join(self.home, "kestreld.state")) as f:
            self.assertIn("dimmable C3", f.read().splitlines())

        # The CP290 away: the hub shows what it knew, C3 a light from the first message on.
        mark = len(client.messages)
        harness_hub = self.hub_on(os.path.join(self.tmp, "no-such-port"), **settings)
        harness_hub.wait_for("connected to the broker")
        wait_for(lambda: self.published(client.messages[mark:],
                                        "homeassistant/switch/kestrel_b2/config"),
                 what="the configs of the second start")
        time.sleep(0.5)
        away = self.watch(client, mark)
        self.assertEqual(self.published(away, "homeassistant/switch/kestrel_c3/config"), [])
        self.assertEqual(set(entities(configs(client))), MODULE_ADDRESSES)
        self.assertEqual(harness_hub.stop(), 0)

        # The CP290 back; then its buttons dim B2, which the hub did not know to be dimmable:
        # its switch goes before its light comes.
        mark = len(client.messages)
        hub = self.hub(**settings)
        hub.wait_for("serving the CP290")
        self.tell_sim("press B2 DIM 5")
        wait_for(lambda: "homeassistant/light/kestrel_b2/config" in configs(client),
                 what="B2 as a light")
        back = self.watch(client, mark)
        self.assertEqual(self.published(back, "homeassistant/switch/kestrel_b2/config")[-1], "")
        self.assertEqual(self.published(back, "homeassistant/switch/kestrel_c3/config"), [])
        self.assertEqual(entities(configs(client)),
                         {"a1": ["switch"], "b2": ["light"], "c3": ["light"]})

    def hub_on(self, device, **settings):
        import harness
        harness.write_settings(self.home, **settings)
        hub = harness.Hub(self.sim, env={"KESTREL_HOME": self.home}, wait=False, device=device)
        self.addCleanup(hub.stop)
        return hub


class AvailabilityFollowsTheCP290(MqttCase):
    def test_offline_within_5_s_of_the_port_going_and_online_within_5_s_of_its_return(self):
        import harness
        broker = self.broker()
        client = self.client(broker.port, filters=("kestrel/#",))
        link = os.path.join(self.tmp, "cp290")
        os.symlink(self.sim.device, link)
        harness.write_settings(self.home, MqttBroker=f"127.0.0.1:{broker.port}")
        hub = harness.Hub(self.sim, env={"KESTREL_HOME": self.home}, wait=False, device=link)
        self.addCleanup(hub.stop)
        hub.wait_for("serving the CP290")
        wait_for(lambda: client.last("kestrel/cp290/availability") == "online",
                 what="the CP290 online")

        # The port goes: offline, retained, within 5 s; the hub itself stays online.
        state_file = self.sim.state_file
        gone = time.monotonic()
        self.sim.stop()
        os.unlink(link)
        wait_for(lambda: client.last("kestrel/cp290/availability") == "offline", timeout=5,
                 what="the CP290 offline")
        self.assertLessEqual(time.monotonic() - gone, 5)
        self.assertEqual(client.last("kestrel/status"), "online")
        late = Client(broker.port, filters=("kestrel/cp290/availability",))
        self.addCleanup(late.close)
        wait_for(lambda: late.last("kestrel/cp290/availability") == "offline",
                 what="the retained offline")

        # A command now is answered with the reason; no state is published for it.
        states = len(client.on("kestrel/fan/state"))
        client.publish("kestrel/fan/set", "ON")
        result = json.loads(wait_for(lambda: client.last("kestrel/fan/result"),
                                     what="the answer"))
        self.assertEqual(result, {"status": "error", "reason": "the CP290 cannot be reached"})
        self.assertEqual(len(client.on("kestrel/fan/state")), states)

        # The port back (the same CP290, its memory kept): online within 5 s.
        self.sim = Simulator("--control", self.control, state=state_file)
        self.addCleanup(self.sim.stop)
        back = time.monotonic()
        os.symlink(self.sim.device, link)
        wait_for(lambda: client.last("kestrel/cp290/availability") == "online", timeout=5,
                 what="the CP290 online again")
        self.assertLessEqual(time.monotonic() - back, 5)


    def test_a_cp290_that_stops_answering_is_offline_until_it_answers_again(self):
        import harness
        # The same CP290, now leaving its acknowledgements and reports out: a command is
        # carried out but never acknowledged. Its clock it still tells, when the hub asks.
        state_file = self.sim.state_file
        self.sim.stop()
        self.sim = Simulator("--drop-acks", "8", "--no-report", state=state_file)
        self.addCleanup(self.sim.stop)
        broker = self.broker()
        client = self.client(broker.port, filters=("kestrel/#",))
        harness.write_settings(self.home, MqttBroker=f"127.0.0.1:{broker.port}")
        hub = harness.Hub(self.sim, env={"KESTREL_HOME": self.home}, wait=False)
        self.addCleanup(hub.stop)
        hub.wait_for("serving the CP290")
        wait_for(lambda: client.last("kestrel/cp290/availability") == "online",
                 what="the CP290 online")
        client.publish("kestrel/fan/set", "ON")
        result = json.loads(wait_for(lambda: client.last("kestrel/fan/result"),
                                     what="the answer"))
        self.assertEqual(result, {"status": "error",
                                  "reason": "the CP290 did not acknowledge it"})
        # Offline once it did not answer; online again once it answers the hub's question.
        wait_for(lambda: client.on("kestrel/cp290/availability")[-2:] == ["offline", "online"],
                 what="offline, then online again")


def direct(house, unit, function, level=0):
    """The simulator's log of a direct command: function-and-level, house code, units."""
    units = 1 << (16 - unit)
    return f"direct {level << 4 | function:02X} {house:02X} {units & 0xFF:02X} {units >> 8:02X}"


A1, C3 = (0x60, 1), (0x20, 3)
ON, OFF, DIM = 2, 3, 5


class Vocabulary(MqttCase):
    # (topic under kestrel/, payload, what goes on the wire or None, the state topics after
    # it, the start of the refusal's reason or None), in order: each row starts from the
    # state the one before it left.
    ROWS = [
        ("fan/set", "ON", direct(*A1, ON), {"fan/state": "ON"}, None),
        ("fan/set", "off", direct(*A1, OFF), {"fan/state": "OFF"}, None),
        ("fan/set", "TOGGLE", direct(*A1, ON), {"fan/state": "ON"}, None),
        ("fan/set", "toggle", direct(*A1, OFF), {"fan/state": "OFF"}, None),
        ("fan/set", "true", direct(*A1, ON), {"fan/state": "ON"}, None),
        ("fan/set", "false", direct(*A1, OFF), {"fan/state": "OFF"}, None),
        ("fan/set", "1", direct(*A1, ON), {"fan/state": "ON"}, None),
        ("fan/set", "0", direct(*A1, OFF), {"fan/state": "OFF"}, None),
        ("a1/set", "On", direct(*A1, ON), {"fan/state": "ON"}, None),  # by address
        ("porch/set", "50%", direct(*C3, DIM, 7), {"porch/brightness": "136"}, None),
        ("porch/brightness/set", "255", direct(*C3, DIM, 0), {"porch/brightness": "255"}, None),
        # The least brightness still lights the lamp: level 14, not the dark 15.
        ("porch/brightness/set", "1", direct(*C3, DIM, 14),
         {"porch/brightness": "17", "porch/state": "ON"}, None),
        ("porch/set", '{"state":"ON","brightness":128}', direct(*C3, DIM, 7),
         {"porch/brightness": "136"}, None),
        ("porch/set", '{"brightness_step":-34}', direct(*C3, DIM, 9),
         {"porch/brightness": "102"}, None),
        ("porch/set", '{"brightness_step":-255}', direct(*C3, OFF), {"porch/state": "OFF"}, None),
        ("porch/set", '{"state":"ON"}', direct(*C3, ON), {"porch/state": "ON"}, None),
        # Refused: the reason on the result topic, nothing on the wire.
        ("fan/set", "", None, {}, "the payload is empty"),
        ("fan/set", "x" * 5000, None, {}, "the payload is longer than 4096 bytes"),
        ("fan/set", b"\xff\xfeON", None, {}, "the payload is not UTF-8"),
        ("fan/set", "MAYBE", None, {}, '"MAYBE" is none of ON, OFF, TOGGLE'),
        ("fan/set", "2", None, {}, '"2" is none of'),
        ("fan/set", "[1]", None, {}, '"[1]" is none of'),
        ("porch/set", '{"state":"ON","colour":"red"}', None, {}, '"colour" is not a key'),
        ("porch/set", '{"brightness":"high"}', None, {}, '"brightness" is a whole number'),
        ("porch/set", '{"brightness_step":300}', None, {}, '"brightness_step" is a whole number'),
        ("porch/brightness/set", "300", None, {}, '"300" is not a brightness from 0 to 255'),
        ("porch/set", "150%", None, {}, '"150%" is not a percentage'),
        ("garage/set", "ON", None, {}, 'no module is called "garage"'),
    ]

    def test_each_payload_hubs_send_and_its_answer(self):
        broker = self.broker()
        client = self.client(broker.port, filters=("kestrel/#",))
        # A command the broker keeps: refused when the hub connects, never carried out.
        client.publish("kestrel/lamp/set", "ON", retain=True)
        hub = self.hub(MqttBroker=f"127.0.0.1:{broker.port}")
        hub.wait_for("serving the CP290")
        refused = json.loads(wait_for(lambda: client.last("kestrel/lamp/result"),
                                      what="the retained command's answer"))
        self.assertEqual(refused["status"], "error")
        self.assertTrue(refused["reason"].startswith("a retained command is not taken"))
        client.publish("kestrel/lamp/set", "", retain=True)

        for topic, payload, wire, states, reason in self.ROWS:
            with self.subTest(topic=topic, payload=payload[:40]):
                module = topic.split("/")[0]
                answers = len(client.on(f"kestrel/{module}/result"))
                sent = len(self.directs())
                client.publish(f"kestrel/{topic}", payload)
                answer = json.loads(wait_for(
                    lambda: client.on(f"kestrel/{module}/result")[answers:],
                    what=f"the answer to {payload[:40]!r}")[0])
                if reason is None:
                    self.assertEqual(answer, {"status": "ok"})
                    # The state is published before the answer says ok.
                    for state_topic, value in states.items():
                        self.assertEqual(client.last(f"kestrel/{state_topic}"), value)
                    self.assertEqual(self.directs()[sent:], [wire])
                else:
                    self.assertEqual(answer["status"], "error")
                    self.assertTrue(answer["reason"].startswith(reason), answer["reason"])
                    self.assertEqual(self.directs()[sent:], [])
        # The results are never retained, and the retained command never reached the wire.
        self.assertNotIn(direct(0xE0, 2, ON), self.directs())
        late = Client(broker.port, filters=("kestrel/+/result",))
        self.addCleanup(late.close)
        time.sleep(0.5)
        self.assertEqual(late.messages, [])


class ScenesInOneFramePerHouse(MqttCase):
    def test_a_burst_goes_out_as_one_frame_per_house_and_each_command_is_answered(self):
        from harness import module_file
        with open(os.path.join(self.home, "X10.DAT"), "wb") as f:
            f.write(module_file(*[(b"", name.encode(), letter, unit) for letter, unit, name in
                                  (("A", 1, "S1"), ("A", 2, "S2"), ("A", 3, "S3"),
                                   ("B", 1, "T1"))]))
        broker = self.broker()
        client = self.client(broker.port, filters=("kestrel/#",))
        hub = self.hub(MqttBroker=f"127.0.0.1:{broker.port}")
        hub.wait_for("serving the CP290")
        wait_for(lambda: client.last("kestrel/status") == "online", what="the hub online")
        sent = len(self.directs())
        # A1, A2, B1, A3 ON, then A2 OFF: A3 joins A1 and A2 past B1; A2's OFF keeps its
        # place after A2's ON.
        for name, payload in (("s1", "ON"), ("s2", "ON"), ("t1", "ON"), ("s3", "ON"),
                              ("s2", "OFF")):
            client.client.publish(f"kestrel/{name}/set", payload, qos=1)
        wait_for(lambda: len(client.on("kestrel/s2/result")) == 2
                 and all(client.on(f"kestrel/{n}/result") for n in ("s1", "s3", "t1")),
                 what="every answer")
        frames = self.directs()[sent:]
        # On an idle machine: exactly these three frames. A loaded one may let the first
        # command go before the others arrive; each module's commands keep their order
        # either way.
        per_module = {}
        for frame in frames:
            _, function, house, low, high = frame.split()
            mask = int(high, 16) << 8 | int(low, 16)
            for unit in range(1, 17):
                if mask & (1 << (16 - unit)):
                    per_module.setdefault((house, unit), []).append(function)
        self.assertEqual(per_module, {("60", 1): ["02"], ("60", 2): ["02", "03"],
                                      ("60", 3): ["02"], ("E0", 1): ["02"]})
        self.assertLessEqual(len(frames), 5)
        if len(frames) == 3:
            self.assertEqual(frames,
                             ["direct 02 60 00 E0", "direct 02 E0 00 80", "direct 03 60 00 40"])
        for name, state in (("s1", "ON"), ("s2", "OFF"), ("s3", "ON"), ("t1", "ON")):
            with self.subTest(module=name):
                self.assertEqual(client.last(f"kestrel/{name}/state"), state)
                self.assertTrue(all(json.loads(p) == {"status": "ok"}
                                    for p in client.on(f"kestrel/{name}/result")))


if __name__ == "__main__":
    unittest.main()
