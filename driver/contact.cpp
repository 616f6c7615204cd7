#include "driver/contact.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/lexer/diagnostics.h"
#include "cp290/clock_query.h"
#include "cp290/hub_link.h"
#include "platform/paths.h"
#include "platform/run_end.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "ui/error_beep.h"
#include "ui/status_line.h"

namespace kestrel {

namespace {

constexpr int ContactAttempts = 6;
constexpr double ClockTolerance = 0.08;  // hours

// "14:07" with the hour right-aligned in 2 characters and the minute in 2 digits.
std::string ClockText(int hour, int minute) {
  char text[16];
  std::snprintf(text, sizeof text, "%2d:%02d", hour, minute);
  return text;
}

// The lines after "Bad Comm port address": the device that was looked for and why it is not
// there, and how to choose another.
std::string BadPortHelp(std::uint16_t portAddress) {
  const int index = PortIndex(portAddress);
  if (index < 0) {
    return "The port address " + platform::FourHexDigits(portAddress) +
           " is not one of COM1..COM4 (nor 03F8, 02F8, 03E8, 02E8)\n"
           "Choose the CP290's port with kestrel /C";
  }
  const std::string number = std::to_string(index + 1);
  const std::string device = platform::ComDevice(index);
  return "COM" + number + " is " + device + ": " + platform::DeviceProblem(device) +
         "\nSet KESTREL_COM" + number +
         " to the CP290's device, or choose another port with kestrel /C";
}

// The line that says why a run stopped before loading anything, for a log: there the exit
// code alone (0 after no answer) does not tell. On a terminal the screen has said it.
std::string StopReason(const platform::Console& screen, const std::string& why) {
  return screen.IsTerminal() ? "" : "Stopped before loading anything: " + why;
}

}  // namespace

std::unique_ptr<Cp290Link> OpenCP290(Run& run, platform::SerialPort& port, ClockReply& clock) {
  // A hub that serves the port carries the run, also while its device is gone: it says why.
  const int index = PortIndex(run.Config.PortAddress);
  std::unique_ptr<HubClient> hub = index < 0 ? nullptr : HubFor(platform::ComDevice(index), "kestrel");
  const std::optional<std::string> device =
      hub != nullptr ? std::optional<std::string>(hub->Device()) : PortDevice(run.Config.PortAddress);
  if (!device) {
    try {
      Diagnose(run.Screen, run.Compiler.Tok, Diagnostic::BadPort);
    } catch (const RunEnd& end) {
      // The error's report is written; what to do about it follows as the run's last lines.
      throw RunEnd{end.exitCode, BadPortHelp(run.Config.PortAddress)};
    }
  }
  std::unique_ptr<Cp290Link> link;
  if (hub != nullptr) {
    platform::Console& screen = run.Screen;
    hub->Acquire([&screen](const std::string& line) {
      if (!screen.IsTerminal()) return;
      screen.WriteLine(line);
      screen.Flush();
    });
    link = std::make_unique<HubLink>(std::move(hub));
  } else {
    port.Open(*device);
    link = std::make_unique<SerialLink>(port);
  }
  run.Link = link.get();

  const std::optional<ClockReply> reply = QueryClock(*link, ContactAttempts);
  if (!reply) {
    run.Screen.GotoXY(5, 7);
    run.Screen.WriteLine("The CP290 did not respond!");
    ui::ErrorBeep(run.Speaker);
    throw RunEnd{0, StopReason(run.Screen, "the CP290 on " + *device +
                                               " did not answer (is it connected and powered?)")};
  }
  clock = *reply;
  return link;
}

std::unique_ptr<Cp290Link> ContactCP290(Run& run, platform::SerialPort& port, ClockReply* out) {
  ClockReply reply;
  auto link = OpenCP290(run, port, reply);
  if (out != nullptr) *out = reply;
  const ClockReply* clock = &reply;

  const int minute = clock->Minute;
  const int hour = clock->Hour;
  const int dayBits = clock->DayBits;
  if (clock->Status == 0 || run.Config.OverRideTime) return link;

  const double cp290Time = hour + minute / 60.0;
  if (dayBits == run.Compiler.Today.WeekdayBit &&
      std::fabs(cp290Time - run.Compiler.Today.Now) <= ClockTolerance) {
    return link;
  }

  const long pcMinutes = std::lround(run.Compiler.Today.Now * 60.0);
  if (run.Screen.WhereX() != 1) run.Screen.Write("\n");
  run.Screen.WriteLine(
      "Computer day & time: " + DayBitsName(run.Compiler.Today.WeekdayBit) + " " +
      ClockText(static_cast<int>(pcMinutes / 60), static_cast<int>(pcMinutes % 60)));
  run.Screen.WriteLine("     X10 day & time: " + DayBitsName(dayBits) + " " +
                       ClockText(hour, minute % 60));
  run.Screen.Write("Override X10? (y/n) ");
  ui::ErrorBeep(run.Speaker);
  const platform::Key key = run.Keys.ReadKey();
  // Only a printable key is echoed; end of input and editing keys leave the answer blank.
  if (key.kind == platform::Key::Kind::Char && key.code >= 32 && key.code != 127 &&
      key.code < 256) {
    run.Screen.Write(std::string(1, static_cast<char>(key.code)));
  }
  run.Screen.Write("\n");
  if (key.IsChar('y') || key.IsChar('Y')) return link;
  throw RunEnd{5, StopReason(run.Screen,
                             "the CP290's clock differs from the computer's and the override was "
                             "not confirmed with \"y\"\nTo set it without asking, answer N to "
                             "\"Confirm time override\" on kestrel /C")};
}

std::uint8_t BaseHouseByte(const Settings& config) {
  int index = config.HouseCode - 'A';
  if (config.HouseCode >= 'a' && config.HouseCode <= 'p') index = config.HouseCode - 'a';
  // A setting that holds no house letter (a failed read leaves 0) falls back to house A,
  // the default house, rather than indexing outside the table.
  if (index < 0 || index > 15) index = 0;
  return HouseCodeTable[static_cast<std::size_t>(index)];
}

void SetBaseHouseCode(Run& run) {
  if (run.Compiler.Options.NoTransmit || run.Link == nullptr) return;
  SendUntilAcknowledged(*run.Link, BaseHouseFrame(BaseHouseByte(run.Config)),
                        "the base house code");
}

void SynchronizeClock(Run& run) {
  platform::Console& screen = run.Screen;
  ui::WriteStatusLine(screen, "");
  platform::LocalTime time = run.PcClock.Now();

  if (run.SynchronizeTime) {
    // The countdown is a status line: on the screen, not in redirected output.
    platform::TransientOutput transient(screen);
    screen.Write("Synchronizing the CP290 clock");
    screen.Flush();
    // Polls the PC clock until the next whole minute begins. A clock that stands still
    // (a frozen test clock, say) is given up on after about two seconds without a change.
    constexpr double PollMs = 10.0;
    const long stillLimit = std::lround(2000.0 / (PollMs * platform::DelayScale())) + 1;
    int lastSecond = time.Second;
    long stillPolls = 0;
    while (time.Second != 0 && stillPolls < stillLimit) {
      run.Speaker.Delay(PollMs);
      time = run.PcClock.Now();
      if (time.Second == lastSecond) {
        ++stillPolls;
        continue;
      }
      stillPolls = 0;
      lastSecond = time.Second;
      screen.GotoXY(37, 6);
      screen.Write(platform::TwoDigits(time.Hour) + ":" + platform::TwoDigits(time.Minute) + ":" +
                   platform::TwoDigits(time.Second));
      screen.Flush();
      run.Speaker.Tone(150, 10);
    }
    for (int i = 0; i < 2; ++i) {
      run.Speaker.Delay(100);
      run.Speaker.Tone(300, 15);
    }
  }

  ui::WriteStatusLine(screen, "");
}

platform::LocalTime SetCP290Clock(Run& run) {
  const platform::LocalTime time = run.PcClock.Now();
  if (run.Compiler.Options.NoTransmit || run.Link == nullptr) return time;
  const Frame frame =
      ClockFrame(static_cast<std::uint8_t>(time.Minute), static_cast<std::uint8_t>(time.Hour),
                 DayBitOfWeekday(time.Weekday));
  SendUntilAcknowledged(*run.Link, frame, "the clock");
  return time;
}

}  // namespace kestrel
