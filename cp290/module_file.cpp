/*
 * Writes and reads the fixed-layout records that give modules their names. A writer calls
 * BeginModuleFile, then WriteModuleRecord for each module, then FinishModuleFile, all sharing one
 * recordCount; WriteModuleFile does this for a whole list. The reader finds a module's place from
 * the record's bytes, not from its unit line.
 */
#include "cp290/module_file.h"

#include <cstdint>
#include <utility>

#include "platform/text.h"

namespace kestrel {

namespace {

constexpr int FileRecords = 256;

std::string Record(const std::string& description, const std::string& name,
                   const std::string& unitLine, std::uint8_t b1, std::uint8_t b2) {
  std::string record;
  record += description + "\r\n";
  record += name + "\r\n";
  record += unitLine + "\r\n";
  record += static_cast<char>(b1);
  record += static_cast<char>(b2);
  record += static_cast<char>(0xFF);
  return record;
}

void WriteEmptyRecord(platform::TextWriter& file, int& recordCount) {
  file.Write(Record("", "", "", 0, 0));
  ++recordCount;
}

// Counts UTF-8 sequences rather than bytes, so that a cut does not split a character.
std::string CutToCharacters(const std::string& text, int count) {
  std::size_t end = 0;
  for (int n = 0; n < count && end < text.size(); ++n)
    end += platform::Utf8SequenceLength(text, end);
  return text.substr(0, end);
}

}  // namespace

void BeginModuleFile(platform::TextWriter& file, int& recordCount) {
  recordCount = 0;
  WriteEmptyRecord(file, recordCount);
}

void WriteModuleRecord(platform::TextWriter& file, int& recordCount, const std::string& name,
                       const std::string& description, char letter, int unit) {
  const int index = ((letter - 'A') * 16 + unit - 1) & 0xFF;
  std::string unitLine(1, letter);
  const std::string number = std::to_string(unit);
  if (number.size() < 3) unitLine += std::string(3 - number.size(), ' ');
  unitLine += number;
  // The index is split over two bytes: B3 is 18, giving 72 and 16; P16 is 255, giving 252 and 28.
  // The added 16 keeps A1, index 0, apart from an empty record, whose first two bytes are 0.
  file.Write(Record(description, name, unitLine, static_cast<std::uint8_t>(4 * index % 256),
                    static_cast<std::uint8_t>(16 + 4 * (index / 64))));
  ++recordCount;
}

void WriteModuleFile(platform::TextWriter& file, const std::vector<ModuleRecord>& modules) {
  int recordCount = 0;
  BeginModuleFile(file, recordCount);
  for (const ModuleRecord& module : modules) {
    WriteModuleRecord(file, recordCount, module.Name, module.Description, module.Letter,
                      module.Unit);
  }
  FinishModuleFile(file, recordCount);
}

void FinishModuleFile(platform::TextWriter& file, int& recordCount) {
  // Writes before it tests the count, so a header and 255 modules still get an empty record and
  // end at 257.
  do {
    WriteEmptyRecord(file, recordCount);
  } while (recordCount < FileRecords);
}

void ReadModuleFile(platform::TextReader& file, std::array<std::string, 256>& names) {
  bool first = true;
  while (!file.AtEnd()) {
    std::string description, name, unitLine;
    unsigned char b1 = 0, b2 = 0, b3 = 0;
    // A record cut off by the end of the file is ignored, and reading ends there.
    if (!file.ReadLine(description) || !file.ReadLine(name) || !file.ReadLine(unitLine)) return;
    if (std::exchange(first, false)) platform::DropByteOrderMark(description);
    if (!file.ReadByte(b1) || !file.ReadByte(b2) || !file.ReadByte(b3)) return;
    if (b1 == 0x00 && b2 == 0x00 && b3 == 0xFF) continue;
    // Undoes the split made in WriteModuleRecord: 252 and 28 give 3 * 64 + 63 = 255.
    const int index = ((b2 - 16) / 4) * 64 + b1 / 4;
    if (index < 0 || index > 255) continue;
    // A later record for the same index replaces the earlier one. The 80 characters include the
    // name and the colon.
    names[index] =
        CutToCharacters(CutToCharacters(name, 255) + ":" + CutToCharacters(description, 255), 80);
  }
}

void ReadModuleFileAt(const std::string& path, std::array<std::string, 256>& names) {
  platform::TextReader file;
  if (platform::FileExists(path) && platform::RegularFile(path) && file.Open(path)) {
    ReadModuleFile(file, names);
  }
}

}  // namespace kestrel
