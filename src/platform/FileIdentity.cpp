/*
 * Compares the device and inode numbers that stat reports; stat follows symbolic links, so a link
 * matches its target.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace tabshift::platform {

bool IsSameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  if (stat(first.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace tabshift::platform
