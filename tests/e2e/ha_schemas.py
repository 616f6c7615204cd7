"""Home Assistant's rules for MQTT discovery configs, as its documentation and its MQTT
integration state them, written as voluptuous schemas (Debian's python3-voluptuous): the
light (basic schema), the switch, the event entity and the device trigger, with the device,
origin and availability blocks and the rules for topics. Where Home Assistant drops a key it
does not know, these schemas refuse it, so that a misspelt key cannot pass unseen."""

import re
import sys
import unittest

try:
    import voluptuous as vol
except ImportError:
    # Debian's python3-voluptuous, for a python3 of another installation (pyenv).
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import voluptuous as vol
    except ImportError:
        vol = None

if vol is None:
    raise unittest.SkipTest("python3-voluptuous is not installed")

# Characters a topic may not hold: NUL and the other control characters, and the Unicode
# non-characters.
_BAD_TOPIC_CHARACTERS = re.compile(
    "[\u0000-\u001f\u007f-\u009f\ufdd0-\ufdef\ufffe\uffff]")


def topic(value):
    if not isinstance(value, str):
        raise vol.Invalid("a topic is a string")
    if not value:
        raise vol.Invalid("a topic is not empty")
    if len(value.encode("utf-8")) > 65535:
        raise vol.Invalid("a topic is at most 65535 bytes")
    if _BAD_TOPIC_CHARACTERS.search(value):
        raise vol.Invalid("a topic holds no control characters and no non-characters")
    return value


def subscribe_topic(value):
    topic(value)
    levels = value.split("/")
    for i, level in enumerate(levels):
        if "#" in level and (level != "#" or i != len(levels) - 1):
            raise vol.Invalid("'#' stands alone, in the last level")
        if "+" in level and level != "+":
            raise vol.Invalid("'+' stands alone in its level")
    return value


def publish_topic(value):
    topic(value)
    if "+" in value or "#" in value:
        raise vol.Invalid("a topic to publish to holds no wildcards")
    return value


def url(value):
    if not isinstance(value, str) or not re.match(r"^(https?://[^\s/]+|homeassistant://)", value):
        raise vol.Invalid("an http(s) address")
    return value


def string(value):
    # Home Assistant's cv.string takes numbers as text too, but not lists, objects or None.
    if isinstance(value, (list, dict)) or value is None:
        raise vol.Invalid("a string")
    return str(value)


boolean = vol.Any(bool, vol.All(str, vol.Lower, vol.In(["true", "false", "on", "off", "yes",
                                                          "no", "1", "0", "enable", "disable"])))
qos = vol.All(vol.Coerce(int), vol.In([0, 1, 2]))


def _one_identifier(device):
    if not device.get("identifiers") and not device.get("connections"):
        raise vol.Invalid("a device has at least one of 'identifiers' and 'connections'")
    return device


DEVICE = vol.All(vol.Schema({
    vol.Optional("identifiers"): vol.Any([string], string),
    vol.Optional("connections"): [vol.All([string], vol.Length(min=2, max=2))],
    vol.Optional("manufacturer"): string,
    vol.Optional("model"): string,
    vol.Optional("model_id"): string,
    vol.Optional("name"): string,
    vol.Optional("hw_version"): string,
    vol.Optional("serial_number"): string,
    vol.Optional("sw_version"): string,
    vol.Optional("via_device"): string,
    vol.Optional("suggested_area"): string,
    vol.Optional("configuration_url"): url,
}), _one_identifier)

ORIGIN = vol.Schema({
    vol.Required("name"): string,
    vol.Optional("sw_version"): string,
    vol.Optional("support_url"): url,
})

AVAILABILITY = {
    vol.Exclusive("availability_topic", "availability"): subscribe_topic,
    vol.Exclusive("availability", "availability"): [vol.Schema({
        vol.Required("topic"): subscribe_topic,
        vol.Optional("payload_available"): string,
        vol.Optional("payload_not_available"): string,
        vol.Optional("value_template"): string,
    })],
    vol.Optional("availability_mode"): vol.In(["all", "any", "latest"]),
    vol.Optional("availability_template"): string,
    vol.Optional("payload_available"): string,
    vol.Optional("payload_not_available"): string,
}

