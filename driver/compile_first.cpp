/*
 * Compiles a schedule to its end before any frame goes out, then shows the result and sends the
 * frames. Each CompileFirst picks where the events come from (a live upload, an earlier one, or
 * the table as it stands) and hands that choice as a callback to CompileReading, which installs it
 * in the Compilation for one Compile call. ShowCompilation throws RunEnd for a schedule that did
 * not compile, so it belongs before ReplayFrames, which sends whatever frames it is given.
 */
#include "driver/compile_first.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "cp290/upload.h"
#include "platform/run_end.h"
#include "ui/status_line.h"

namespace kestrel {

namespace {

int FirstFreeSlot(const EventTable& table) {
  // Scans upward, so the lowest free slot wins: with 0 and 2 taken it returns 1, and with none
  // free -1.
  for (int slot = 0; slot < static_cast<int>(table.Slots.size()); ++slot) {
    if (SlotFree(table, slot)) return slot;
  }
  return -1;
}

// Compiles with `read` as the compilation's ReadEvents, the caller's own put back after.
CompiledSchedule CompileReading(Compilation& comp, const CompileInput& input,
                                std::function<std::optional<int>(EventTable&)> read) {
  auto before = std::move(comp.ReadEvents);
  comp.ReadEvents = std::move(read);
  try {
    CompiledSchedule compiled = Compile(comp, input);
    comp.ReadEvents = std::move(before);
    return compiled;
  } catch (...) {
    // A failed upload throws RunEnd out through Compile, so the caller's reader must go back here
    // too; otherwise `comp` would keep a lambda whose captured references may be gone.
    comp.ReadEvents = std::move(before);
    throw;
  }
}

// The CP290's events read into `table`, the status line saying so while the upload runs.
std::optional<int> ReadEventsShown(platform::Console& screen, Cp290Link& device,
                                   EventTable& table) {
  ui::ShowStatusAside(screen, "Uploading events from the CP290");
  const std::optional<int> firstFree = ReadCP290Events(device, table);
  ui::ShowStatusAside(screen, "");
  return firstFree;
}

}  // namespace

CompiledSchedule CompileFirst(Compilation& comp, const CompileInput& input, Cp290Link* device,
                              platform::Console* screen) {
  if (device != nullptr) {
    return CompileReading(comp, input, [device, screen](EventTable& table) -> std::optional<int> {
      return screen != nullptr ? ReadEventsShown(*screen, *device, table)
                               : ReadCP290Events(*device, table);
    });
  }
  // A cleared CP290 holds what the compilation has loaded into it so far: the table itself.
  return CompileReading(
      comp, input, [](EventTable& table) -> std::optional<int> { return FirstFreeSlot(table); });
}

CompiledSchedule CompileFirst(Compilation& comp, const CompileInput& input,
                              const EventTable& uploaded) {
  return CompileReading(comp, input, [&uploaded](EventTable& table) -> std::optional<int> {
    table.Slots = uploaded.Slots;
    return FirstFreeSlot(table);
  });
}

EventTable UploadBeforeCompiling(platform::Console& console, Cp290Link& device) {
  EventTable events;
  ClearEvents(events);
  // The first free slot is dropped here; CompileFirst finds it again from the uploaded table.
  ReadEventsShown(console, device, events);
  return events;
}

void ShowFinding(platform::Console& screen, const Finding& finding) {
  if (!finding.Code) {
    // A last message: below everything on the screen, where the clock setting left the
    // cursor on the status line, and so also in redirected output.
    screen.MoveBelowOutput();
  } else if (screen.WhereX() != 1) {
    // Ends a line left unfinished, such as a row of progress dots, so the report starts in column
    // 1.
    screen.WriteLine();
  }
  for (const std::string& line : ReportLines(finding)) screen.WriteLine(line);
}

void ShowCompilation(platform::Console& screen, ListingTo listing, const CompiledSchedule& compiled,
                     int startRow) {
  if (compiled.Started && startRow > 0) screen.GotoXY(1, startRow);
  screen.Write(ScreenText(compiled, listing, screen.WhereX() == 1));
  for (const Finding& finding : compiled.Findings) {
    if (!finding.Code) ShowFinding(screen, finding);
  }
  // The message is empty because the reports are already on the screen.
  if (!compiled.Compiled()) throw RunEnd{compiled.End, ""};
}

std::string LoadProgressText(int index, int total, double elapsedSeconds) {
  std::string text = "Loading event " + std::to_string(index + 1) + " of " + std::to_string(total);
  if (index > 0 && elapsedSeconds > 0) {
    // The average time per acknowledged frame times the frames left, counting the one about to go:
    // index 2 of 5 after 3 s gives 1.5 * 3 = 4.5, rounded up to "0:05 left". Index 0 has no pace
    // yet and would divide by zero.
    const double left = elapsedSeconds / index * (total - index);
    const long seconds = std::lround(std::ceil(left));
    char clock[32];
    std::snprintf(clock, sizeof clock, ", %ld:%02ld left", seconds / 60, seconds % 60);
    text += clock;
  }
  return text;
}

void ReplayFrames(platform::Console& console, Cp290Link& link, const std::vector<Frame>& frames,
                  int* acknowledged) {
  const auto start = std::chrono::steady_clock::now();
  const int total = static_cast<int>(frames.size());
  for (int i = 0; i < total; ++i) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ui::ShowStatusAside(console, LoadProgressText(i, total, elapsed.count()));
    console.Flush();
    const Frame& frame = frames[static_cast<std::size_t>(i)];
    SendUntilAcknowledged(link, frame, FrameName(frame));
    // Reached only once the frame is acknowledged; a RunEnd from the send leaves the failed frame
    // uncounted.
    if (acknowledged != nullptr) ++*acknowledged;
  }
  if (total > 0) ui::ShowStatusAside(console, "");
}

}  // namespace kestrel
