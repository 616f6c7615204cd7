/*
 * Runs a small schedule through the chart from compilation to output and compares each stage with
 * a table written by hand. Build compiles the source for the plan's days and turns the loads into
 * a Chart, which the text, SVG and HTML writers then draw. ExpectedFixture says what each quarter
 * hour of that schedule must show, and the model, the text lines and the bars read back from the
 * SVG are held against it. Tests that need another start time change the shared plan before they
 * call Build. The last two go through DrawChart itself, with a recording console and a file in the
 * temporary directory.
 */
#include "driver/chart.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "chart/page.h"
#include "chart/svg.h"
#include "chart/text.h"
#include "compiler/lexer/string_source.h"
#include "cp290/test_events.h"
#include "driver/command_line.h"
#include "platform/run_end.h"
#include "platform/text.h"

namespace kestrel {
namespace {

// One week's lights with one of each kind of statement. Los Angeles in December, standard
// time: the sun sets between 16:45 and 16:52 on these days.
const std::vector<std::string> Fixture = {
    "Porch: front porch *A1",
    "ON @ SUNSET DAILY",
    "OFF @ 11:30 PM DAILY",
    "Hall: hall lamp *A2",
    "DIM 40 @ 6 PM WEEKDAYS",
    "OFF @ 10 PM WEEKDAYS",
    "Tree: tree lights *A3",
    "ON @ 5 PM DAILY STARTING 12/23",  // Wednesday
    "OFF @ 9 PM DAILY STARTING 12/23",
    "Guest: guest room *A4",
    "ON @ 8 PM IF PARTY DAILY",
    "OFF @ 11 PM DAILY",
    "Away: landing *A5",
    "ON ~ 7 PM DAILY",
    "OFF ~ 10:50 PM DAILY",  // its window keeps to its hour: 22:45 to 22:59
    "Garage: garage door light *A6",
    "ON @ 6 AM DAILY",
    "CANCEL ON @ 6 AM DAILY",
};

// A day's row of 96 quarter hours: `first` from midnight, then each change from its time.
std::string Quarters(char first, std::vector<std::pair<std::string, char>> changes = {}) {
  // A change fills the row to its end and the next one writes over that, so the changes must come
  // in time order. Times need two-digit hours, as the minutes are read from the fourth character
  // on.
  std::string row(96, first);
  for (const auto& [time, cell] : changes) {
    // 16:45 is minute 1005, so column 67; a time inside a quarter hour rounds down to the column
    // that holds it.
    const int quarter = (std::stoi(time.substr(0, 2)) * 60 + std::stoi(time.substr(3))) / 15;
    for (int q = quarter; q < 96; ++q) row[static_cast<std::size_t>(q)] = cell;
  }
  return row;
}

// The fixture with PARTY, loaded at midnight each day from Sunday 2026-12-20, for 5 days.
std::map<std::string, std::vector<std::string>> ExpectedFixture() {
  // Sunset moves by some minutes over these days, but even at 16:52 the lamp is on for 8 of the 15
  // minutes from 16:45, so that column is drawn as on throughout.
  const std::string porch = Quarters('.', {{"16:45", '#'}, {"23:30", '.'}});
  const std::string hall = Quarters('.', {{"18:00", '+'}, {"22:00", '.'}});
  const std::string tree = Quarters('.', {{"17:00", '#'}, {"21:00", '.'}});
  const std::string guest = Quarters('.', {{"20:00", '#'}, {"23:00", '.'}});
  const std::string away =
      Quarters('.', {{"19:00", '~'}, {"19:15", '#'}, {"22:45", '~'}, {"23:00", '.'}});
  // Blanks the columns before a module's first command, when its state is not yet known. The row
  // is taken by value, so the full day's row can still be used for the days after.
  const auto unknownUntil = [](std::string row, const std::string& time) {
    const int quarter = (std::stoi(time.substr(0, 2)) * 60 + std::stoi(time.substr(3))) / 15;
    for (int q = 0; q < quarter; ++q) row[static_cast<std::size_t>(q)] = ' ';
    return row;
  };
  const std::string blank(96, ' ');
  // The position in each list is the day, 0 being Sunday the 20th. Tree starts on Wednesday the
  // 23rd, position 3, so three blank days come before its first row. Garage has no entry because
  // its one event is cancelled.
  return {
      {"Porch", {unknownUntil(porch, "16:45"), porch, porch, porch, porch}},
      // Weekdays only: nothing on Sunday, the first command on Monday evening.
      {"Hall", {blank, unknownUntil(hall, "18:00"), hall, hall, hall}},
      // From Wednesday on.
      {"Tree", {blank, blank, blank, unknownUntil(tree, "17:00"), tree}},
      {"Guest", {unknownUntil(guest, "20:00"), guest, guest, guest, guest}},
      {"Away", {unknownUntil(away, "19:00"), away, away, away, away}},
  };
}

// GoogleTest makes a new object for each test, so a changed plan or the console's text does not
// carry over to the next one.
struct ChartFixture : ::testing::Test {
  platform::RecordingConsole console;
  // The place and its fixed offset of -8 hours decide the sun times that the tests expect. The 0
  // days are a placeholder until Build or the test sets the number.
  DaysPlan plan{CompileOptions{},
                {},
                Place{33.733333, -118.25, -8, DaylightSavingRule::None},
                *ParseAtTime("2026-12-20 00:00"),
                0};

