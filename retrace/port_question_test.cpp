#include "retrace/port_question.h"

#include <cstdio>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pacer.h"
#include "platform/run_end.h"

namespace kestrel::retrace {
namespace {

using platform::ExtendedKey;
using platform::Key;

// COM1..COM4 of a test machine: /dev/com1 and /dev/com2 exist, /dev/com3 and /dev/com4
// do not.
PortChoice Com(int index) {
  PortChoice port;
  port.Index = index;
  port.Device = "/dev/com" + std::to_string(index + 1);
  if (index >= 2) {
    port.DeviceError = "No such file or directory";
    port.Problem = port.ComName() + " is " + port.Device + ": " + port.DeviceError;
  }
  return port;
}

// A machine with two serial ports, COM1 and COM2; 3F8 and 2F8 are their base addresses.
PortLookup TwoPorts() {
  return PortLookup{
      [](int index) { return index >= 0 && index < 4 ? Com(index) : PortChoice{}; },
      [](std::uint16_t address) {
        switch (address) {
          case 0x3F8:
            return Com(0);
          case 0x2F8:
            return Com(1);
          case 0x3E8:
            return Com(2);
          default:
            PortChoice none;
            none.Problem = "the port address is none of them";
            return none;
        }
      },
  };
}

struct Question {
  Question() { console.Terminal = true; }
  platform::RecordingConsole console;
  platform::ScriptedKeyboard keys;
  platform::SilentPacer pacer;
  std::optional<PortAnswer> Ask() { return AskForPort(console, keys, pacer, TwoPorts()); }
};

TEST(PortQuestion, AcceptedEntries) {
  struct Case {
    std::string typed;
    std::string device;
    std::string shown;
  };
  const Case cases[] = {
      {"\r", "/dev/com1", "COM1"},  // Enter keeps the field as shown
      {"com2\r", "/dev/com2", "COM2"},
      {"COM12\r", "/dev/com1", "COM1"},  // only the fourth character counts
      {"3f8\r", "/dev/com1", "03F8"},
      {"02F8\r", "/dev/com2", "02F8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Question q;
    q.keys.Type(c.typed);
    const auto answer = q.Ask();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Device, c.device);
    EXPECT_EQ(answer->Shown, c.shown);
    EXPECT_EQ(q.console.Row(5), "    The CP290 is attached to " + c.shown);
    EXPECT_EQ(q.console.WhereX(), 1);
    EXPECT_EQ(q.console.WhereY(), 6);
    EXPECT_EQ(q.pacer.Tones, 0);
  }
}

TEST(PortQuestion, StartsFromTheGivenPort) {
  Question q;
  q.keys.Type("\r");
  const auto answer = AskForPort(q.console, q.keys, q.pacer, TwoPorts(), "COM2");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->Device, "/dev/com2");
  EXPECT_EQ(q.console.Row(5), "    The CP290 is attached to COM2");
}

TEST(PortFromSettings, ThePortAddressLineNamesThePort) {
  char name[] = "/tmp/kestrel-retrace-ini-XXXXXX";
  // mkstemp replaces the X's in place, so the name must be a writable array. It also creates the
  // file, which every case then overwrites.
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  // Numbers 0 to 3 count from COM1, so 1 gives COM2 and $2 gives COM3. Larger ones are base
  // addresses: decimal 1016 is hex 3F8.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"[Kestrel]\nHouseCode = A\nPortAddress = 1\n", "COM2"},
      {"  portaddress=3\r\n", "COM4"},
      {"PortAddress = 1016\n", "03F8"},
      {"PortAddress = $3F8\n", "03F8"},  // hex, as kestrel's settings reader takes it
      {"PortAddress = $2\n", "COM3"},
      {"PortAddress = 65537\n", "COM1"},            // past 16 bits: fails its check, as in kestrel
      {"\xEF\xBB\xBFPortAddress = 1\r\n", "COM2"},  // after a byte-order mark
      {"PortAddress = 0\n", "COM1"},
      {"PortAddress = x\n", "COM1"},
      {"PortAddressX = 2\n", "COM1"},
      {"HouseCode = B\n", "COM1"},
      {"", "COM1"},
  };
  for (const auto& c : cases) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(c.text.c_str(), f);
    // Closing flushes the buffered text; without it the reader could find the file still empty.
    std::fclose(f);
    EXPECT_EQ(PortFromSettings(name), c.shown) << c.text;
  }
  std::remove(name);
  EXPECT_EQ(PortFromSettings(name), "COM1");  // no settings file
}

TEST(PortQuestion, RefusedEntriesAreAskedAgain) {
  struct Case {
    std::string typed;
    std::string message;
  };
  const Case cases[] = {
      {"COM5\r", "Must be Com1...Com4"},
      {"COM0\r", "Must be Com1...Com4"},
      {"com\r", "Must be Com1...Com4"},
      // A port without a device is named with the device looked for.
      {"COM3\r", "There is no port address assigned for COM3 (/dev/com3)"},
      {"cOm4\r", "There is no port address assigned for cOm4 (/dev/com4)"},
      {"3G8\r", "3G8 bad Com port base address"},
      {"0\r", "0 bad Com port base address"},
      {"10000\r", "10000 bad Com port base address"},
      {"3e8\r", "There is no port address assigned for 3e8 (/dev/com3)"},
      {"2\r", "There is no port address assigned for 2"},  // a base address, not COM3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Question q;
    q.keys.Type(c.typed);
    q.keys.Type("\x1b");
    EXPECT_FALSE(q.Ask().has_value());
    EXPECT_EQ(q.console.Row(23), c.message);
    EXPECT_EQ(q.pacer.Tones, 1);
    EXPECT_EQ(q.pacer.LastHertz, 440);
    // Esc put the last accepted port back into the field.
    EXPECT_EQ(q.console.Row(5), "    The CP290 is attached to COM1");
  }
}

