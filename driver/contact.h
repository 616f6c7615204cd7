// Getting in touch with the CP290, comparing its clock with the PC's, and giving it its
// base house code and the time.
#pragma once

#include <memory>

#include "cp290/clock_query.h"
#include "cp290/serial_link.h"
#include "driver/run.h"
#include "platform/serial.h"

namespace kestrel {

// Opens the port that run.Config.PortAddress selects (through kestreld when a hub serves it), checks that a CP290 answers and
// compares its clock with run.Compiler.Today, asking whether to go on when they differ. Returns the
// link (also stored in run.Link, so it must outlive the run's use of it). Ends the run with
// diagnostic 26 (exit 1) when the port has no device, exit 0 when the CP290 does not answer
// and exit 5 when the user will not override the CP290's clock. `out`, when given, gets the
// CP290's answer to the clock request (its base house byte among it).
std::unique_ptr<Cp290Link> ContactCP290(Run& run, platform::SerialPort& port,
                                         ClockReply* out = nullptr);

// The first half of ContactCP290: opens the port and reads the CP290's clock into `clock`,
// with the same ends when the port has no device or the CP290 does not answer; the clocks
// are not compared.
std::unique_ptr<Cp290Link> OpenCP290(Run& run, platform::SerialPort& port, ClockReply& clock);

// The house byte of the base house code that the setting names: house A when the setting
// holds no letter A..P.
std::uint8_t BaseHouseByte(const Settings& config);

// Sends the base house code of run.Config.HouseCode (BaseHouseByte). Nothing is sent with
// NoTransmit or without a link.
void SetBaseHouseCode(Run& run);

// Clears the status line; with run.SynchronizeTime it then waits for the next whole minute
// of the PC clock, showing the seconds there, so that the clock set next is to the second.
void SynchronizeClock(Run& run);

// Sets the CP290's clock from the PC clock as it reads now, to the minute. Nothing is sent
// with NoTransmit or without a link. Returns the PC time it set (or would have set).
platform::LocalTime SetCP290Clock(Run& run);

}  // namespace kestrel
