// Deterministic test contents: text-like bytes that compress well, noise that does not, and
// bytes that a context model predicts worst of all.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace tabshift::testing {

inline std::vector<uint8_t> CompressibleBytes(size_t size, uint32_t seed = 1) {
  static const char* const kWords[] = {"record ", "index ", "blob ", "page ", "table ",
                                       "field ",  "key ",   "0042 ", "ZZ\n",  "value "};
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes;
  bytes.reserve(size + 8);
  while (bytes.size() < size) {
    for (const char* c = kWords[random() % 10]; *c != 0; ++c) bytes.push_back(uint8_t(*c));
  }
  bytes.resize(size);
  return bytes;
}

inline std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed = 2) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Bytes the model predicts worst: each is the rarest byte so far among those that have never
// followed the previous byte, so every context escapes and nothing repeats. A few thousand
// of them code to more than the PPM output buffer allows.
inline std::vector<uint8_t> NovelBytes(size_t size) {
  std::mt19937 random(7);
  std::vector<std::array<bool, 256>> followed(256);
  std::array<int, 256> count{};
  std::vector<uint8_t> bytes;
  int previous = 0;
  while (bytes.size() < size) {
    int best = -1;
    const int start = static_cast<int>(random() % 256);
    for (int j = 0; j < 256; ++j) {
      const int candidate = (start + j) % 256;
      if (followed[previous][candidate]) continue;
      if (best < 0 || count[candidate] < count[best]) best = candidate;
    }
    if (best < 0) best = start;
    followed[previous][best] = true;
    ++count[best];
    bytes.push_back(static_cast<uint8_t>(best));
    previous = best;
  }
  return bytes;
}

}  // namespace tabshift::testing
