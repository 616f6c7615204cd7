/*
 * Checks the reading, display and messages of port entries by exact comparison. A table drives the
 * reader, and every field of each result is compared, so fields that a kind does not use must keep
 * their defaults. The other tests call the formatting functions directly.
 */
#include "ui/port_entry.h"

#include <gtest/gtest.h>

namespace kestrel::ui {
namespace {

TEST(ReadPortEntry, ComNumbersAddressesAndRefusals) {
  struct Case {
    const char* text;
    PortEntryKind kind;
    int com;
    unsigned address;
    bool beyond;
  };
  const Case cases[] = {
      {"COM1", PortEntryKind::Com, 1, 0, false},
      {"com4", PortEntryKind::Com, 4, 0, false},
      {"COM12", PortEntryKind::Com, 1, 0, false},  // only the fourth character counts
      {"COM", PortEntryKind::BadCom, 0, 0, false},
      {"COM5", PortEntryKind::BadCom, 0, 0, false},
      {"COMX", PortEntryKind::BadCom, 0, 0, false},
      {"3f8", PortEntryKind::Address, 0, 0x3F8, false},
      {"02E8", PortEntryKind::Address, 0, 0x2E8, false},
      {"", PortEntryKind::Address, 0, 0, false},
      {"123F8", PortEntryKind::Address, 0, 0x23F8, true},
      {"3G8", PortEntryKind::BadAddress, 0, 0, false},
      {"3F8 ", PortEntryKind::BadAddress, 0, 0, false},
  };
  for (const Case& c : cases) {
    const PortEntry entry = ReadPortEntry(c.text);
    // The streamed text tells which row failed, and EXPECT rather than ASSERT lets the remaining
    // rows run.
    EXPECT_EQ(entry.Kind, c.kind) << c.text;
    EXPECT_EQ(entry.ComNumber, c.com) << c.text;
    EXPECT_EQ(entry.Address, c.address) << c.text;
    EXPECT_EQ(entry.Beyond16Bits, c.beyond) << c.text;
  }
}

TEST(PortText, ComNamesBelowFourHexOtherwise) {
  EXPECT_EQ(PortText(0), "COM1");
  EXPECT_EQ(PortText(3), "COM4");
  // 4 is the first value past the COM names, so this pins both the boundary and the zero padding.
  EXPECT_EQ(PortText(4), "0004");
  EXPECT_EQ(PortText(0x3F8), "03F8");
  EXPECT_EQ(PortText(0xABCD), "ABCD");
}

TEST(PortEntryMessages, NameTheEntry) {
  EXPECT_EQ(NoAddressMessage("COM3"), "There is no port address assigned for COM3");
  // The entry keeps its case as typed, and the brackets appear only when a device is given.
  EXPECT_EQ(NoAddressMessage("com3", "/dev/ttyS2: No such file or directory"),
            "There is no port address assigned for com3 (/dev/ttyS2: No such file or directory)");
  EXPECT_EQ(BadAddressMessage("XYZ"), "XYZ bad Com port base address");
}

}  // namespace
}  // namespace kestrel::ui
