// kestrel's main sequence.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

inline constexpr const char* KestrelUsage =
    "usage: kestrel [options] [words...]\n"
    "Compiles a schedule (X10.PGM by default) against today's date, the sun times and the\n"
    "words given, and loads its events into the X10 CP290.\n"
    "\n"
    "  -u, --update  read the CP290's events back and load only those that differ,\n"
    "             with no base house code (a full load when the CP290's differs)\n"
    "  /A name    add the schedule in name to the events already in the CP290\n"
    "  /F name    compile the schedule in name (default extension .PGM)\n"
    "  /C         show the configuration screen\n"
    "  /E[:file]  list what is compiled (to the screen, or to file)\n"
    "  /M[:file]  print the module map at the end (to the screen, or to file)\n"
    "  /R         after the schedule, send each module its latest scheduled command\n"
    "  /T         send nothing that changes the CP290 (the CP290 is still contacted)\n"
    "  /S words   carry out one statement now, e.g. /S A1 ON (the rest of the line)\n"
    "  --check    compile as a full load with the listing, without the CP290; write no file\n"
    "  --at \"YYYY-MM-DD HH:MM\"  with --check, --sun-table or --chart: as of that\n"
    "             time (a date alone is the start of that day)\n"
    "  --check --days N  compile for each of N days (1..400) at the same time; list\n"
    "             the days whose events differ from the day before's load (security\n"
    "             minutes are not compared)\n"
    "  --sun-table [--days N]  sunrise, sunset, day length a day (7 days by default)\n"
    "  --chart [--days N] [--svg FILE] [--html FILE]  draw what each module does\n"
    "             over N days (1..31, 7 by default), loaded each day at the same time\n"
    "  --status   show the CP290's clock, base house, events and their next runs\n"
    "  --set-clock  set the CP290's clock only\n"
    "  --erase [--yes]  empty the CP290 (asks first; unattended it needs --yes)\n"
    "  --send MODULE COMMAND  one direct command, e.g. --send A1 ON, --send PORCH DIM\n"
    "             40%, through kestreld without the contact (COMMAND: ON, OFF, DIM p%,\n"
    "             BRIGHT p%; MODULE: a name of X10.DAT or an address A1..P16)\n"
    "  --log [--since DATE]  what the house did, from kestreld's event log\n"
    "  --help (also /?, /H, -h), --version (also /V, -v): print and touch nothing\n"
    "Each option may be written with \"-\" for \"/\" (-E, -F name). Other words are the\n"
    "command words that the schedule's IF conditions test.\n"
    "Exit codes: 0 done, 1 schedule error, bad port or options that do not go\n"
    "together, 5 clock override refused, 6 no source, 7 module file not created, 8 empty\n"
    "source, 9 CP290 never acknowledged a command, 10 end of keyboard input, 11 upload\n"
    "error, 12 serial port busy, 13 CP290 did not respond, 14 the system's zone is not\n"
    "the house's (set HouseZone), 2/3/5/100/101 file errors, 128+n stopped by signal n.\n";

// The whole run, from the banner to the exit code; `words` are the arguments.
int KestrelMain(const std::vector<std::string>& words);

}  // namespace kestrel
