/*
 * Checks the two parsers of options.cpp by their return values and the fields they fill, without a
 * device or terminal. The SimOptions tests cover a long valid command line, a table of refused
 * ones and the defaults, and the ControlLine test does the same for accepted and refused FIFO
 * lines.
 */
#include "cp290sim/options.h"

#include <gtest/gtest.h>

#include "cp290/tables.h"

namespace kestrel::sim {
namespace {

TEST(SimOptions, ValuesAndBounds) {
  SimOptions o;
  std::string error;
  // Mixes flags with options that take values, so a value wrongly skipped or consumed would shift
  // the rest and fail the parse.
  ASSERT_TRUE(ParseSimOptions({"--state",
                               "s",
                               "--log",
                               "l",
                               "--log-times",
                               "--link",
                               "k",
                               "--cold",
                               "--exit-after",
                               "2.5",
                               "--report-delay",
                               "0",
                               "--latency",
                               "40",
                               "--answer-after",
                               "5",
                               "--drop-acks",
                               "100",
                               "--status",
                               "255",
                               "--no-answer",
                               "--bad-upload-checksum",
                               "--short-upload",
                               "--extra-ack-byte",
                               "--no-report",
                               "--min-sync",
                               "16"},
                              o, error))
      << error;
  EXPECT_EQ(o.StateFile, "s");
  EXPECT_EQ(o.ExitAfter, 2.5);
  EXPECT_EQ(o.ReportDelayMs, 0);
  EXPECT_EQ(o.DeviceFaults.AnswerAfter, 5);
  EXPECT_EQ(o.DeviceFaults.DropAcks, 100);
  EXPECT_EQ(o.DeviceFaults.Status, 255);
  EXPECT_EQ(o.MinSync, 16);
  EXPECT_TRUE(o.LogTimes);
  EXPECT_TRUE(o.DeviceFaults.NoAnswer && o.DeviceFaults.BadUploadChecksum &&
              o.DeviceFaults.ShortUpload && o.DeviceFaults.ExtraAckByte && o.DeviceFaults.NoReport);

  // Each entry breaks one rule: a value just outside its range, a fraction where a whole number is
  // needed, text that is no number, infinity, a missing value, --show without --state, or an
  // unknown name.
  const std::vector<std::vector<std::string>> bad = {
      {"--status", "256"},    {"--status", "-1"},
      {"--drop-acks", "1.5"}, {"--answer-after", "x"},
      {"--latency", "60001"}, {"--exit-after", "inf"},
      {"--report-delay"},     {"--show"},
      {"--frobnicate"},       {"--drop-acks", "1000001"},
      {"--min-sync", "0"},    {"--min-sync", "101"},
  };
  for (const auto& args : bad) {
    // A new struct each time keeps fields set by one refused line out of the next.
    SimOptions other;
    EXPECT_FALSE(ParseSimOptions(args, other, error)) << args[0];
  }
}

TEST(SimOptions, DefaultsAreAFaultFreeDeviceReportingAfter900Ms) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(ParseSimOptions({}, o, error)) << error;
  EXPECT_EQ(o.ReportDelayMs, 900);
  EXPECT_EQ(o.MinSync, 5);
  EXPECT_FALSE(o.LogTimes);
  EXPECT_FALSE(o.DeviceFaults.NoAnswer || o.DeviceFaults.BadUploadChecksum ||
               o.DeviceFaults.ShortUpload || o.DeviceFaults.ExtraAckByte ||
               o.DeviceFaults.NoReport);
  EXPECT_EQ(o.DeviceFaults.AnswerAfter, 0);
  EXPECT_EQ(o.DeviceFaults.DropAcks, 0);
  // -1 lies outside the 0..255 that --status accepts, so it cannot be confused with a byte given
  // by the user.
  EXPECT_EQ(o.DeviceFaults.Status, -1);
}

}  // namespace
}  // namespace kestrel::sim

namespace kestrel::sim {
namespace {

TEST(ControlLine, RunPressAndGarbageAreReadAndAnythingElseRefused) {
  ControlCommand c;
  std::string error;
  ASSERT_TRUE(ParseControlLine("run 7", c, error));
  EXPECT_EQ(c.What, ControlCommand::Kind::Run);
  EXPECT_EQ(c.Slot, 7);
  // Lower case and a trailing carriage return are both accepted. House C is index 2 of the table,
  // and ON without a level leaves just the function code 2.
  ASSERT_TRUE(ParseControlLine("press c3 on\r", c, error));
  EXPECT_EQ(c.What, ControlCommand::Kind::Press);
  EXPECT_EQ(c.House, kestrel::HouseCodeTable[2]);
  EXPECT_EQ(c.Units, kestrel::UnitBit(3));
  EXPECT_EQ(c.FunctionLevel, 2);
  ASSERT_TRUE(ParseControlLine("PRESS P16 DIM 9", c, error));
  EXPECT_EQ(c.FunctionLevel, 9 << 4 | 5);
  ASSERT_TRUE(ParseControlLine("garbage 4096", c, error));
  EXPECT_EQ(c.Count, 4096);
  // Several entries sit one step past a limit: slot 128, unit 17, house Q, level 16 and a count of
  // 0. Others have a word too many or too few.
  for (const char* bad :
       {"run 128", "run", "press C3", "press C17 ON", "press Q1 ON", "press A1 DIM",
        "press A1 ON 3", "press A1 DIM 16", "garbage 0", "jump 1", ""}) {
    EXPECT_FALSE(ParseControlLine(bad, c, error)) << bad;
  }
}

}  // namespace
}  // namespace kestrel::sim
