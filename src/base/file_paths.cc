/*
 * Splits paths as text at the last slash, and compares files through stat, which follows symbolic
 * links. A failed stat makes the answer false.
 */
#include "base/file_paths.h"

#include <cstdlib>

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  // For "/a" the slash is at 0 and substr would give an empty string, so the root is returned;
  // "x/y/a" gives "x/y".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSameFile(const char* a, const char* b) {
  struct stat first, second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 &&
         SameFile(first, second);
}

bool IsNullDevice(const struct stat& info) {
  struct stat null_device;
  // st_rdev identifies the device behind the node, so a null device under another path matches
  // too.
  return S_ISCHR(info.st_mode) && stat("/dev/null", &null_device) == 0 &&
         info.st_rdev == null_device.st_rdev;
}

bool IsNullDeviceFd(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && IsNullDevice(info);
}

bool IsNullDevicePath(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && IsNullDevice(info);
}

std::string TemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
}