  // Sets the words and the days on each call, so a call without words compiles without any,
  // whatever an earlier call used. The load time is taken from plan.From as a minute of the day,
  // 22:30 giving 1350; to load at another time, set plan.From first.
  Chart Build(const std::vector<std::string>& source, int days,
              std::vector<std::string> words = {}) {
    plan.CommandWords = std::move(words);
    plan.Days = days;
    return BuildChart(ChartLoads(plan, source), plan.From.Hour * 60 + plan.From.Minute);
  }
};

// Looks a row up by its label as drawn, which is an address for a module without a name. The
// pointer leads into chart.Rows, so the chart must outlive it; null means the module has no row.
const ChartRow* RowNamed(const Chart& chart, const std::string& label) {
  for (const ChartRow& row : chart.Rows) {
    if (row.Label == label) return &row;
  }
  return nullptr;
}

// The row's quarter hours of one day, as the text chart draws them.
std::string DrawnQuarters(const ChartRow& row, int day) {
  std::string cells;
  // Rows count their minutes from midnight of the first day, so column 67 of day 1 starts at 1440
  // + 1005 = 2445.
  for (int q = 0; q < 96; ++q) cells += CellCharacter(CellOf(row, day * 1440 + q * 15, 15));
  return cells;
}

TEST_F(ChartFixture, EachModulesQuarterHoursFollowItsLoads) {
  const Chart chart = Build(Fixture, 5, {"PARTY"});
  ASSERT_EQ(chart.Days.size(), 5u);
  for (const auto& [label, days] : ExpectedFixture()) {
    const ChartRow* row = RowNamed(chart, label);
    ASSERT_NE(row, nullptr) << label;
    for (std::size_t d = 0; d < days.size(); ++d) {
      EXPECT_EQ(DrawnQuarters(*row, static_cast<int>(d)), days[d]) << label << " day " << d;
    }
  }
  // The cancelled event leaves the garage light without one.
  EXPECT_EQ(RowNamed(chart, "Garage"), nullptr);
  EXPECT_EQ(chart.Idle, std::vector<std::string>{"Garage"});
  // Five rows and one idle label account for the six modules of the schedule.
  EXPECT_EQ(chart.Rows.size(), 5u);
}

TEST_F(ChartFixture, MinutesAreExactWithinTheQuarters) {
  const Chart chart = Build(Fixture, 2, {"PARTY"});
  // Day 1 is used because on day 0 the porch light is unknown, not off, until the first sunset.
  const ChartRow& porch = *RowNamed(chart, "Porch");
  // Sunset is in hours with a fraction; 16.8 would be minute 1008, or 16:48. It is rounded to the
  // nearest minute because the next two checks depend on the exact minute of the change.
  const int sunset = static_cast<int>(std::lround(chart.Days[1].Sunset * 60));
  EXPECT_EQ(SpanAt(porch, 1440 + sunset - 1).State, ChartState::Off);
  EXPECT_EQ(SpanAt(porch, 1440 + sunset).State, ChartState::On);
  // A command counts from its own minute on: 23:29 still belongs to the old state and 23:30 to the
  // new one.
  EXPECT_EQ(SpanAt(porch, 1440 + 23 * 60 + 29).State, ChartState::On);
  EXPECT_EQ(SpanAt(porch, 1440 + 23 * 60 + 30).State, ChartState::Off);
  const ChartSpan& dim = SpanAt(*RowNamed(chart, "Hall"), 1440 + 18 * 60);
  EXPECT_EQ(dim.State, ChartState::Dim);
  EXPECT_EQ(dim.Percent, 40);
  // The security window is 15 minutes and leaves the new state behind it.
  const ChartRow& away = *RowNamed(chart, "Away");
  // The window covers minutes 1140 to 1154; 1155 is the first one after it.
  EXPECT_TRUE(SpanAt(away, 19 * 60).Window);
  EXPECT_TRUE(SpanAt(away, 19 * 60 + 14).Window);
  EXPECT_FALSE(SpanAt(away, 19 * 60 + 15).Window);
  EXPECT_EQ(SpanAt(away, 19 * 60 + 15).State, ChartState::On);
}

TEST_F(ChartFixture, WithoutTheWordTheConditionalEventIsMissing) {
  const Chart chart = Build(Fixture, 2);
  const ChartRow& guest = *RowNamed(chart, "Guest");
  // With the ON left out, OFF at 23:00 is the first command the module gets, so day 0 is unknown
  // until then and day 1 is off from midnight.
  EXPECT_EQ(DrawnQuarters(guest, 0), Quarters(' ', {{"23:00", '.'}}));
  EXPECT_EQ(DrawnQuarters(guest, 1), Quarters('.'));
}

TEST_F(ChartFixture, ALoadInTheEveningLeavesTheDayBeforeItUnknown) {
  // Loaded at 22:30: "ON @ 10 PM" has passed and runs once tomorrow, "OFF @ 11 PM" runs
  // today; a weekly event runs the next morning from the load before.
  plan.From = *ParseAtTime("2026-12-20 22:30");
  const Chart chart = Build({"Lamp: desk lamp *B2", "ON @ 10 PM", "OFF @ 11 PM",
                             "Fan: attic fan *B3", "ON @ 7 AM DAILY", "OFF @ 9 AM DAILY"},
                            3);
  EXPECT_EQ(chart.LoadMinute, 22 * 60 + 30);
  const ChartRow& lamp = *RowNamed(chart, "Lamp");
  EXPECT_EQ(DrawnQuarters(lamp, 0), Quarters(' ', {{"23:00", '.'}}));
  EXPECT_EQ(DrawnQuarters(lamp, 1), Quarters('.', {{"22:00", '#'}, {"23:00", '.'}}));
  EXPECT_EQ(DrawnQuarters(lamp, 2), Quarters('.', {{"22:00", '#'}, {"23:00", '.'}}));
  const ChartRow& fan = *RowNamed(chart, "Fan");
  // Both fan times have passed when the first load is made at 22:30, so nothing reaches the fan on
  // day 0.
  EXPECT_EQ(DrawnQuarters(fan, 0), Quarters(' '));
  EXPECT_EQ(DrawnQuarters(fan, 1), Quarters(' ', {{"07:00", '#'}, {"09:00", '.'}}));
}

TEST_F(ChartFixture, CommandsWithoutATimeGoOutWithEachLoad) {
  plan.From = *ParseAtTime("2026-12-20 12:00");
  const Chart chart =
      Build({"Pump: pond pump *C1", "ON", "FADE @ 6 PM DAILY", "Den: den lamps #C2..3",
             "BRIGHT 100 @ 1 PM DAILY", "DIM 0 @ 2 PM DAILY"},
            2);
  const ChartRow& pump = *RowNamed(chart, "Pump");
  // The pump enters day 1 off, from the FADE of the evening before. That day's load at noon sends
  // ON again, and FADE at 18:00 is drawn as off.
  EXPECT_EQ(DrawnQuarters(pump, 1), Quarters('.', {{"12:00", '#'}, {"18:00", '.'}}));
  ASSERT_FALSE(chart.Events.empty());
  EXPECT_TRUE(chart.Events.front().AtLoad);
  EXPECT_EQ(chart.Events.front().Start, 12 * 60);
  // A group's units have no names of their own: each is its address. Full brightness is on,
  // 0 % still a dim level.
  const ChartRow& den = *RowNamed(chart, "C3");
  // The row begins dimmed because DIM 0 at 14:00 on day 0 still holds at midnight.
  EXPECT_EQ(DrawnQuarters(den, 1), Quarters('+', {{"13:00", '#'}, {"14:00", '+'}}));
  EXPECT_NE(RowNamed(chart, "C2"), nullptr);
}

TEST(ChartModel, NamesAreReadableAndTellTwinsApart) {
  // Index 0 stands for A1 and index 3 for A4. Two names share the part before the colon, so their
  // label needs the address to tell them apart; PORCH occurs once and goes without. An empty name
  // leaves the address alone.
  std::array<std::string, 256> names;
  names[0] = "LIVING ROOM:LAMP BY THE SOFA";
  names[1] = "LIVING ROOM:READING LAMP";
  names[2] = "PORCH:FRONT";
  EXPECT_EQ(ModuleLabel(names, 0), "Living room A1");
  EXPECT_EQ(ModuleLabel(names, 2), "Porch");
  EXPECT_EQ(ModuleLabel(names, 3), "A4");
}

TEST(ChartModel, ALaterEventOfTheSameMinuteWins) {
  // The load is filled in by hand, without the compiler, so that the order of the two events at
  // 8:00 is exactly the one given here.
  DayLoad load;
  load.Year = 2026;
  load.Month = 12;
  load.Day = 21;
  load.WeekdayIndex = 0;
  const auto event = [](int hour, int minute, std::uint8_t function) {
    return testing_support::DailyEvent(hour, minute,
                                       DirectCommand{function, HouseCodeTable[0], UnitBit(1)});
  };
  // Functions 2 and 3 share 8:00 and the later one in the list must decide, giving Off. Function 2
  // alone at 9:00 gives On, which shows that it does take effect when nothing follows it.
  load.Events = {event(8, 0, 2), event(8, 0, 3), event(9, 0, 2)};
  const Chart chart = BuildChart({load}, 0);
  ASSERT_EQ(chart.Rows.size(), 1u);
  EXPECT_EQ(SpanAt(chart.Rows[0], 8 * 60).State, ChartState::Off);
  EXPECT_EQ(SpanAt(chart.Rows[0], 9 * 60).State, ChartState::On);
  EXPECT_EQ(chart.Rows[0].Label, "A1");
}

TEST_F(ChartFixture, TheTextChartDrawsTheTableAndListsTheEvents) {
  const Chart chart = Build(Fixture, 5, {"PARTY"});
  const std::vector<std::string> lines = ChartTextLines(chart, "Chart", ChartTextStyle{});
  EXPECT_EQ(lines[0], "Chart; 15 minutes a column");
  const auto expected = ExpectedFixture();
  // Each day: its header, a row for each module, then its events.
  std::size_t day = 0;
  // Finds the header of each day by its date and counts the days as it goes; the module rows are
  // then looked for in the lines right below.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Sun 2026-12-20", 0) != 0 && lines[i].rfind("Mon 2026-12-21", 0) != 0 &&
        lines[i].rfind("Tue 2026-12-22", 0) != 0 && lines[i].rfind("Wed 2026-12-23", 0) != 0 &&
        lines[i].rfind("Thu 2026-12-24", 0) != 0) {
      continue;
    }
    // The sunrise and sunset quarters are marked in the header row.
    const std::string ruler = lines[i].substr(15);
    EXPECT_EQ(ruler.find('^'), 27u) << lines[i];  // 06:53
    EXPECT_EQ(ruler.find('v'), 67u) << lines[i];  // 16:4x
    for (const std::string label : {"Porch", "Hall", "Tree", "Guest", "Away"}) {
      std::string want =
          label + std::string(15 - std::string(label).size(), ' ') + expected.at(label)[day];
      while (want.back() == ' ') want.pop_back();
      bool found = false;
      // The row may be any of the lines below the header, so the order of the modules is not
      // tested here.
      for (std::size_t r = i + 1; r <= i + chart.Rows.size(); ++r) found |= lines[r] == want;
      EXPECT_TRUE(found) << "day " << day << ": " << want;
    }
    ++day;
  }
  // Without this count the loop would pass even if it had found no header at all.
  EXPECT_EQ(day, 5u);
  std::string text;
  // Joining the lines lets one search check that an entry starts its line and that two entries
  // follow each other.
  for (const std::string& line : lines) text += line + "\n";
  EXPECT_NE(text.find("\n  19:00-19:14  On          Away (security"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  18:00        Dim 40%     Hall\n  19:00-19:14"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  23:00        Off         Guest\n  23:30        Off         Porch\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(lines.back(), "No event in these 5 days: Garage");
}

TEST_F(ChartFixture, NarrowTerminalsGetWiderColumnsAndBlocks) {
  const Chart chart = Build(Fixture, 1, {"PARTY"});
  // Fifteen characters of label and 96 quarter hours need exactly 111 columns, so 110 falls back
  // to half hours. Those need 15 + 48 = 63, so 62 falls back to whole hours. A width of 0 sets no
  // limit.
  for (auto [width, minutes] : {std::pair{0, 15}, {111, 15}, {110, 30}, {80, 30}, {62, 60}}) {
    EXPECT_EQ(MinutesPerColumn(chart, width), minutes) << width;
  }
  const std::vector<std::string> lines = ChartTextLines(chart, "Chart", ChartTextStyle{80, true});
  EXPECT_EQ(lines[0], "Chart; 30 minutes a column");
  bool porch = false;
  for (const std::string& line : lines) {
    // Entries in the event list begin with blanks, so a line that starts with the name is the
    // module's row.
    if (line.rfind("Porch ", 0) != 0) continue;
    porch = true;
    // 15 columns of label, 34 unknown half hours up to 17:00 (the sun sets at 16:48, so
    // 16:30 to 17:00 is unknown for most of it), then on until 23:30, then off.
    EXPECT_EQ(
        line, "Porch" + std::string(10 + 34, ' ') + [] {
          std::string on;
          // Half hours 34 to 46 run from 17:00 to 23:30, and the last one, 47, is off. The block
          // takes several bytes in UTF-8, so it is appended as a string and cannot be repeated as
          // a single char.
          for (int i = 0; i < 13; ++i) on += "\u2588";
          return on + "\u00B7";
        }());
  }
  EXPECT_TRUE(porch);
}

// A small XML reader for the test: elements with their attributes and text, nesting checked.
struct Element {
  std::string Name;
  std::map<std::string, std::string> Attributes;
  std::string Text;  // the text of a <title> child, for rects
};

// Walks the tags in order with a stack of open elements, checks that they nest, and returns the
// rects in document order. A tag is taken to end at the first ">", so attribute values must not
// contain one. Values and texts stay as written, with entities not decoded.
std::vector<Element> ParseRects(const std::string& xml) {
  std::vector<Element> rects;
  std::vector<std::string> open;
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    const std::size_t end = xml.find('>', i);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unclosed tag at " << i;
      break;
    }
    std::string tag = xml.substr(i + 1, end - i - 1);
    i = end + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    if (tag[0] == '/') {
      EXPECT_FALSE(open.empty()) << tag;
      // The failure is already recorded; going on would read the back of an empty stack.
      if (open.empty()) break;
      EXPECT_EQ(open.back(), tag.substr(1));
      open.pop_back();
      continue;
    }
    const bool selfClosing = tag.back() == '/';
    if (selfClosing) tag.pop_back();
    Element element;
    std::size_t p = tag.find(' ');
    element.Name = tag.substr(0, p);
    // Here p stands at the blank before an attribute. In rect x="160" y="5" it starts at 4, the
    // name x is cut out before the equals sign at 6, the value ends at 11, and p moves on to 12.
    while (p != std::string::npos && p < tag.size()) {
      const std::size_t eq = tag.find("=\"", p);
      if (eq == std::string::npos) break;
      const std::size_t close = tag.find('"', eq + 2);
      std::string name = tag.substr(p + 1, eq - p - 1);
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      element.Attributes[name] = tag.substr(eq + 2, close - eq - 2);
      p = close + 1;
    }
    // A rect is stored when its tag opens, so the last one stored is the one around this title. By
    // now i is past the title's own tag, and the text runs up to the next "<".
    if (element.Name == "title" && !open.empty() && open.back() == "rect" && !rects.empty()) {
      rects.back().Text = xml.substr(i, xml.find('<', i) - i);
    }
    if (element.Name == "rect") rects.push_back(element);
    if (!selfClosing) open.push_back(element.Name);
  }
  EXPECT_TRUE(open.empty());
  return rects;
}

