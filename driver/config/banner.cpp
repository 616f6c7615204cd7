/*
 * Draws the heading that the configuration screen's layout builds on: three line ends from (1, 1)
 * leave row 4 free for its key help.
 */
#include "driver/config/banner.h"

#include <string>

#include "platform/text.h"
#include "platform/version.h"

namespace kestrel {

void ShowBanner(platform::Console& console) {
  console.ClearScreen();
  console.GotoXY(1, 1);
  console.WriteLine("Kestrel " + std::string(platform::KestrelVersion) + " " +
                    std::string(platform::SmallSquare) + " X10 Duzidoziru Control Program");
  console.WriteLine(std::string(14, ' ') + "Home control for the X10 CP290 on Linux");
  console.WriteLine();
}

}  // namespace kestrel
