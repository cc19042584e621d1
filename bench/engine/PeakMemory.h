// The process's peak resident set, which the benchmarks report next to their speeds.
#pragma once

#include <fstream>
#include <string>

namespace tabshift::bench {

// The peak resident set in MB, from the kernel's process status (its high-water mark).
inline double PeakResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace tabshift::bench
