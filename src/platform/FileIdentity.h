// Whether two names reach one and the same file: through the same name, another spelling of its
// path, a hard link or a symbolic link. The file system's identity of a file (its device and
// inode) decides, not the text of the names.
#pragma once

#include <string>

namespace tabshift::platform {

// True when both names exist and reach the same file; false when either does not exist.
bool IsSameFile(const std::string& first, const std::string& second);

}  // namespace tabshift::platform