TEST_F(ChartFixture, TheSvgBarsMatchTheTable) {
  const Chart chart = Build(Fixture, 5, {"PARTY"});
  const std::string svg = ChartSvg(chart, "Chart & more");
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1040\"", 0), 0u);
  EXPECT_NE(svg.find("<title>Chart &amp; more</title>"), std::string::npos);
  // Each module's minutes from the bars of its lane, back into quarter hours.
  std::map<std::pair<std::string, int>, std::string> minutes;
  const std::map<std::string, std::string> address = {
      {"Porch", "A1"}, {"Hall", "A2"}, {"Tree", "A3"}, {"Guest", "A4"}, {"Away", "A5"}};
  for (const Element& rect : ParseRects(svg)) {
    // Rects without a day and a module are not bars of a lane and are passed over.
    if (rect.Attributes.count("data-day") == 0 || rect.Attributes.count("data-module") == 0) {
      continue;
    }
    const std::string& kind = rect.Attributes.at("class");
    const char cell = kind == "on" ? '#' : kind == "dim" ? '+' : kind == "window" ? '~' : '.';
    std::string& line =
        minutes[{rect.Attributes.at("data-module"), std::stoi(rect.Attributes.at("data-day"))}];
    // Minutes that no bar covers stay blank, which is how an unknown state is compared with the
    // table.
    if (line.empty()) line.assign(1440, ' ');
    const int from = std::stoi(rect.Attributes.at("data-from"));
    const int to = std::stoi(rect.Attributes.at("data-to"));
    ASSERT_LT(from, to);
    // The bar is where its minutes say: 36 pixels an hour from x = 160.
    EXPECT_NEAR(std::stod(rect.Attributes.at("x")), 160 + from * 0.6, 0.01);
    EXPECT_NEAR(std::stod(rect.Attributes.at("width")), (to - from) * 0.6, 0.01);
    for (int m = from; m < to; ++m) line[static_cast<std::size_t>(m)] = cell;
    if (kind == "dim") {
      EXPECT_EQ(rect.Attributes.at("data-percent"), "40");
    }
  }
  for (const auto& [label, days] : ExpectedFixture()) {
    for (std::size_t d = 0; d < days.size(); ++d) {
      // A lane without bars, such as Hall on Sunday, has no entry yet; the lookup adds an empty
      // one, which then becomes a day of blanks.
      std::string line = minutes[{address.at(label), static_cast<int>(d)}];
      if (line.empty()) line.assign(1440, ' ');
      std::string quarters;
      for (int q = 0; q < 96; ++q) {
        // The quarter's state held longest, as the text chart takes it.
        std::map<char, int> held;
        for (int m = q * 15; m < q * 15 + 15; ++m) ++held[line[static_cast<std::size_t>(m)]];
        char best = ' ';
        int most = -1;
        // Only a larger count replaces the best so far, so a tie goes to the state that stands
        // earlier in this list. With sunset at 16:48, the quarter from 16:45 holds 3 minutes off
        // and 12 on, and counts as on.
        for (char c : std::string("#+~. ")) {
          if (held[c] > most) {
            most = held[c];
            best = c;
          }
        }
        quarters += best;
      }
      EXPECT_EQ(quarters, days[d]) << label << " day " << d;
    }
  }
  // Tooltips name the module, the state, the stretch and the day.
  const int sunset = static_cast<int>(std::lround(chart.Days[1].Sunset * 60));
  EXPECT_NE(svg.find("<title>Porch On " + MinuteText(sunset) + "\u201323:30, Mon</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("<title>Hall Dim 40% 18:00\u201322:00, Tue</title>"), std::string::npos);
  // A window names its last minute, 19:14, while the other stretches name the minute at which they
  // end.
  EXPECT_NE(svg.find("<title>Away On at a minute in 19:00\u201319:14 (security), Wed</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("No event in these 5 days: Garage"), std::string::npos);
}

TEST_F(ChartFixture, NamesThatXmlCannotHoldAreReplaced) {
  // A name in a DOS code page ("CAF\xC9" in Latin-1) and markup.
  const Chart chart = Build({"Caf\xE9 <&> lamp: the corner *A1", "ON @ 6 PM DAILY"}, 1);
  const std::string svg = ChartSvg(chart, "Chart");
  // The lone byte E9 is not valid UTF-8 and becomes the replacement character, the markup
  // characters are escaped, and the blanks of the name are gone. Nothing switches the lamp off, so
  // its stretch runs to 24:00.
  EXPECT_NE(svg.find("<title>Caf\uFFFD&lt;&amp;&gt;lamp On 18:00\u201324:00, Sun</title>"),
            std::string::npos)
      << svg;
  // Steps through the text one UTF-8 sequence at a time. A sequence of length 1 must be ASCII; a
  // high byte standing alone would make the file unreadable as XML.
  for (std::size_t i = 0; i < svg.size();) {
    const std::size_t length = platform::Utf8SequenceLength(svg, i);
    ASSERT_FALSE(length == 1 && static_cast<unsigned char>(svg[i]) >= 0x80) << i;
    i += length;
  }
}

// Printed in grey, on, dimmed, the night and the paper stay apart: their grey levels
// (luminance 0..255) differ by a good step.
TEST_F(ChartFixture, ThePicturesShadesStayApartInGrey) {
  const std::string svg = ChartSvg(Build(Fixture, 1), "Chart");
  const auto grey = [&](const std::string& rule) {
    const std::size_t at = svg.find(rule + "{fill:#");
    EXPECT_NE(at, std::string::npos) << rule;
    if (at == std::string::npos) return 0.0;
    // The 7 skips "{fill:#", which leaves the six hex digits of the colour, two for each of red,
    // green and blue.
    const std::string hex = svg.substr(at + rule.size() + 7, 6);
    const auto channel = [&](int i) { return std::stoi(hex.substr(i * 2, 2), nullptr, 16); };
    // The weights add up to 1, so the result stays within 0 to 255, with white paper at 255.
    return 0.299 * channel(0) + 0.587 * channel(1) + 0.114 * channel(2);
  };
  const double on = grey(".on"), dim = grey(".dim"), night = grey(".night");
  EXPECT_GT(dim - on, 60);
  EXPECT_GT(night - dim, 40);
  EXPECT_GT(255 - night, 15);
}

TEST_F(ChartFixture, ThePageHoldsThePictureAndNothingFromOutside) {
  const Chart chart = Build(Fixture, 1);
  const std::string svg = ChartSvg(chart, "Chart");
  const std::string html = ChartHtml(svg, "Chart");
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find(svg), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // The search starts 60 characters into the svg tag to get past its namespace, which is a name
  // and not something a browser fetches.
  EXPECT_EQ(html.find("http://", html.find("<svg") + 60), std::string::npos);
  EXPECT_EQ(html.find("https://"), std::string::npos);
  // This content policy makes the browser refuse any source that the page does not explicitly
  // allow.
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
}

TEST_F(ChartFixture, ACompileErrorOnAnyDayEndsTheRunAndWritesNothing) {
  const std::string svg = ::testing::TempDir() + "chart_error.svg";
  // A file left by an earlier run would make the check at the end fail for the wrong reason.
  std::remove(svg.c_str());
  StringSource lines({"Hall: hall *A1", "ON @ 7 PM NOSUCHDAY"});
  try {
    plan.Days = 3;
    DrawChart(console, plan, lines, ChartRequest{"X10.PGM", svg, ""});
    // Reached only when DrawChart returns normally; the compile error must leave it as a RunEnd.
    FAIL() << console.Text();
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_NE(end.message.find("the schedule does not compile"), std::string::npos) << end.message;
  }
  EXPECT_FALSE(platform::FileExists(svg));
  // The chart's title begins with these words, so their absence shows that drawing had not begun.
  EXPECT_EQ(console.Text().find("Chart of"), std::string::npos);
}

TEST_F(ChartFixture, TheChartGoesToTheScreenAndThePictureToItsFile) {
  const std::string svg = ::testing::TempDir() + "chart_ok.svg";
  StringSource lines(Fixture);
  plan.CommandWords = {"PARTY"};
  plan.Days = 2;
  DrawChart(console, plan, lines, ChartRequest{"X10.PGM", svg, ""});
  const std::string text = console.Text();
  EXPECT_NE(text.find("Chart of X10.PGM: 2 days from Sun 2026-12-20, loaded at 00:00 each day, "
                      "with PARTY; 15 minutes a column\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nPicture written to " + svg + "\n"), std::string::npos);
  platform::TextReader reader;
  ASSERT_TRUE(reader.Open(svg));
  std::string first;
  ASSERT_TRUE(reader.ReadLine(first));
  EXPECT_EQ(first.rfind("<svg ", 0), 0u);
  std::remove(svg.c_str());
}

}  // namespace
}  // namespace kestrel
