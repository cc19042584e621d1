// Helpers shared by the disk database tests: databases in a temporary directory, pages stamped
// with a recognisable pattern, and the raw header of a file read without the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/ABSExcept.h"
#include "engine/disk/ABSDiskPageManager.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {

inline constexpr int32_t kSession = 1;
// Where the pages start in a file created by the engine.
inline constexpr int64_t kFirstPageOffset = 380;

// The native error of the engine exception `body` raises; 0 when it raises none. Any other
// exception fails the test.
inline int32_t NativeErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EABSException& error) {
    return error.NativeError();
  }
  return 0;
}

inline std::unique_ptr<TABSDiskPageManager> OpenDatabase(
    const std::string& path, const std::string& password = "", TABSDiskOpenResult* result = nullptr,
    TABSDiskOpenOptions options = {},
    platform::FileSystemEnv& env = platform::FileSystemEnv::Default()) {
  return TABSDiskPageManager::Open(path, TABSPassword{password, 0}, options, result, env);
}

// Fills the data area with a pattern derived from `seed`, starting with `marker`.
inline void FillPage(TABSPage& page, uint32_t seed, const std::string& marker = "") {
  uint8_t* data = page.Data();
  const size_t size = page.Manager().PageDataSize();
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<uint8_t>((seed * 2654435761u + i * 7) >> 3);
  std::memcpy(data, marker.data(), std::min(marker.size(), size));
  std::memcpy(data + marker.size(), &seed, sizeof seed);
}

// The seed a page was filled with, or -1 when its pattern does not match.
inline int64_t SeedOf(const TABSPage& page, const std::string& marker = "") {
  uint32_t seed = 0;
  std::memcpy(&seed, page.Data() + marker.size(), sizeof seed);
  const size_t size = page.Manager().PageDataSize();
  for (size_t i = marker.size() + sizeof seed; i < size; ++i) {
    if (page.Data()[i] != static_cast<uint8_t>((seed * 2654435761u + i * 7) >> 3)) return -1;
  }
  return seed;
}

// Adds a page of type TableRecord filled from `seed` and commits nothing.
inline int32_t AddFilledPage(TABSDiskPageManager& pages, uint32_t seed,
                             const std::string& marker = "") {
  TABSPage* page = pages.AddPage(kSession, page_type::kTableRecord);
  FillPage(*page, seed, marker);
  const int32_t page_no = page->PageNo();
  pages.ReleasePage(page);
  return page_no;
}

inline void RewritePage(TABSDiskPageManager& pages, int32_t page_no, uint32_t seed) {
  TABSPage* page = pages.GetPage(kSession, page_no, true, page_type::kTableRecord);
  FillPage(*page, seed);
  page->SetDirty(true);
  pages.ReleasePage(page);
}

inline int64_t ReadSeed(TABSDiskPageManager& pages, int32_t page_no) {
  TABSPage* page = pages.GetPage(kSession, page_no, true, page_header::kAnyPageType);
  const int64_t seed = SeedOf(*page);
  pages.ReleasePage(page);
  return seed;
}

// The header as stored, read straight from the file.
inline TABSFileHeader RawHeader(const std::string& path, int64_t base = 0) {
  const std::string bytes = ReadWholeFile(path);
  TABSFileHeader::Bytes raw{};
  if (bytes.size() >= static_cast<size_t>(base) + raw.size()) {
    std::memcpy(raw.data(), bytes.data() + base, raw.size());
  }
  return TABSFileHeader::Parse(raw);
}

}  // namespace tabshift::testing
