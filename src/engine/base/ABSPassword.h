// The password of an encrypted database and the id of its cipher.
#pragma once

#include <cstdint>
#include <string>

namespace tabshift {

struct TABSPassword {
  std::string Password;
  uint8_t CipherId = 0;

  bool operator==(const TABSPassword&) const = default;
};

}  // namespace tabshift
