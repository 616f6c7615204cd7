#include "ui/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel::ui {
namespace {

// A terminal console that notes what row 6 showed at each flush.
class FlushWatchingConsole : public platform::RecordingConsole {
 public:
  void Flush() override { shownAtFlush.push_back(Row(6)); }
  std::vector<std::string> shownAtFlush;
};

TEST(StatusAside, IsOnTheScreenBeforeTheWorkItAnnouncesAndTheCursorGoesBack) {
  FlushWatchingConsole console;
  console.Terminal = true;
  console.GotoXY(1, 8);
  console.Write("ON @ 7:30 PM");
  ShowStatusAside(console, "Uploading events from the CP290");
  // Flushed with the note on row 6: a long upload that writes nothing shows it meanwhile.
  ASSERT_EQ(console.shownAtFlush.size(), 1u);
  EXPECT_EQ(console.shownAtFlush[0], "    Uploading events from the CP290");
  EXPECT_EQ(console.WhereX(), 13);
  EXPECT_EQ(console.WhereY(), 8);
  ShowStatusAside(console, "Loading Events into the CP290");
  ASSERT_EQ(console.shownAtFlush.size(), 2u);
  EXPECT_EQ(console.shownAtFlush[1], "    Loading Events into the CP290");
}

}  // namespace
}  // namespace kestrel::ui
