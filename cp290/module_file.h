// The module file X10.DAT: records of three CR LF lines and three bytes.
#pragma once

#include <array>
#include <string>

#include "platform/files.h"

namespace kestrel {

// The header record; sets recordCount to 1.
void BeginModuleFile(platform::TextWriter& file, int& recordCount);
void WriteModuleRecord(platform::TextWriter& file, int& recordCount, const std::string& name,
                       const std::string& description, char letter, int unit);
// Empty records: at least one, and up to 256 records in all.
void FinishModuleFile(platform::TextWriter& file, int& recordCount);

// Fills entries of `names` from the file's records; entries no record names are unchanged.
void ReadModuleFile(platform::TextReader& file, std::array<std::string, 256>& names);

}  // namespace kestrel
