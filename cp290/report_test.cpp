#include "cp290/report.h"

#include <vector>

#include <gtest/gtest.h>

#include "cp290/tables.h"

namespace kestrel {
namespace {

// A report as the CP290 sends it: sync run, status, house x 16 + function, units 9..16,
// units 1..8, base house, checksum.
std::vector<std::uint8_t> ReportBytes(std::uint8_t house, int function, std::uint16_t units,
                                      int sync = 6, int checksumError = 0) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sync), 0xFF);
  const auto hf = static_cast<std::uint8_t>(house | function);
  const auto low = static_cast<std::uint8_t>(units & 0xFF),
             high = static_cast<std::uint8_t>(units >> 8);
  bytes.insert(bytes.end(), {1, hf, low, high, 0x60});
  bytes.push_back(static_cast<std::uint8_t>(hf + low + high + 0x60 + checksumError));
  return bytes;
}

struct Fed {
  std::vector<PowerLineReport> Reports;
  long Garbage = 0;
};

Fed Feed(ReportDecoder& d, const std::vector<std::uint8_t>& bytes) {
  Fed fed;
  for (std::uint8_t b : bytes) {
    if (auto r = d.Feed(b)) fed.Reports.push_back(*r);
    fed.Garbage += d.TakeGarbage();
  }
  return fed;
}

TEST(ReportDecoder, DecodesAReportOfEachFunctionAndUnitSpread) {
  const std::uint8_t c = HouseCodeTable[2];
  for (int function = FunctionOn; function <= FunctionBright; ++function) {
    for (std::uint16_t units : {UnitBit(1), UnitBit(16), static_cast<std::uint16_t>(0xFFFF)}) {
      ReportDecoder d;
      const Fed fed = Feed(d, ReportBytes(c, function, units));
      ASSERT_EQ(fed.Reports.size(), 1u) << function << " " << units;
      EXPECT_EQ(fed.Reports[0].House, c);
      EXPECT_EQ(fed.Reports[0].Function, function);
      EXPECT_EQ(fed.Reports[0].Units, units);
      EXPECT_EQ(fed.Reports[0].BaseHouse, 0x60);
      EXPECT_EQ(fed.Garbage, 0);
    }
  }
}

TEST(ReportDecoder, ABadChecksumIsGarbageAndTheNextReportStillCounts) {
  ReportDecoder d;
  std::vector<std::uint8_t> bytes = ReportBytes(0x60, FunctionOn, UnitBit(3), 6, 1);
  const std::vector<std::uint8_t> good = ReportBytes(0xE0, FunctionOff, UnitBit(2));
  bytes.insert(bytes.end(), good.begin(), good.end());
  const Fed fed = Feed(d, bytes);
  ASSERT_EQ(fed.Reports.size(), 1u);
  EXPECT_EQ(fed.Reports[0].House, 0xE0);
  EXPECT_EQ(fed.Reports[0].Function, FunctionOff);
  // The bad report's bytes are one burst, handed out once when the good report ends it.
  EXPECT_EQ(fed.Garbage, 12);
}

TEST(ReportDecoder, NoiseIsOneBurstPerSilenceAndNeverAReport) {
  ReportDecoder d;
  // Noise without a sync byte, and noise that looks like the start of a report.
  Fed fed = Feed(d, {0x12, 0x34, 0x56, 0xFF, 0xFF, 0x01, 0x99});
  EXPECT_TRUE(fed.Reports.empty());
  EXPECT_EQ(fed.Garbage, 0);  // the burst has not ended yet
  EXPECT_TRUE(d.Pending());
  d.Silence();
  EXPECT_EQ(d.TakeGarbage(), 7);
  EXPECT_EQ(d.TakeGarbage(), 0);
  EXPECT_FALSE(d.Pending());
}

TEST(ReportDecoder, AReportCutShortBySilenceIsGarbage) {
  ReportDecoder d;
  std::vector<std::uint8_t> bytes = ReportBytes(0x60, FunctionOn, UnitBit(1));
  bytes.resize(bytes.size() - 2);
  EXPECT_TRUE(Feed(d, bytes).Reports.empty());
  d.Silence();
  EXPECT_EQ(d.TakeGarbage(), static_cast<long>(bytes.size()));
  // and the decoder is ready for the next one
  EXPECT_EQ(Feed(d, ReportBytes(0x60, FunctionOn, UnitBit(1))).Reports.size(), 1u);
}

TEST(ReportDecoder, AReportThatBeginsInsideGarbageIsFound) {
  ReportDecoder d;
  // A false start whose "body" holds the real report's sync run.
  std::vector<std::uint8_t> bytes = {0xFF, 0x05, 0x07};
  const std::vector<std::uint8_t> good = ReportBytes(0x20, FunctionDim, UnitBit(5), 3);
  bytes.insert(bytes.end(), good.begin(), good.end());
  const Fed fed = Feed(d, bytes);
  ASSERT_EQ(fed.Reports.size(), 1u);
  EXPECT_EQ(fed.Reports[0].Function, FunctionDim);
  EXPECT_EQ(fed.Reports[0].Units, UnitBit(5));
}

TEST(ReportDecoder, AFunctionTheCP290NeverReportsIsRefused) {
  const std::uint8_t body[5] = {1, 0x6F, 0, 0x80, 0x60};
  EXPECT_FALSE(DecodeReport(body, static_cast<std::uint8_t>(0x6F + 0x80 + 0x60)));
}

}  // namespace
}  // namespace kestrel
