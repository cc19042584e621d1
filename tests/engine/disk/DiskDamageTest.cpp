// Seeded random damage to a database file: the file header, the encryption block, the lock
// area, the free space pages and the data pages, these last either as they lie on disk (the
// page check catches the damage) or with the page decrypted, damaged, its DataCrc fixed up and
// encrypted again, so that the damage reaches past the check. Every round opens the damaged
// file, reads every page, allocates, frees and commits, and must end cleanly or in an engine
// error; never in a crash, a hang or an allocation sized by a damaged field (the sanitizer
// build watches for those). DISK_DAMAGE_ROUNDS sets the number of rounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "engine/base/ABSDecUtil.h"
#include "engine/disk/ABSCipher.h"
#include "engine/disk/DiskTestSupport.h"

namespace tabshift::testing {
namespace {

constexpr int kPages = 12;
constexpr size_t kPageSize = 4096;

class RandomDamage {
 public:
  RandomDamage(std::string& bytes, uint32_t seed) : bytes_(bytes), random_(seed) {}

  void Apply() {
    const int count = 1 + static_cast<int>(Below(3));
    for (int i = 0; i < count; ++i) ApplyOne();
    if (Below(8) == 0) bytes_.resize(Below(static_cast<uint32_t>(bytes_.size())));
  }

 private:
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }

  uint32_t Value() {
    static constexpr uint32_t kEdges[] = {
        0, 1, 2, 40, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFD};
    return Below(2) == 0 ? kEdges[Below(std::size(kEdges))] : static_cast<uint32_t>(random_());
  }

  // A 1-, 2- or 4-byte value at a random place in [from, to) of `bytes`.
  void Scribble(uint8_t* bytes, size_t from, size_t to) {
    const size_t width = size_t{1} << Below(3);
    if (to < from + width) return;
    const size_t at = from + Below(static_cast<uint32_t>(to - from - width + 1));
    const uint32_t value = Value();
    std::memcpy(bytes + at, &value, width);
  }

  uint8_t* Raw() { return reinterpret_cast<uint8_t*>(bytes_.data()); }
  size_t PageAt(uint32_t page_no) const { return kFirstPageOffset + page_no * kPageSize; }
  uint32_t PageCount() const {
    return static_cast<uint32_t>((bytes_.size() - kFirstPageOffset) / kPageSize);
  }

  void ApplyOne() {
    switch (Below(6)) {
      case 0:
        return Scribble(Raw(), 16, 76);  // header fields
      case 1:
        return Scribble(Raw(), 76, 380);  // encryption block, lock area, next object id
      case 2:
        return Scribble(Raw(), PageAt(Below(2)), PageAt(Below(2)) + kPageSize);  // PFS, EAM
      case 3: {
        const size_t page = PageAt(2 + Below(PageCount() - 2));
        return Scribble(Raw(), page, page + 40);  // a page header
      }
      case 4: {
        const size_t page = PageAt(2 + Below(PageCount() - 2));
        return Scribble(Raw(), page, page + kPageSize);  // a page as stored
      }
      default:
        return DamagePlainPage(PageAt(2 + Below(PageCount() - 2)));
    }
  }

  // Damage behind the page check: decrypt, damage, fix DataCrc, encrypt again.
  void DamagePlainPage(size_t page) {
    uint8_t* bytes = Raw() + page;
    const uint8_t cipher = page_layout::CipherId(bytes);
    DecryptPage(cipher, bytes + 40, kPageSize - 40, "pw");
    Scribble(bytes, 0, kPageSize);
    page_layout::SetDataCrc(bytes, Crc32(bytes + 40, kPageSize - 40));
    EncryptPage(page_layout::CipherId(bytes), bytes + 40, kPageSize - 40, "pw");
  }

  std::string& bytes_;
  std::mt19937 random_;
};

// Everything the engine does with a file of this layer; engine errors are the expected end.
void UseEverything(const std::string& path) {
  try {
    auto pages = OpenDatabase(path, "pw");
    pages->File().SetLockRetry(2, 0);
    const int32_t total = pages->File().Header().TotalPageCount;
    for (int32_t page_no = 2; page_no < std::min(total, kPages + 8); ++page_no) {
      try {
        ReadSeed(*pages, page_no);
      } catch (const EABSException&) {
      }
    }
    pages->FreeAllPages();
    AddFilledPage(*pages, 1);
    pages->DeletePage(kSession, 3);
    pages->CommitSessionPages(kSession);
    pages->GetPageCount();
    pages->NextObjectID();
  } catch (const EABSException&) {
  }
}

TEST(DiskDamageTest, DamagedFilesEndCleanlyOrInAnEngineError) {
  const char* rounds_setting = std::getenv("DISK_DAMAGE_ROUNDS");
  const int rounds = rounds_setting != nullptr ? std::atoi(rounds_setting) : 300;
  TempDirectory dir;
  const std::string path = dir.File("damaged.abs");
  {
    auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
    for (int i = 0; i < kPages; ++i) AddFilledPage(*pages, static_cast<uint32_t>(i));
    pages->CommitSessionPages(kSession);
  }
  const std::string clean = ReadWholeFile(path);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bytes = clean;
    RandomDamage(bytes, static_cast<uint32_t>(round)).Apply();
    WriteWholeFile(path, bytes);
    UseEverything(path);
  }
}

}  // namespace
}  // namespace tabshift::testing
