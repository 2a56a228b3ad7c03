#pragma once
// The commands of granolux-logtable, callable from tests: each writes to the given streams and
// returns the process exit status.
#include <cstdio>
#include <string>

namespace granolux::logtable {

// An empty log table at path; never replaces an existing file.
int Create(const std::string& path, std::FILE* out, std::FILE* err);
// Reads the whole file: its structure, record count, every deletion flag and stored value.
// 0 when sound, 1 when damaged or unreadable.
int Check(const std::string& path, std::FILE* out, std::FILE* err);
// The live records as CSV (header row, dates as yyyy-mm-dd), one block of records at a time.
int Export(const std::string& path, std::FILE* out, std::FILE* err);

int Main(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace granolux::logtable
