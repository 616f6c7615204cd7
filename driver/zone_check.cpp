/*
 * Compares the settings' zone and daylight saving with the zone the run's clock is in, and picks
 * how hard to react. With a house zone a mismatch only warns about the sun times; without one, a
 * run that would set the CP290's clock ends by RunEnd and the others get a warning. Today's date
 * must already be in the run's compiler state.
 */
#include "driver/zone_check.h"

#include "calendar/daylight_saving.h"
#include "platform/run_end.h"

namespace kestrel {

bool SetsTheCP290Clock(Mode kind) {
  return kind == Mode::FullLoad || kind == Mode::Add || kind == Mode::Update ||
         kind == Mode::SetClock;
}

void CheckTheZone(Run& run, const std::string& houseZone) {
  const TodayRecord& today = run.Compiler.Today;
  const std::string label =
      houseZone.empty() ? "the system's zone " + SystemZoneName() : "HouseZone " + houseZone;
  const std::optional<std::string> problem =
      ZoneDisagreement(run.Config.TimeZone, run.Config.DaylightSavingsTime, today.Year, today.Month,
                       today.Day, label);
  if (!problem) return;
  if (!houseZone.empty()) {
    // The clock is the house's: only the sun times can be off.
    run.Screen.WriteLine(*problem +
                         "\n  The sun times follow TimeZone and DaylightSavingsTime: make them "
                         "the zone's");
    // Returning here lets clock-setting runs go on, since the check below would stop them.
    return;
  }
  if (SetsTheCP290Clock(run.Options.Kind)) {
    // The CP290 would keep the system's clock time, and the events the house's.
    throw RunEnd{
        Exit::ZoneDisagrees,
        *problem +
            ": nothing was sent\n"
            "  Fix: add HouseZone = <the house's zone> (as America/Chicago) to Kestrel.INI\n"
            "  or set the system's zone: sudo timedatectl set-timezone <the house's zone>"};
  }
  run.Screen.WriteLine(*problem +
                       "\n  The CP290 runs on this clock: set HouseZone in Kestrel.INI, or the "
                       "system's zone, to the house's zone");
}

}  // namespace kestrel
