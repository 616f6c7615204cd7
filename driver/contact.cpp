#include "driver/contact.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/lexer/diagnostics.h"
#include "cp290/clock_query.h"
#include "driver/compile_first.h"
#include "platform/pacer.h"
#include "platform/run_end.h"
#include "platform/text.h"
#include "ui/error_beep.h"
#include "ui/status_line.h"
#include "ui/yes_no.h"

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

// The line that says why a run stopped before loading anything, for a log: there the exit
// code alone (0 after no answer) does not tell. On a terminal the screen has said it.
std::string StopReason(const platform::Console& screen, const std::string& why) {
  return screen.IsTerminal() ? "" : "Stopped before loading anything: " + why;
}

}  // namespace

Device::Device(const std::string& device, bool noTransmit, std::unique_ptr<HubClient> hub) {
  if (hub != nullptr) {
    auto link = std::make_unique<HubLink>(std::move(hub));
    hub_ = link.get();
    link_ = std::move(link);
  } else {
    port_.Open(device);
    link_ = std::make_unique<SerialLink>(port_);
  }
  if (noTransmit) dryRun_.emplace(*link_);
}

std::unique_ptr<HubClient> HubForPort(const PortChoice& port) {
  return port.Named() ? HubFor(port.Device, "kestrel") : nullptr;
}

std::function<void(const std::string&)> WaitingNotice(platform::Console& screen) {
  return [&screen](const std::string& line) {
    if (!screen.IsTerminal()) return;
    if (screen.WhereX() != 1) screen.Write("\n");
    screen.WriteLine(line);
    screen.Flush();
  };
}

std::unique_ptr<Device> OpenCP290(platform::Console& screen, platform::Pacer& pacer,
                                  std::uint16_t portAddress, bool noTransmit, ClockReply& clock) {
  // A hub that serves the port carries the run, also while its device is gone: it says why.
  const PortChoice port = ChoosePort(portAddress);
  std::unique_ptr<HubClient> hub = HubForPort(port);
  if (hub == nullptr && !port.Ready()) {
    // The error's report is written; what to do about it follows as the run's last lines.
    ShowFinding(screen, Finding{0, Diagnostic::BadPort, "", 1, {}});
    throw RunEnd{Exit::ScheduleError, BadPortHelp(port)};
  }
  const std::string device = hub != nullptr ? hub->Device() : port.Device;
  if (hub != nullptr) hub->Acquire(WaitingNotice(screen));
  auto cp290 = std::make_unique<Device>(device, noTransmit, std::move(hub));
  const std::optional<ClockReply> reply = QueryClock(cp290->Link(), ContactAttempts);
  if (!reply) {
    screen.GotoXY(5, ui::LayoutRow(screen, 7));
    screen.WriteLine("The CP290 did not respond!");
    ui::ErrorBeep(pacer);
    throw RunEnd{Exit::NoResponse,
                 StopReason(screen, "the CP290 on " + device +
                                        " did not answer (is it connected and powered?)")};
  }
  clock = *reply;
  return cp290;
}

std::unique_ptr<Device> ContactCP290(platform::Console& screen, platform::Keyboard& keys,
                                     platform::Pacer& pacer, const Settings& config,
                                     const TodayRecord& today, bool noTransmit, ClockReply* clock) {
  ClockReply reply;
  auto cp290 = OpenCP290(screen, pacer, config.PortAddress, noTransmit, reply);
  if (clock != nullptr) *clock = reply;

  const int minute = reply.Minute;
  const int hour = reply.Hour;
  const int dayBits = reply.DayBits;
  if (reply.Status == 0 || config.OverRideTime) return cp290;

  const double cp290Time = hour + minute / 60.0;
  if (dayBits == today.WeekdayBit && std::fabs(cp290Time - today.Now) <= ClockTolerance) {
    return cp290;
  }

  const long pcMinutes = std::lround(today.Now * 60.0);
  if (screen.WhereX() != 1) screen.Write("\n");
  screen.WriteLine("Computer day & time: " + DayBitsName(today.WeekdayBit) + " " +
                   ClockText(static_cast<int>(pcMinutes / 60), static_cast<int>(pcMinutes % 60)));
  screen.WriteLine("     X10 day & time: " + DayBitsName(dayBits) + " " +
                   ClockText(hour, minute % 60));
  if (ui::AskYesNo(screen, keys, "Override X10?", &pacer)) return cp290;
  throw RunEnd{Exit::OverrideRefused,
               StopReason(screen,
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

void SetBaseHouseCode(Cp290Link& link, const Settings& config) {
  SendUntilAcknowledged(link, BaseHouseFrame(BaseHouseByte(config)), "the base house code");
}

void SynchronizeClock(platform::Console& screen, platform::Pacer& pacer, platform::Clock& pc,
                      bool synchronize) {
  ui::WriteStatusLine(screen, "");
  platform::LocalTime time = pc.Now();

  if (synchronize) {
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
      pacer.Delay(PollMs);
      time = pc.Now();
      if (time.Second == lastSecond) {
        ++stillPolls;
        continue;
      }
      stillPolls = 0;
      lastSecond = time.Second;
      screen.GotoXY(37, ui::LayoutRow(screen, 6));
      screen.Write(platform::TwoDigits(time.Hour) + ":" + platform::TwoDigits(time.Minute) + ":" +
                   platform::TwoDigits(time.Second));
      screen.Flush();
      pacer.Tone(150, 10);
    }
  }

  ui::WriteStatusLine(screen, "");
}

platform::LocalTime SetCP290Clock(Cp290Link& link, platform::Clock& pc,
                                  platform::Pacer* minuteTones) {
  const platform::LocalTime time = pc.Now();
  const Frame frame =
      ClockFrame(static_cast<std::uint8_t>(time.Minute), static_cast<std::uint8_t>(time.Hour),
                 DayBitOfWeekday(time.Weekday));
  SendUntilAcknowledged(link, frame, "the clock");
  if (minuteTones != nullptr) {
    for (int i = 0; i < 2; ++i) {
      minuteTones->Delay(100);
      minuteTones->Tone(300, 15);
    }
  }
  return time;
}

}  // namespace kestrel