ENTITY = {
    **AVAILABILITY,
    vol.Optional("name"): vol.Any(string, None),
    vol.Optional("unique_id"): string,
    vol.Optional("object_id"): string,
    vol.Optional("default_entity_id"): string,
    vol.Optional("icon"): string,
    vol.Optional("enabled_by_default"): boolean,
    vol.Optional("entity_category"): vol.In(["config", "diagnostic"]),
    vol.Optional("json_attributes_topic"): subscribe_topic,
    vol.Optional("json_attributes_template"): string,
    vol.Optional("device"): DEVICE,
    vol.Optional("origin"): ORIGIN,
    vol.Optional("encoding"): string,
    vol.Optional("qos"): qos,
}

READ_WRITE = {
    **ENTITY,
    vol.Required("command_topic"): publish_topic,
    vol.Optional("state_topic"): subscribe_topic,
    vol.Optional("retain"): boolean,
    vol.Optional("optimistic"): boolean,
    vol.Optional("payload_on"): string,
    vol.Optional("payload_off"): string,
    vol.Optional("value_template"): string,
}

LIGHT = vol.Schema({
    **READ_WRITE,
    # "basic" is the default; "default schema" in the documentation is only a heading.
    vol.Optional("schema"): vol.All(str, vol.Lower, vol.In(["basic", "json", "template"])),
    vol.Optional("brightness_command_topic"): publish_topic,
    vol.Optional("brightness_command_template"): string,
    vol.Optional("brightness_state_topic"): subscribe_topic,
    vol.Optional("brightness_value_template"): string,
    vol.Optional("brightness_scale"): vol.All(vol.Coerce(int), vol.Range(min=1)),
    vol.Optional("on_command_type"): vol.In(["first", "last", "brightness"]),
    vol.Optional("state_value_template"): string,
})

SWITCH = vol.Schema({
    **READ_WRITE,
    vol.Optional("state_on"): string,
    vol.Optional("state_off"): string,
    vol.Optional("device_class"): vol.In(["outlet", "switch"]),
})

EVENT = vol.Schema({
    **ENTITY,
    vol.Required("state_topic"): subscribe_topic,
    vol.Required("event_types"): vol.All([string], vol.Length(min=1)),
    vol.Optional("device_class"): vol.In(["button", "doorbell", "motion"]),
    vol.Optional("value_template"): string,
})

DEVICE_TRIGGER = vol.Schema({
    vol.Required("automation_type"): "trigger",
    vol.Required("device"): DEVICE,
    vol.Required("topic"): subscribe_topic,
    vol.Optional("payload"): vol.Any(string, None),
    vol.Required("type"): string,
    vol.Required("subtype"): string,
    vol.Optional("qos"): qos,
    vol.Optional("encoding"): string,
    vol.Optional("value_template"): string,
    vol.Optional("origin"): ORIGIN,
})

SCHEMAS = {"light": LIGHT, "switch": SWITCH, "event": EVENT, "device_automation": DEVICE_TRIGGER}

# <prefix>/<component>/[<node_id>/]<object_id>/config, the ids of letters, digits, "_", "-".
DISCOVERY_TOPIC = re.compile(
    r"^(?P<prefix>.+)/(?P<component>[a-z_]+)/(?:(?P<node>[a-zA-Z0-9_-]+)/)?"
    r"(?P<object>[a-zA-Z0-9_-]+)/config$")


def check(topic_name, config):
    """The config as Home Assistant takes it; raises vol.Invalid (or ValueError for the
    topic) with the reason it would be refused."""
    match = DISCOVERY_TOPIC.match(topic_name)
    if not match:
        raise ValueError(f"{topic_name} is not a discovery topic")
    component = match.group("component")
    if component not in SCHEMAS:
        raise ValueError(f"{component} is not a component checked here")
    return SCHEMAS[component](config)
