// The sample schedules compile cleanly; the demo's household schedule on every date.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/test_support.h"

namespace kestrel {
namespace {

using testing_support::Harness;

// Without KESTREL_SOURCE_DIR the path is relative to the working directory, so the tests must then
// run from the directory that holds examples.
std::string ExamplePath(const std::string& name) {
  const char* dir = std::getenv("KESTREL_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/examples/" + name;
}

// Compiles an example as a run would; the exit code, with the output in `output`.
int CompileExample(Harness& h, const std::string& name, std::string& output) {
  std::ifstream file(ExamplePath(name));
  // A file that does not open gives -1, which fails the callers' check for 0, and their message
  // then shows the path.
  if (!file) {
    output = "cannot open " + ExamplePath(name);
    return -1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  h.Source(lines);
  const int code = h.Compile();
  output = h.Output();
  return code;
}

TEST(Examples, HouseholdCompilesCleanlyOnEveryDayOfTheYear) {
  // 1996 has a February 29; the sun times cover a northern year.
  for (int day = 0; day < 366; ++day) {
    const long dayNumber = DayNumberOf(1, 1, 1996) + day;
    // Finds the last month whose first day is not after dayNumber. For day 59, February starts at
    // 31 and March at 60, so the month is 2 and the day 59 - 31 + 1 = 29.
    int month = 1;
    while (month < 12 && DayNumberOf(month + 1, 1, 1996) <= dayNumber) ++month;
    const int dom = static_cast<int>(dayNumber - DayNumberOf(month, 1, 1996)) + 1;
    // With the sun times below, these hours fall before sunrise, in daylight and after sunset on
    // every date.
    for (int hour : {0, 12, 23}) {
      for (bool vacation : {false, true}) {
        // A new harness each time, so that NextSlot counts the events of this compilation alone.
        Harness h;
        h.SetToday(month, dom, 1996, hour, 59);
        // The comparison counts as 1 or 0: sunrise is 6.0 from April to September and 7.5
        // otherwise, sunset 20 and 17.
        h.comp.Today.Sunrise = 7.5 - 1.5 * (month >= 4 && month <= 9);
        h.comp.Today.Sunset = 17 + 3 * (month >= 4 && month <= 9);
        if (vacation) h.comp.CommandWords = {"VACATION"};
        std::string output;
        const int code = CompileExample(h, "household.pgm", output);
        ASSERT_EQ(code, 0) << month << "/" << dom << " " << hour << ":59\n" << output;
        // Nothing but the progress marks: no warning, no direct command.
        ASSERT_EQ(output, std::string(h.comp.Events.NextSlot + 1, '.')) << month << "/" << dom;
        const int events = h.comp.Events.NextSlot + 1;
        // The count may vary with the date, hour and command word, so it is held to a range and
        // not to one number.
        EXPECT_GE(events, 15) << month << "/" << dom;
        EXPECT_LE(events, 30) << month << "/" << dom;
      }
    }
  }
}

TEST(Examples, TourAndPartyCompile) {
  for (int month : {1, 6, 10, 12}) {
    Harness tour;
    tour.SetToday(month, 15, 1995, 18, 0);
    tour.comp.CommandWords = {"GUESTS"};
    // The output now holds the listing's lines in place of dots, so warnings are searched for by
    // their word.
    tour.listing = ListingTo::Screen;
    std::string output;
    EXPECT_EQ(CompileExample(tour, "tour.pgm", output), 0) << output;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
    EXPECT_GT(tour.comp.Events.NextSlot, 5);

    Harness party;
    party.SetToday(month, 15, 1995, 18, 0);
    party.comp.Options.AddMode = true;
    party.listing = ListingTo::Screen;
    EXPECT_EQ(CompileExample(party, "party.pgm", output), 0) << output;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
    // The events the CP290 already holds must be read once for the whole schedule, not again for
    // later statements.
    EXPECT_EQ(party.link.uploads, 1);
  }
}

}  // namespace
}  // namespace kestrel
