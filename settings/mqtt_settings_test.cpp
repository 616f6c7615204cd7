/*
 * Checks the MQTT settings at two levels. The plain tests call ParseBroker and TopicPrefixProblem
 * directly with good and bad texts; the fixture tests write a real Kestrel.INI into a temporary
 * folder, load it through SettingsFile and compare both the record and the exact warning lines.
 * Load clears the warnings first, so each comparison sees the lines of the latest load alone.
 */
#include "settings/mqtt_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kestrel {
namespace {

namespace fs = std::filesystem;

TEST(MqttSettings, BrokerAddresses) {
  const struct {
    const char* text;
    const char* host;
    int port;
  } good[] = {{"localhost", "localhost", 0},
              {"broker.lan:1884", "broker.lan", 1884},
              {"127.0.0.1:8883", "127.0.0.1", 8883},
              {"[::1]", "::1", 0},
              {"[fe80::1]:1883", "fe80::1", 1883}};
  for (const auto& c : good) {
    const auto address = ParseBroker(c.text);
    // An assertion that ends the test, since the lines below dereference the optional.
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->Host, c.host);
    EXPECT_EQ(address->Port, c.port);
  }
  // These cover both ends of the port range (0 and 65536), a missing host or port, unclosed or
  // empty brackets, text after the bracket, and a URL, which splits at its first colon into "mqtt"
  // and the port text "//host".
  for (const char* bad : {"", ":1883", "host:", "host:0", "host:65536", "host:12x", "ho st", "[::1",
                          "[]:1883", "[::1]x", "host;rm -rf", "a:b:c", "mqtt://host"}) {
    EXPECT_FALSE(ParseBroker(bad)) << bad;
  }
}

TEST(MqttSettings, TopicPrefixesThatMqttCannotCarryAreNamed) {
  for (const char* good : {"kestrel", "home/kestrel", "a-b_c"}) {
    EXPECT_EQ(TopicPrefixProblem(good), "") << good;
  }
  // Only the presence of a reason is checked here, not which one; the exact wording is compared in
  // the file tests below.
  for (const char* bad : {"", "kes+trel", "kestrel/#", "/kestrel", "kestrel/", "a//b", "kes trel",
                          "kestrel\t", "kestrel   ; the default"}) {
    EXPECT_NE(TopicPrefixProblem(bad), "") << bad;
  }
}

class MqttSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string, and dir_ can be
    // taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "kestrel-mqtt-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_.Init((dir_ / "Kestrel.INI").string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  MqttSettings Load(const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadMqttSettings opens it. Opening it also truncates, so nothing of an earlier
    // text remains.
    std::ofstream((dir_ / "Kestrel.INI").string()) << text;
    MqttSettings settings;
    warnings_.clear();
    LoadMqttSettings(settings, file_, &warnings_);
    return settings;
  }

  fs::path dir_;
  SettingsFile file_;
  std::vector<std::string> warnings_;
};

TEST_F(MqttSettingsFile, DefaultsAndGoodValues) {
  MqttSettings s = Load("[Kestrel]\nHouseCode = A\n");
  EXPECT_EQ(s.BrokerHost, "");
  EXPECT_EQ(s.Topic, "kestrel");
  EXPECT_EQ(s.Discovery, "homeassistant");
  EXPECT_EQ(s.DeviceName, "Kestrel CP290");
  EXPECT_TRUE(warnings_.empty());

  // The lower-case "mqttbroker" shows that keys match in any case, and the text has no section
  // line because the reader does not need one. The empty MqttDiscovery is a valid choice, unlike
  // an empty topic, and must give no warning.
  s = Load(
      "mqttbroker = broker.lan:1884\nMqttUser = hub\nMqttPasswordFile = /etc/kestrel/mqtt.pass\n"
      "MqttTopic = home/x10\nMqttDiscovery =\nMqttCaFile = /etc/ssl/ca.pem\n"
      "MqttDeviceName = Cellar CP290\n");
  EXPECT_EQ(s.BrokerHost, "broker.lan");
  EXPECT_EQ(s.BrokerPort, 1884);
  EXPECT_EQ(s.User, "hub");
  EXPECT_EQ(s.PasswordFile, "/etc/kestrel/mqtt.pass");
  EXPECT_EQ(s.Topic, "home/x10");
  EXPECT_EQ(s.Discovery, "");  // empty: no discovery
  EXPECT_EQ(s.CaFile, "/etc/ssl/ca.pem");
  EXPECT_EQ(s.DeviceName, "Cellar CP290");
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(MqttSettingsFile, BadValuesTakeTheDefaultWithOneLineEach) {
  const MqttSettings s = Load(
      "MqttBroker = mqtt://broker\nMqttPasswordFile = /p\nMqttTopic = kestrel/#\n"
      "MqttDiscovery = /ha\nMqttDeviceName =\n");
  EXPECT_EQ(s.BrokerHost, "");
  EXPECT_EQ(s.PasswordFile, "");
  EXPECT_EQ(s.Topic, "kestrel");
  EXPECT_EQ(s.Discovery, "homeassistant");
  EXPECT_EQ(s.DeviceName, "Kestrel CP290");
  // The whole vector is compared, so an extra line or another order fails too. The order is that
  // of the checks in LoadMqttSettings, not that of the lines in the file.
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "MqttBroker = mqtt://broker is not a host or host:port: no MQTT used",
                           "MqttPasswordFile = /p is set without MqttUser: no password used",
                           "MqttTopic = kestrel/# cannot be a topic (it holds a wildcard): "
                           "kestrel used",
                           "MqttDiscovery = /ha cannot be a topic (it holds an empty level): "
                           "homeassistant used",
                           "MqttDeviceName is empty: Kestrel CP290 used",
                       }));
  Load("MqttTopic =\n");
  EXPECT_EQ(warnings_, (std::vector<std::string>{"MqttTopic is empty: kestrel used"}));
}

// Comments written after the values, as a reader might copy them from a document: each such
// value is warned of, and the broker and topics that cannot be used take their defaults.
TEST_F(MqttSettingsFile, CommentsAfterValuesAreWarnedAndTopicsWithThemRefused) {
  // MqttUser has no comment after it and shows that a good value between bad ones is kept.
  const MqttSettings s = Load(
      "MqttBroker = broker.lan ; host[:port]\n"
      "MqttUser = kestrel\n"
      "MqttTopic = kestrel    ; the default\n"
      "MqttDiscovery = homeassistant ; the default\n");
  EXPECT_EQ(s.BrokerHost, "");
  EXPECT_EQ(s.User, "kestrel");
  EXPECT_EQ(s.Topic, "kestrel");
  EXPECT_EQ(s.Discovery, "homeassistant");
  const std::string comment =
      " holds \";\" after a blank: a comment stands on a line of its own, so the whole text is "
      "the value";
  // ReadKeys adds its three lines while it reads, in file order, before the loader checks
  // anything; the refusals follow. The broker fails on its host: the first colon is the one inside
  // "[:port]", so the host text is "broker.lan ; host[", which holds blanks.
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "MqttBroker = broker.lan ; host[:port]" + comment,
                           "MqttTopic = kestrel    ; the default" + comment,
                           "MqttDiscovery = homeassistant ; the default" + comment,
                           "MqttBroker = broker.lan ; host[:port] is not a host or host:port: "
                           "no MQTT used",
                           "MqttTopic = kestrel    ; the default cannot be a topic (it holds a "
                           "blank): kestrel used",
                           "MqttDiscovery = homeassistant ; the default cannot be a topic (it "
                           "holds a blank): homeassistant used",
                       }));
}

}  // namespace
}  // namespace kestrel
