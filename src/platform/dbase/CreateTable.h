#pragma once
// Making a new, empty dBase III table: written beside its final name, synced, then linked in
// place, so the name shows either no file or a whole table, and an existing file is never
// replaced.
#include <string>
#include <vector>

namespace granolux::dbf {

struct FieldSpec {
    std::string name; // at most 10 characters
    char type = 'C';  // C, N, F, D or L
    int width = 1;
    int decimals = 0;
};

// Raises EDatabaseError naming the file when it exists already or cannot be written.
void CreateTable(const std::string& path, const std::vector<FieldSpec>& fields);

// The weight log: its field names as stored, and its structure ("Date" D, "Time" C 8,
// "Silo" N 1, "weight" C 7). Everything that reads or writes the log takes them from here.
inline constexpr const char* LogDateField = "Date";
inline constexpr const char* LogTimeField = "Time";
inline constexpr const char* LogSiloField = "Silo";
inline constexpr const char* LogWeightField = "weight";
std::vector<FieldSpec> LogTableFields();

} // namespace granolux::dbf
