#pragma once
// Whole-file reads and crash-safe whole-file replacement.
#include <string>

namespace granolux::fileio {

enum class ReadResult { Read, Missing, Failed };

// The whole file; error holds errno when it fails.
ReadResult readWholeFile(const std::string& path, std::string& bytes, int& error);

// Writes a new file beside path, flushes it to disk, renames it over path and flushes the
// folder, so that a kill or a power cut at any moment leaves the old file or the new one,
// whole. A symbolic link is followed: its target is replaced. The file keeps its permissions.
// False (with errno) when a step fails; path is then untouched.
bool replaceFile(const std::string& path, const std::string& bytes, int& error);

// Removes the new files that writers killed before their rename left beside path.
void removeLeftovers(const std::string& path);

// The file (when it exists) and its folder may be written by this process.
bool mayWrite(const std::string& path);

// Creates the folder of path, and its parents, when missing.
bool ensureFolder(const std::string& path);

} // namespace granolux::fileio
