/*
 * Checks the web settings with tables of input text and expected results. The first test feeds
 * addresses straight to ParseWebListen and passes the good ones on to LoopbackAddress; the second
 * runs whole settings texts through LoadWebSettings and looks at the record and its warnings. Each
 * failure message carries the input, so a broken row can be told from its neighbours.
 */
#include "settings/web_settings.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(WebSettings, ListenAddresses) {
  const struct {
    const char* text;
    const char* host;
    int port;
    bool v6;
    bool loopback;
  } good[] = {{"127.0.0.1:8290", "127.0.0.1", 8290, false, true},
              {"127.1.2.3", "127.1.2.3", DefaultWebPort, false, true},
              {"192.168.1.5:80", "192.168.1.5", 80, false, false},
              {"0.0.0.0:8443", "0.0.0.0", 8443, false, false},
              {"[::1]:8290", "::1", 8290, true, true},
              {"[::]", "::", DefaultWebPort, true, false},
              {"[fe80::1]:1", "fe80::1", 1, true, false}};
  for (const auto& c : good) {
    const auto address = ParseWebListen(c.text);
    // ASSERT ends the test here, since the checks below dereference the optional.
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->Host, c.host) << c.text;
    EXPECT_EQ(address->Port, c.port) << c.text;
    EXPECT_EQ(address->V6, c.v6) << c.text;
    EXPECT_EQ(LoopbackAddress(*address), c.loopback) << c.text;
  }
  // The refusals cover host names, empty or out-of-range ports, unclosed brackets, text after a
  // bracket, IPv6 without brackets, IPv4 inside them, and too few or too many IPv4 parts.
  for (const char* bad : {"", "localhost:8290", "house.lan", ":8290", "127.0.0.1:", "127.0.0.1:0",
                          "127.0.0.1:65536", "127.0.0.1:80x", "[::1", "[::1]x", "[::1]:", "::1",
                          "1.2.3", "1.2.3.4.5", "[127.0.0.1]:80", "http://127.0.0.1"}) {
    EXPECT_FALSE(ParseWebListen(bad)) << bad;
  }
}

TEST(WebSettings, KeysTurnThePageOnAndBadValuesAreNamed) {
  const struct {
    const char* file;
    bool wanted;
    const char* host;
    bool tls;
    const char* warning;  // a part of the one warning, or "" for none
  } cases[] = {
      {"", false, "127.0.0.1", false, ""},
      {"WebPasswordFile=/etc/kestrel/web.passwd\n", true, "127.0.0.1", false, ""},
      {"WebListen=192.168.1.5:8443\nWebCertFile=c.pem\nWebKeyFile=k.pem\n", true, "192.168.1.5",
       true, ""},
      {"WebListen=house.lan\nWebPasswordFile=p\n", false, "127.0.0.1", false,
       "WebListen = house.lan is not an address"},
      {"WebPasswordFile=p\nWebCertFile=c.pem\n", true, "127.0.0.1", false,
       "WebCertFile is set without WebKeyFile"},
  };
  // File, record and warnings are made anew for each row, so no row sees what an earlier one left.
  for (const auto& c : cases) {
    SettingsFile file;
    file.InitText(c.file);
    WebSettings settings;
    std::vector<std::string> warnings;
    LoadWebSettings(settings, file, &warnings);
    EXPECT_EQ(settings.Wanted, c.wanted) << c.file;
    EXPECT_EQ(settings.Listen.Host, c.host) << c.file;
    // TLS counts as on only with both files set; the row with a certificate alone expects false
    // because the loader clears the pair.
    EXPECT_EQ(!settings.CertFile.empty() && !settings.KeyFile.empty(), c.tls) << c.file;
    if (std::string(c.warning).empty()) {
      // The streamed front() is evaluated only when the expectation fails, and then the list has
      // an element.
      EXPECT_TRUE(warnings.empty()) << c.file << warnings.front();
    } else {
      // The count must hold before warnings[0] is read, so this one is an ASSERT.
      ASSERT_EQ(warnings.size(), 1u) << c.file;
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
  }
}

}  // namespace
}  // namespace kestrel
