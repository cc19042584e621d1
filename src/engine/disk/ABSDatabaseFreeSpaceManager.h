// TABSDatabaseFreeSpaceManager decides which page number a new page gets, records which pages
// are in use, grows the file when no page is free and shrinks it when enough free pages gather
// at its end. Its state lives in the file itself:
//
// - PFS pages (type 3), one bit per page: PFS page k lies at page k × D × 8 (D = page data
//   size) and covers the next D × 8 pages; byte i holds pages 8i..8i+7, bit j page 8i + j, set
//   when the page is in use. A PFS page's own bit is always set.
// - EAM pages (type 2), two bits per extent of E pages (E = ExtentPageCount): EAM page m covers
//   extents m × D × 4 onwards and lies at page m × D × 4 × E, or at the next page when that one
//   is a PFS page. Code 3: every page of the extent is in use; 1: described, some page free;
//   0: never described. A search only looks at the upper bit.
//
// Free space pages are never handed out, never encrypted and never fetched through the page
// cache: they are read and written one at a time. Shared, every allocation and release runs
// under the file-header lock, starts from the header on disk and writes each change back at
// once, so processes sharing the file serialise their changes. A process that is the file's
// only writer (single-user, not read-only) keeps the free space pages it has read in memory,
// trusts its own header and writes both back only when FlushDeferred is called: before a
// commit journals and writes its pages, before the header is read back, when the file shrinks
// and at close. Until then the file shows the free space of its last commit; it may already be
// longer than its header says, which an open tolerates.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/disk/ABSDiskFile.h"

namespace tabshift {

namespace free_space_error {
inline constexpr int32_t kLockedAtAllocate = 20231;
inline constexpr int32_t kLockedAtRelease = 20232;
inline constexpr int32_t kWrongTypeAtSearch = 30423;
inline constexpr int32_t kWrongTypeAtPfsUpdate = 30424;
inline constexpr int32_t kAlreadyUsed = 30425;
inline constexpr int32_t kAlreadyFree = 30427;
inline constexpr int32_t kWrongTypeAtEamUpdate = 30428;
inline constexpr int32_t kWrongTypeAtUseTest = 30430;
inline constexpr int32_t kNotAddressable = 30430;
inline constexpr int32_t kNotAddressableAtEamUpdate = 30431;
inline constexpr int32_t kWrongTypeAtHighestScan = 30432;
inline constexpr int32_t kFreeSpacePage = 30434;
}  // namespace free_space_error

class TABSDatabaseFreeSpaceManager {
 public:
  // The first growth of a file adds this many pages.
  static constexpr int32_t kFirstGrowth = 6;

  explicit TABSDatabaseFreeSpaceManager(TABSDiskFile& file);

  int64_t PagesPerPfsPage() const { return pages_per_pfs_; }
  int64_t ExtentsPerEamPage() const { return extents_per_eam_; }
  int64_t PagesPerEamPage() const { return pages_per_eam_; }
  int64_t PfsPageNo(int64_t index) const { return index * pages_per_pfs_; }
  int64_t EamPageNo(int64_t index) const;
  bool IsFreeSpacePage(int64_t page_no) const;
  // Raises "Cannot delete PFS or EAM page. PageNo=%d" for a free space page.
  void CheckNotFreeSpacePage(int32_t page_no) const;
  // The growth step of a file of `total_pages` pages.
  int32_t GrowthStep(int32_t total_pages) const;

  // Whether this process is the only one that writes the file: then the free space pages are
  // read from the file once and the header is not re-read before each change.
  void SetSoleWriter(bool sole_writer);

  // Writes the free space pages and header counts a sole writer has kept back, the pages in
  // ascending order before the header; the caller holds the header lock. Nothing to do when
  // shared.
  void FlushDeferred();
  // Whether FlushDeferred has anything to write.
  bool HasDeferred() const;

  int32_t Allocate();
  void Release(int32_t page_no);
  // Removes the free pages after the last page in use; for a file opened exclusively, so no
  // header lock is taken.
  void TruncateFreeTail();
  // Whether the page's PFS bit is set.
  bool IsPageInUse(int32_t page_no);
  // The EAM code of an extent.
  int ExtentCode(int64_t extent);

 private:
  class Page;

  int32_t FindFreePage();
  int32_t SearchEamPage(int64_t eam_index);
  int32_t SearchPfsPages(int64_t extent);
  int32_t Grow();
  void CreateFreeSpacePage(int64_t page_no, uint16_t page_type);
  void MarkPage(int32_t page_no, bool in_use);
  void UpdateExtentCode(int64_t extent, int32_t page_no);
  int32_t HighestPageInUse();
  // Free pages at the end beyond the last one in use that can go, keeping every free space
  // page whose PFS page stays and never ending the file on a free space page.
  int32_t RemovableTail(int32_t free_tail) const;
  // Writes the header when allocation or release changed its counts, then drops the lock; a
  // sole writer only notes that the header has changed.
  void Finish(int32_t total_before, int32_t last_before, bool failed);

  // Re-reads the header from the file unless this process is its only writer.
  void RefreshHeader();
  // Cuts `pages` pages off the file's end, forgetting the free space pages among them.
  void ShrinkBy(int32_t pages);

  // A free space page a sole writer keeps; `dirty` until its changes are written to the file.
  struct KeptPage {
    std::vector<uint8_t> bytes;
    bool dirty = false;
  };

  TABSDiskFile& file_;
  bool sole_writer_ = false;
  // The free space pages as a sole writer knows them, by page number.
  std::unordered_map<int32_t, KeptPage> kept_pages_;
  // Whether a sole writer's header counts differ from the header in the file.
  bool header_dirty_ = false;
  int64_t extent_pages_;
  int64_t pages_per_pfs_;
  uint32_t pages_per_pfs32_;
  int64_t extents_per_eam_;
  int64_t pages_per_eam_;
};

}  // namespace tabshift
