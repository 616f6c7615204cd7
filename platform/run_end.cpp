/*
 * Holds the exit codes as data, one row per name in Exit, and hands them out read-only so that
 * their names and meanings can be listed or checked against other texts.
 */
#include "platform/run_end.h"

namespace kestrel {

namespace {

// Rows run in ascending order of code. A code may appear more than once, as 1 does for
// ScheduleError, BadOptions and Failed, so only the name identifies a row. Nothing ties the table
// to the enum at compile time: a new Exit value needs its row added here. The Signal row gives the
// base alone; a run stopped by SIGPIPE (13) exits with 128 + 13 = 141.
constexpr ExitCodeRow ExitCodes[] = {
    {Exit::Done, "Done", "done"},
    {Exit::ScheduleError, "ScheduleError",
     "an error in the schedule, a bad port, options that do not go together, or a delay "
     "scale out of range"},
    {Exit::BadOptions, "BadOptions",
     "a command line that cannot run: an unknown or malformed option, options that do not go "
     "together"},
    {Exit::Failed, "Failed", "any other error that ends a run, with the line that says why"},
    {Exit::FileNotFound, "FileNotFound", "a file operation failed: file not found"},
    {Exit::UsageError, "UsageError", "a command line that cp290sim or kestreld cannot use"},
    {Exit::PathNotFound, "PathNotFound", "a file operation failed: path not found"},
    {Exit::AccessDenied, "AccessDenied", "a file operation failed: access denied"},
    {Exit::OverrideRefused, "OverrideRefused",
     "the CP290's clock differs and the override was refused"},
    {Exit::NoSource, "NoSource", "the schedule was not found"},
    {Exit::ModuleFileNotCreated, "ModuleFileNotCreated", "the module file could not be opened"},
    {Exit::EmptySource, "EmptySource", "the schedule holds nothing to compile"},
    {Exit::NotAcknowledged, "NotAcknowledged", "the CP290 never acknowledged a command"},
    {Exit::EndOfInput, "EndOfInput", "keyboard input ended where a key was needed"},
    {Exit::UploadFailed, "UploadFailed", "the upload was cut off or failed its checksum"},
    {Exit::SerialPortBusy, "SerialPortBusy", "the serial port is held by another run"},
    {Exit::NoResponse, "NoResponse", "the CP290 did not respond: nothing was loaded"},
    {Exit::ZoneDisagrees, "ZoneDisagrees",
     "the system's zone disagrees with TimeZone or DaylightSavingsTime and HouseZone is not "
     "set: nothing was sent"},
    {Exit::ReadFailed, "ReadFailed", "a file operation failed: any other read"},
    {Exit::WriteFailed, "WriteFailed",
     "a file operation failed: any other write, create, rename, delete or close"},
    {Exit::Signal, "Signal", "128 + n: stopped by signal n"},
};

}  // namespace

// The span views the constant array without copying it, so it stays valid for the whole run.
std::span<const ExitCodeRow> ExitCodeTable() {
  return ExitCodes;
}

}  // namespace kestrel