TEST(PortQuestion, EmptyEntryIsRefused) {
  Question q;
  for (int i = 0; i < 4; ++i) q.keys.Press(Key::Ext(ExtendedKey::Delete));
  q.keys.Type("\r\x1b");
  EXPECT_FALSE(q.Ask().has_value());
  EXPECT_EQ(q.console.Row(23), " bad Com port base address");
  EXPECT_EQ(q.pacer.Tones, 1);
}

TEST(PortQuestion, AcceptanceAfterRefusalsClearsTheMessageRow) {
  Question q;
  q.keys.Type("There is a long wrong entry\r");
  q.keys.Type("COM5\r");
  q.keys.Type("com2\r");
  const auto answer = q.Ask();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->Device, "/dev/com2");
  EXPECT_EQ(q.pacer.Tones, 2);
  EXPECT_EQ(q.console.Row(23), "");
  EXPECT_EQ(q.console.Row(5), "    The CP290 is attached to COM2");
}

TEST(PortQuestion, ShorterMessageDoesNotKeepTheEndOfALongerOne) {
  Question q;
  // Whatever part of the entry is quoted, the first message has at least 26 characters and the
  // second only 19, so a missing clear would show.
  q.keys.Type("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\rCOM5\r\x1b");
  EXPECT_FALSE(q.Ask().has_value());
  EXPECT_EQ(q.console.Row(23), "Must be Com1...Com4");
}

TEST(PortQuestion, EscAndEndOfInputLeave) {
  {
    Question q;
    q.keys.Type("COM2\x1b");  // Esc even after typing
    EXPECT_FALSE(q.Ask().has_value());
  }
  {
    Question q;
    q.keys.Type("COM2");  // the input ends before Enter
    EXPECT_FALSE(q.Ask().has_value());
  }
}

// Input that ends after a port without a device was refused leaves nobody to type
// another: the run ends as kestrel's does, with the device and the fix. Esc is the user's
// own choice to leave, and the end of input before any refusal leaves as Esc does.
TEST(PortQuestion, EndOfInputAfterAPortWithoutADeviceIsKestrelsError) {
  const struct {
    const char* typed;
    std::optional<std::string> error;  // the run's last lines; none: the question is left
  } cases[] = {
      {"com3\r",
       "Bad Comm port address\nCOM3 is /dev/com3: No such file or directory\nSet KESTREL_COM3 "
       "to the CP290's device, or choose another port with kestrel /C"},
      {"2\r",
       "Bad Comm port address\nThe port address is none of them\nChoose the CP290's "
       "port with kestrel /C"},
      {"com3\r\x1b", std::nullopt},
      {"com3\rcom5\r", std::nullopt},  // the last refusal is no missing device
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Question q;
    q.keys.Type(c.typed);
    try {
      EXPECT_FALSE(q.Ask().has_value());
      EXPECT_FALSE(c.error.has_value());
    } catch (const RunEnd& end) {
      ASSERT_TRUE(c.error.has_value()) << end.message;
      EXPECT_EQ(end.exitCode, Exit::ScheduleError);
      EXPECT_EQ(end.message, *c.error);
    }
  }
}

// Redirected output keeps neither the question's field nor its edits: the port taken is
// told on a line of its own below everything, as it was typed.
TEST(PortQuestion, RedirectedOutputTellsThePortTaken) {
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {{"3f8\r", "03F8"}, {"\r", "COM1"}, {"com9\rcom2\r", "COM2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Question q;
    q.console.Terminal = false;
    q.keys.Type(c.typed);
    const auto answer = q.Ask();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Shown, c.shown);
    // Written last, on a row below the question's and any refusal's.
    const std::string told = std::string("    The CP290 is attached to ") + c.shown;
    const std::string text = q.console.Text();
    ASSERT_GE(text.size(), told.size() + 1);
    EXPECT_EQ(text.substr(text.size() - told.size() - 1), told + "\n");
    EXPECT_GT(q.console.WhereY() - 1, 5);
    EXPECT_EQ(q.console.Row(q.console.WhereY() - 1), told);
  }
}

TEST(PortQuestion, ArrowKeysDoNotEndTheQuestion) {
  Question q;
  q.keys.Press(Key::Ext(ExtendedKey::Up));
  q.keys.Press(Key::Ext(ExtendedKey::Down));
  q.keys.Type("\x0b\r");  // Ctrl+K is a character here, which no port name holds
  q.keys.Type("\r");
  const auto answer = q.Ask();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->Shown, "COM1");
  EXPECT_EQ(q.pacer.Tones, 3);  // Up, Down, then the refused Ctrl+K entry
}

}  // namespace
}  // namespace kestrel::retrace
