// Small questions about paths that the programs of the project ask.
#ifndef DAZIZER_BASE_FILE_PATHS_H_
#define DAZIZER_BASE_FILE_PATHS_H_

#include <sys/stat.h>

#include <string>

// The directory part of `path` ("." when it has none).
std::string DirectoryOf(const std::string& path);

// The part after the last slash.
std::string BaseNameOf(const std::string& path);

// Both stats are of one file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Both paths name one existing file, under any names.
bool IsSameFile(const char* a, const char* b);

// The file is the null device, which keeps no bytes.
bool IsNullDevice(const struct stat& info);
// The same for an open descriptor, and for a path.
bool IsNullDeviceFd(int fd);
bool IsNullDevicePath(const char* path);

// Where temporary files go: TMPDIR when it is set and not empty, else /tmp.
std::string TemporaryDirectory();

#endif  // DAZIZER_BASE_FILE_PATHS_H_
