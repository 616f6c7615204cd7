// The chart as text: one block per day, one row per module, one column per 15, 30 or 60
// minutes, and under each block the day's events.
#pragma once

#include <string>
#include <vector>

#include "chart/model.h"

namespace kestrel {

// What a column of a module's row shows.
enum class ChartCell : std::uint8_t { Unknown, Off, Dim, On, Window };

// The cell for `minutes` minutes from `start` (minutes from the chart's first midnight):
// the state the row holds for most of them; a tie goes to on, then dim, a window, off.
ChartCell CellOf(const ChartRow& row, int start, int minutes);

struct ChartTextStyle {
  int Columns = 0;       // the terminal's width; 0 when the text goes to a file or a pipe
  bool Unicode = false;  // blocks and arrows; otherwise plain ASCII
};

// The minutes of a column: 15 when the widest row fits in `columns` (or there is no width),
// else 30 or 60.
int MinutesPerColumn(const Chart& chart, int columns);

// The whole chart, line by line, below `title`.
std::vector<std::string> ChartTextLines(const Chart& chart, const std::string& title,
                                        const ChartTextStyle& style);

// The characters of each cell in the ASCII form (" ", ".", "+", "#", "~").
char CellCharacter(ChartCell cell);

}  // namespace kestrel
