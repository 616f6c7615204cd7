// The module file X10.DAT: records of three CR LF lines and three bytes.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kestrel {

// One module of a schedule as X10.DAT records it.
struct ModuleRecord {
  std::string Name;
  std::string Description;
  char Letter = 'A';
  int Unit = 1;
  bool operator==(const ModuleRecord&) const = default;
};

// The whole file: the header record, a record for each module, then empty records up to
// 256 in all.
void WriteModuleFile(platform::TextWriter& file, const std::vector<ModuleRecord>& modules);

// The header record; sets recordCount to 1.
void BeginModuleFile(platform::TextWriter& file, int& recordCount);
void WriteModuleRecord(platform::TextWriter& file, int& recordCount, const std::string& name,
                       const std::string& description, char letter, int unit);
// Empty records: at least one, and up to 256 records in all.
void FinishModuleFile(platform::TextWriter& file, int& recordCount);

// Fills entries of `names` from the file's records; entries no record names are unchanged.
void ReadModuleFile(platform::TextReader& file, std::array<std::string, 256>& names);
// The same from the file at `path`, when it is a regular file that can be read; otherwise
// `names` stays as it is.
void ReadModuleFileAt(const std::string& path, std::array<std::string, 256>& names);

}  // namespace kestrel
