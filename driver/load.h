// The run modes that compile a schedule and load it: a full load, /A, /S, --update, and
// --check (the same compilation with the CP290 left alone); and the steps they share.
#pragma once

#include "driver/run.h"
#include "platform/files.h"

namespace kestrel {

// Each mode: its steps in order; returns the exit code.
int FullLoad(Run& run);
int AddToCP290(Run& run);
int CarryOutStatement(Run& run);
int UpdateCP290(Run& run);
int CheckSchedule(Run& run);

// Opens the schedule source named on the command line (in the home directory when the name
// has no directory part) into `reader` and sets run.SourceFileName, or ends the run with
// exit code 6.
void OpenSource(Run& run, platform::TextReader& reader);

// Reads the PC clock into today's record, with the sun times of the settings' place.
void ReadToday(Run& run);

// Starts the output file `name` into `file`, or ends the run with the file's failure.
void CreateOutput(platform::TextWriter& file, const std::string& name);

// The top of a check: the header at row 8; the row below it, where the listing starts.
int WriteCheckTop(Run& run);

}  // namespace kestrel
