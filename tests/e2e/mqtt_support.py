"""MQTT for the end-to-end tests: a mosquitto broker of the test's own on a free loopback
port and a client that records what it receives (paho-mqtt)."""

import os
import pwd
import shutil
import socket
import ssl
import subprocess
import threading
import time
import unittest

import harness

import sys

try:
    import paho.mqtt.client as paho
except ImportError:
    # Debian's python3-paho-mqtt, for a python3 of another installation (pyenv) that runs
    # the tests: the module is pure Python.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import paho.mqtt.client as paho
    except ImportError:
        paho = None


def mosquitto_binary():
    for path in ("/usr/sbin/mosquitto", "/usr/bin/mosquitto", shutil.which("mosquitto") or ""):
        if path and os.access(path, os.X_OK):
            return path
    raise unittest.SkipTest("mosquitto is not installed")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=20, step=0.02, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not come within {timeout}s")
        time.sleep(step)


class Broker:
    """mosquitto on 127.0.0.1:port; `extra` lines go into its configuration."""

    def __init__(self, directory, extra="allow_anonymous true\n"):
        self.directory = directory
        self.extra = extra
        self.port = free_port()
        self.process = None

    def start(self):
        config = os.path.join(self.directory, "mosquitto.conf")
        with open(config, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\n{self.extra}persistence false\n"
                    f"user {pwd.getpwuid(os.geteuid()).pw_name}\n")
        log = open(os.path.join(self.directory, "mosquitto.log"), "ab")
        self.process = subprocess.Popen([mosquitto_binary(), "-c", config], stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=log)
        log.close()

        def up():
            if self.process.poll() is not None:
                raise AssertionError(f"mosquitto ended: {self.log()}")
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        wait_for(up, what="the broker")
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def log(self):
        with open(os.path.join(self.directory, "mosquitto.log"), errors="replace") as f:
            return f.read()


class Client:
    """A paho client subscribed to `filters`, recording every message."""

    def __init__(self, port, filters=("#",), user=None, password=None, ca_file=None):
        if paho is None:
            raise unittest.SkipTest("python3-paho-mqtt is not installed")
        self.messages = []
        self.lock = threading.Lock()
        self.filters = list(filters)
        self.subscribed = threading.Event()
        self.client = paho.Client()
        if user:
            self.client.username_pw_set(user, password)
        if ca_file:
            self.client.tls_set(ca_certs=ca_file, tls_version=ssl.PROTOCOL_TLS_CLIENT)
        self.client.on_connect = self._connected
        self.client.on_subscribe = lambda *a: self.subscribed.set()
        self.client.on_message = self._message
        self.client.reconnect_delay_set(1, 1)
        self.client.connect("127.0.0.1", port, 30)
        self.client.loop_start()
        if not self.subscribed.wait(20):
            raise AssertionError("the test client did not subscribe")

    def _connected(self, client, userdata, flags, rc):
        if rc == 0:
            client.subscribe([(f, 1) for f in self.filters])

    def _message(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode(errors="replace"),
                                  bool(message.retain)))

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish()

    def on(self, topic):
        with self.lock:
            return [p for t, p, _ in self.messages if t == topic]

    def last(self, topic):
        found = self.on(topic)
        return found[-1] if found else None

    def clear(self):
        with self.lock:
            self.messages.clear()

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()
