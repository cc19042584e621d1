/*
 * Hands out and takes back page numbers of a disk database by keeping one in-use bit per page in
 * PFS pages and a two-bit fullness code per extent in EAM pages. Allocate and Release hold the
 * header lock when shared and close with Finish. Allocate reads EAM codes to find an extent that
 * is not full, then PFS bits to find a clear page, and falls back to Grow, which adds pages and
 * creates the PFS and EAM pages the new size needs. Every bit change goes through MarkPage, which
 * then recomputes the extent's code in UpdateExtentCode. All free space page access goes through
 * Page, which edits either a sole writer's kept copy or a fresh copy read from the file.
 */
#include "engine/disk/ABSDatabaseFreeSpaceManager.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSPage.h"
#include "platform/System.h"

namespace tabshift {
namespace {

constexpr int32_t kReadFailed = 20299;
constexpr uint8_t kFullByte = 255;
constexpr int kCodeFull = 3;
constexpr int kCodeDescribed = 1;

// The first byte at or after `from` with a bit clear; `size` when there is none. Maps are mostly
// full at the front, so whole words are skipped first.
size_t FirstNotFullByte(const uint8_t* data, size_t size, size_t from) {
  // Whole 8-byte words are compared first, read through memcpy so alignment does not matter. The
  // word loop stops at a word with a clear bit or when fewer than 8 bytes remain, and the byte
  // loop finds the exact byte. For example, 11 bytes FF×10 then 7F, searched from 0, give 10.
  size_t i = from;
  for (uint64_t word = 0; i + sizeof word <= size; i += sizeof word) {
    std::memcpy(&word, data + i, sizeof word);
    if (word != ~uint64_t{0}) break;
  }
  for (; i < size; ++i) {
    if (data[i] != kFullByte) return i;
  }
  return size;
}

void RaiseNotAddressable(int32_t code, int64_t page_no, int32_t total) {
  RaiseEngineErrorFmt(code, "Page: %d cannot be addressed. TotalPageCount=%d", {page_no, total});
}

}  // namespace

// One free space page: for a sole writer the page it keeps, changed in place; otherwise a copy
// read from the file and written back when asked.
class TABSDatabaseFreeSpaceManager::Page {
 public:
  Page(TABSDatabaseFreeSpaceManager& manager, int64_t page_no)
      : manager_(manager), file_(manager.file_), page_no_(static_cast<int32_t>(page_no)) {}

  // Reads the page and checks its type, raising the wrong type error with `code`.
  void Read(uint16_t expected_type, int32_t code) {
    // A sole writer reads each free space page from the file once and then works on its kept copy.
    // Otherwise every Read takes a fresh copy into own_, so changes made by other processes are
    // seen.
    if (manager_.sole_writer_) {
      ReadKept(expected_type);
    } else {
      own_.resize(file_.PageSize());
      if (!file_.ReadPage(page_no_, own_.data())) RaiseReadFailed(expected_type);
      bytes_ = own_.data();
    }
    const uint16_t found = page_layout::PageType(bytes_);
    if (found != expected_type) {
      // A kept page is only ever written with its own type: this one came from the file.
      if (kept_ != nullptr && !kept_->dirty) manager_.kept_pages_.erase(page_no_);
      // Type numbers above kTableIndex have no name and are reported as Unknown Page.
      const std::string_view found_name =
          found <= page_type::kTableIndex ? page_type::Name(found) : "Unknown Page";
      RaiseEngineErrorFmt(code, "Wrong page type. Found '%s', but expecting: '%s'",
                          {found_name, page_type::Name(expected_type)});
    }
  }

  // Builds a blank, zero-filled page of the type with a random starting write counter below
  // kFirstWriteCounterLimit. For a sole writer it replaces any kept copy of that page number.
  void Initialize(uint16_t page_type) {
    if (manager_.sole_writer_) {
      kept_ = &manager_.kept_pages_[page_no_];
      kept_->bytes.assign(file_.PageSize(), 0);
      bytes_ = kept_->bytes.data();
    } else {
      own_.assign(file_.PageSize(), 0);
      bytes_ = own_.data();
    }
    page_layout::Initialize(
        bytes_, page_type,
        static_cast<int32_t>(platform::Random32() % page_layout::kFirstWriteCounterLimit));
  }

  // A sole writer only marks the kept copy dirty, and FlushDeferred later writes it to the file;
  // otherwise the page is written at once.
  void Write() {
    if (kept_ != nullptr) {
      kept_->dirty = true;
      return;
    }
    WriteToFile(file_, page_no_, bytes_);
  }

  uint8_t* Data() { return bytes_ + page_header::kSize; }

  // The write counter advances before each write to the file, so every version written carries a
  // new counter.
  static void WriteToFile(TABSDiskFile& file, int32_t page_no, uint8_t* bytes) {
    page_layout::SetWriteCounter(bytes,
                                 page_layout::NextWriteCounter(page_layout::WriteCounter(bytes)));
    file.WritePage(page_no, bytes);
  }

 private:
  void ReadKept(uint16_t expected_type) {
    // kept_pages_ is node-based, so adding an entry leaves the kept_ and bytes_ pointers of other
    // live Page objects valid. UpdateExtentCode depends on this, as it holds an EAM page and a PFS
    // page at once.
    auto [kept, added] = manager_.kept_pages_.try_emplace(page_no_);
    if (added) {
      kept->second.bytes.resize(file_.PageSize());
      if (!file_.ReadPage(page_no_, kept->second.bytes.data())) {
        // A failed read must not leave a zeroed copy behind for later reads to take as the page.
        manager_.kept_pages_.erase(kept);
        RaiseReadFailed(expected_type);
      }
    }
    kept_ = &kept->second;
    bytes_ = kept_->bytes.data();
  }

  [[noreturn]] void RaiseReadFailed(uint16_t expected_type) const {
    RaiseEngineErrorFmt(kReadFailed, "Error reading database file page. Page No: %d, type %d",
                        {page_no_, expected_type});
  }

  TABSDatabaseFreeSpaceManager& manager_;
  TABSDiskFile& file_;
  int32_t page_no_;
  KeptPage* kept_ = nullptr;
  std::vector<uint8_t> own_;
  uint8_t* bytes_ = nullptr;
};

// With D the page data size and E the pages per extent, a PFS page covers D × 8 pages and an EAM
// page covers D × 4 extents, or D × 4 × E pages. D = 1000 and E = 8 give spans of 8000 and 32000
// pages. pages_per_pfs32_ is the same PFS span, used for the 32-bit modulus in IsFreeSpacePage.
TABSDatabaseFreeSpaceManager::TABSDatabaseFreeSpaceManager(TABSDiskFile& file)
    : file_(file),
      extent_pages_(file.Header().ExtentPageCount),
      pages_per_pfs_(int64_t{file.PageDataSize()} * 8),
      pages_per_pfs32_(static_cast<uint32_t>(pages_per_pfs_)),
      extents_per_eam_(int64_t{file.PageDataSize()} * 4),
      pages_per_eam_(int64_t{file.PageDataSize()} * 4 * file.Header().ExtentPageCount) {}

void TABSDatabaseFreeSpaceManager::SetSoleWriter(bool sole_writer) {
  // Switching mode drops the kept copies, so the next access rereads the pages from the file.
  // Unflushed kept changes would be lost, which the assert rules out.
  assert(!HasDeferred());
  sole_writer_ = sole_writer;
  kept_pages_.clear();
}

bool TABSDatabaseFreeSpaceManager::HasDeferred() const {
  return header_dirty_ || std::any_of(kept_pages_.begin(), kept_pages_.end(),
                                      [](const auto& kept) { return kept.second.dirty; });
}

void TABSDatabaseFreeSpaceManager::FlushDeferred() {
  if (!sole_writer_) return;
  std::vector<int32_t> dirty;
  for (const auto& [page_no, kept] : kept_pages_) {
    if (kept.dirty) dirty.push_back(page_no);
  }
  // Pages are written before the header, so a header on disk never counts pages whose maps are not
  // yet in the file.
  std::sort(dirty.begin(), dirty.end());
  for (const int32_t page_no : dirty) {
    KeptPage& kept = kept_pages_.at(page_no);
    Page::WriteToFile(file_, page_no, kept.bytes.data());
    kept.dirty = false;
  }
  if (header_dirty_) {
    file_.WriteHeader();
    header_dirty_ = false;
  }
}

// The header written with the new size describes pages whose maps must already be in the file.
void TABSDatabaseFreeSpaceManager::ShrinkBy(int32_t pages) {
  FlushDeferred();
  file_.ShrinkBy(pages);
  // The shrink has written the header with the new size, so no header change is left to flush.
  // Kept copies of pages now past the end are dropped.
  header_dirty_ = false;
  std::erase_if(kept_pages_,
                [&](const auto& kept) { return kept.first >= file_.Header().TotalPageCount; });
}

void TABSDatabaseFreeSpaceManager::RefreshHeader() {
  if (!sole_writer_) file_.ReadHeader();
}

int64_t TABSDatabaseFreeSpaceManager::EamPageNo(int64_t index) const {
  // With D = 1000 and E = 8, index 0 falls on PFS page 0 and so moves to page 1. Index 1 falls on
  // 32000, also a PFS page, and moves to 32001.
  const int64_t page_no = index * pages_per_eam_;
  return page_no % pages_per_pfs_ == 0 ? page_no + 1 : page_no;
}

// Asked for every page fetched: below the second EAM page no division by its span is needed,
// and there the only free space pages are the PFS pages and page 1.
bool TABSDatabaseFreeSpaceManager::IsFreeSpacePage(int64_t page_no) const {
  if (page_no < 0) return false;
  // With D = 1000, pages 0, 8000 and 16000 and page 1 are free space pages, while page 8001 is
  // not. The fast path needs both the 32-bit span and a page number that fits in 32 bits.
  if (page_no < pages_per_eam_ && page_no <= UINT32_MAX) {
    return static_cast<uint32_t>(page_no) % pages_per_pfs32_ == 0 || page_no == 1;
  }
  // Beyond the first EAM span, a free space page is a PFS page, an EAM page at its own place, or
  // the page after a place that is both, where the EAM page moved. Page 32001 qualifies through
  // the last test.
  return page_no % pages_per_pfs_ == 0 || page_no % pages_per_eam_ == 0 ||
         ((page_no - 1) % pages_per_pfs_ == 0 && (page_no - 1) % pages_per_eam_ == 0);
}

void TABSDatabaseFreeSpaceManager::CheckNotFreeSpacePage(int32_t page_no) const {
  if (IsFreeSpacePage(page_no)) {
    RaiseEngineErrorFmt(free_space_error::kFreeSpacePage,
                        "Cannot delete PFS or EAM page. PageNo=%d", {page_no});
  }
}

int32_t TABSDatabaseFreeSpaceManager::GrowthStep(int32_t total_pages) const {
  // An empty file grows by kFirstGrowth. Otherwise it grows by a tenth of its size but at least
  // one extent: with E = 8, 200 pages grow by 20 and 50 pages grow by 8.
  if (total_pages == 0) return kFirstGrowth;
  return static_cast<int32_t>(std::max<int64_t>(total_pages / 10, extent_pages_));
}

int32_t TABSDatabaseFreeSpaceManager::Allocate() {
  // When shared, the header lock makes the allocations of all processes run one after another.
  if (!sole_writer_) file_.LockHeader(free_space_error::kLockedAtAllocate);
  // A header that cannot be read is never written back.
  int32_t total_before = file_.Header().TotalPageCount;
  int32_t last_before = file_.Header().LastUsedPageNo;
  int32_t page_no = -1;
  try {
    RefreshHeader();
    // The before values are taken again from the freshly read header, so Finish writes only what
    // this allocation changed.
    total_before = file_.Header().TotalPageCount;
    last_before = file_.Header().LastUsedPageNo;
    page_no = FindFreePage();
    if (page_no < 0) page_no = Grow();
    // LastUsedPageNo only rises here; reusing a free page below it leaves it unchanged.
    if (page_no > file_.Header().LastUsedPageNo) file_.Header().LastUsedPageNo = page_no;
  } catch (...) {
    Finish(total_before, last_before, true);
    throw;
  }
  Finish(total_before, last_before, false);
  return page_no;
}

void TABSDatabaseFreeSpaceManager::Finish(int32_t total_before, int32_t last_before, bool failed) {
  const TABSFileHeader& header = file_.Header();
  // Only a change to these two counts causes a header write, so reusing a page below
  // LastUsedPageNo writes no header.
  const bool changed =
      header.TotalPageCount != total_before || header.LastUsedPageNo != last_before;
  if (sole_writer_) {
    header_dirty_ = header_dirty_ || changed;
    return;
  }
  // The header lock is released on every path, including a failed header write.
  try {
    if (changed && file_.IsOpen()) file_.WriteHeader();
  } catch (...) {
    file_.UnlockHeader();
    // The first failure is the one to report.
    if (!failed) throw;
    return;
  }
  file_.UnlockHeader();
}

int32_t TABSDatabaseFreeSpaceManager::FindFreePage() {
  const TABSFileHeader& header = file_.Header();
  // A file that is empty, or has no page in use, has nothing to search and goes straight to Grow.
  if (header.LastUsedPageNo == -1 || header.TotalPageCount == 0) return -1;
  // The last EAM page is searched first, then the others from index 0 upward. For example, 70000
  // pages at 32000 per EAM page give last_eam 2, which is searched before 0 and 1.
  const int64_t last_eam = (int64_t{header.TotalPageCount} - 1) / pages_per_eam_;
  int32_t page_no = SearchEamPage(last_eam);
  for (int64_t index = 0; page_no < 0 && index < last_eam; ++index) page_no = SearchEamPage(index);
  return page_no;
}

int32_t TABSDatabaseFreeSpaceManager::SearchEamPage(int64_t eam_index) {
  Page eam(*this, EamPageNo(eam_index));
  eam.Read(page_type::kEam, free_space_error::kWrongTypeAtSearch);
  const uint8_t* data = eam.Data();
  const auto size = static_cast<size_t>(file_.PageDataSize());
  // Bytes that are all 255 hold four full extents and are skipped in bulk.
  for (size_t i = FirstNotFullByte(data, size, 0); i < size;
       i = FirstNotFullByte(data, size, i + 1)) {
    for (int entry = 0; entry < 4; ++entry) {
      // Only the upper bit of each two-bit code is tested, so codes 0 and 1 may still hold a free
      // page. For example, byte 0x3F has entries 0 to 2 full, so the search goes on to entry 3,
      // which is extent eam_index × D × 4 + i × 4 + 3.
      if ((data[i] >> (2 * entry) & 2) == 0) {
        return SearchPfsPages(eam_index * extents_per_eam_ + static_cast<int64_t>(i) * 4 + entry);
      }
    }
  }
  return -1;
}

int32_t TABSDatabaseFreeSpaceManager::SearchPfsPages(int64_t extent) {
  const int64_t total = file_.Header().TotalPageCount;
  // An extent may span two PFS pages, so first and last are the PFS indexes of its first and last
  // page. PFS pages at or past the end of the file are left out.
  const int64_t first = extent * extent_pages_ / pages_per_pfs_;
  int64_t last = ((extent + 1) * extent_pages_ - 1) / pages_per_pfs_;
  while (last >= first && PfsPageNo(last) >= total) --last;
  int64_t found = -1;
  // Each PFS page with a clear bit overwrites found, so the page returned comes from the highest
  // index in the range that has one.
  for (int64_t index = first; index <= last; ++index) {
    Page pfs(*this, PfsPageNo(index));
    pfs.Read(page_type::kPfs, free_space_error::kWrongTypeAtSearch);
    const uint8_t* data = pfs.Data();
    const auto size = static_cast<size_t>(file_.PageDataSize());
    const size_t i = FirstNotFullByte(data, size, 0);
    if (i == size) continue;
    // The lowest clear bit of the byte is taken. A byte 2 holding 0x07 gives bit 3, which is the
    // PFS page's number + 19.
    int bit = 0;
    while ((data[i] >> bit & 1) != 0) ++bit;
    found = PfsPageNo(index) + static_cast<int64_t>(i) * 8 + bit;
  }
  // Clear bits also stand for pages past the end of the file, and those cannot be handed out.
  if (found < 0 || found >= total) return -1;
  // Marking the page in use before returning it also updates its extent code.
  MarkPage(static_cast<int32_t>(found), true);
  return static_cast<int32_t>(found);
}

int32_t TABSDatabaseFreeSpaceManager::Grow() {
  TABSFileHeader& header = file_.Header();
  // With no page in use, last_pfs and last_eam are -1, so the loops below create every PFS and EAM
  // page the new size needs, starting from index 0.
  const bool none_in_use = header.LastUsedPageNo == -1;
  const int64_t old_total = header.TotalPageCount;
  const int64_t last_pfs = none_in_use ? -1 : (old_total - 1) / pages_per_pfs_;
  const int64_t last_eam = none_in_use ? -1 : (old_total - 1) / pages_per_eam_;
  // The new page skips free space pages, which are never handed out.
  int64_t new_page = int64_t{header.LastUsedPageNo} + 1;
  while (IsFreeSpacePage(new_page)) ++new_page;
  int64_t step = GrowthStep(header.TotalPageCount);
  // When new_page lies at or beyond the normal growth, the step widens so that new_page becomes
  // the last page added. The step then grows further until its last page is an ordinary page, so
  // the file never ends on a free space page.
  if (new_page >= old_total + step) step = new_page - old_total + 1;
  while (IsFreeSpacePage(old_total + step - 1)) ++step;
  // Page numbers are 32-bit, so growth past INT32_MAX is refused before the file changes.
  if (old_total + step > INT32_MAX)
    RaiseEngineError(page_error::kInvalidPageNumber, "Invalid page number");
  file_.GrowBy(static_cast<int32_t>(step));
  const int64_t new_total = header.TotalPageCount;
  const int64_t new_last_pfs = (new_total - 1) / pages_per_pfs_;
  const int64_t new_last_eam = (new_total - 1) / pages_per_eam_;
  // All new PFS and EAM pages exist before any bit is set. MarkPage reads the PFS page of each
  // page it marks, and UpdateExtentCode reads the EAM page of its extent.
  for (int64_t index = last_pfs + 1; index <= new_last_pfs; ++index) {
    CreateFreeSpacePage(PfsPageNo(index), page_type::kPfs);
  }
  for (int64_t index = last_eam + 1; index <= new_last_eam; ++index) {
    CreateFreeSpacePage(EamPageNo(index), page_type::kEam);
  }
  // LastUsedPageNo is raised before the marks, because UpdateExtentCode counts the pages of any
  // PFS page above it as unused instead of reading that page.
  header.LastUsedPageNo = static_cast<int32_t>(new_page);
  for (int64_t index = last_eam + 1; index <= new_last_eam; ++index) {
    MarkPage(static_cast<int32_t>(EamPageNo(index)), true);
  }
  for (int64_t index = last_pfs + 1; index <= new_last_pfs; ++index) {
    // CreateFreeSpacePage set each new PFS page's own bit without MarkPage, so the code of that
    // page's extent is computed here.
    UpdateExtentCode(PfsPageNo(index) / extent_pages_, static_cast<int32_t>(PfsPageNo(index)));
  }
  MarkPage(static_cast<int32_t>(new_page), true);
  return static_cast<int32_t>(new_page);
}

// A new PFS page holds its own bit; a new EAM page describes its first extent.
void TABSDatabaseFreeSpaceManager::CreateFreeSpacePage(int64_t page_no, uint16_t page_type) {
  Page page(*this, page_no);
  page.Initialize(page_type);
  // This sets bit 0 of the data. In a PFS page that is the bit of the PFS page itself; in an EAM
  // page it is code 1 for the first extent it covers.
  page.Data()[0] = 1;
  page.Write();
}

void TABSDatabaseFreeSpaceManager::MarkPage(int32_t page_no, bool in_use) {
  const int32_t total = file_.Header().TotalPageCount;
  if (page_no < 0 || page_no >= total) {
    RaiseNotAddressable(free_space_error::kNotAddressable, page_no, total);
  }
  // With D = 1000, page 8013 is bit 13 of PFS page 1, which is byte 1 with mask 0x20.
  const int64_t index = page_no / pages_per_pfs_;
  const int64_t bit = page_no % pages_per_pfs_;
  Page pfs(*this, PfsPageNo(index));
  pfs.Read(page_type::kPfs, free_space_error::kWrongTypeAtPfsUpdate);
  uint8_t& byte = pfs.Data()[bit / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  const bool was_in_use = (byte & mask) != 0;
  // Marking a used page as used, or a free page as free, raises an error, so no page is handed out
  // or released twice.
  if (in_use && was_in_use) {
    RaiseEngineErrorFmt(free_space_error::kAlreadyUsed, "Page: %d already used", {page_no});
  }
  if (!in_use && !was_in_use) {
    RaiseEngineErrorFmt(free_space_error::kAlreadyFree, "Page: %d already free", {page_no});
  }
  byte = static_cast<uint8_t>(in_use ? byte | mask : byte & ~mask);
  pfs.Write();
  // Every bit change refreshes the EAM code of the page's extent.
  UpdateExtentCode(page_no / extent_pages_, page_no);
}

void TABSDatabaseFreeSpaceManager::UpdateExtentCode(int64_t extent, int32_t page_no) {
  const TABSFileHeader& header = file_.Header();
  if (page_no < 0 || page_no >= header.TotalPageCount) {
    RaiseNotAddressable(free_space_error::kNotAddressableAtEamUpdate, page_no,
                        header.TotalPageCount);
  }
  Page eam(*this, EamPageNo(extent / extents_per_eam_));
  eam.Read(page_type::kEam, free_space_error::kWrongTypeAtEamUpdate);
  int64_t used = 0;
  int64_t unused = 0;
  int64_t loaded_pfs = -1;
  std::optional<Page> pfs;
  // The scan stops once it has seen both a used and an unused page, because the code must then be
  // 1.
  for (int64_t page = extent * extent_pages_;
       page < (extent + 1) * extent_pages_ && (used == 0 || unused == 0); ++page) {
    const int64_t index = page / pages_per_pfs_;
    const int64_t pfs_page_no = PfsPageNo(index);
    // Pages whose PFS page lies above LastUsedPageNo or past the end are counted as unused without
    // reading that PFS page.
    if (pfs_page_no > header.LastUsedPageNo || pfs_page_no >= header.TotalPageCount) {
      ++unused;
      continue;
    }
    // Neighbouring pages share a PFS page, so it is read again only when the index changes.
    if (index != loaded_pfs) {
      pfs.emplace(*this, pfs_page_no);
      pfs->Read(page_type::kPfs, free_space_error::kWrongTypeAtUseTest);
      loaded_pfs = index;
    }
    const int64_t bit = page % pages_per_pfs_;
    ++((pfs->Data()[bit / 8] >> (bit % 8) & 1) != 0 ? used : unused);
  }
  // Only codes 3 and 1 are ever written; code 0 remains only for extents never updated.
  const int code = unused == 0 ? kCodeFull : kCodeDescribed;
  const int64_t entry = extent % extents_per_eam_;
  uint8_t& byte = eam.Data()[entry / 4];
  // Entry 5, for example, is bits 2 and 3 of byte 1.
  const int shift = static_cast<int>(entry % 4) * 2;
  const auto updated = static_cast<uint8_t>((byte & ~(3 << shift)) | code << shift);
  // An unchanged code writes nothing.
  if (updated == byte) return;
  byte = updated;
  eam.Write();
}

void TABSDatabaseFreeSpaceManager::Release(int32_t page_no) {
  if (!sole_writer_) file_.LockHeader(free_space_error::kLockedAtRelease);
  // A header that cannot be read is never written back.
  int32_t total_before = file_.Header().TotalPageCount;
  int32_t last_before = file_.Header().LastUsedPageNo;
  try {
    RefreshHeader();
    total_before = file_.Header().TotalPageCount;
    last_before = file_.Header().LastUsedPageNo;
    MarkPage(page_no, false);
    // The freed page may have been the highest in use, so LastUsedPageNo is recomputed by a scan.
    file_.Header().LastUsedPageNo = HighestPageInUse();
    const TABSFileHeader& header = file_.Header();
    const int32_t step = GrowthStep(header.TotalPageCount);
    // The file shrinks only by whole growth steps. For example, 200 pages with step 20 and 150 as
    // the last page in use leave a free tail of 49, of which at most 40 go.
    const int32_t tail = header.TotalPageCount - header.LastUsedPageNo - 1;
    if (tail >= step) {
      const int32_t removable = RemovableTail(tail / step * step);
      if (removable > 0) ShrinkBy(removable);
      // ShrinkBy has written the header with its new counts, so Finish compares against those.
      total_before = file_.Header().TotalPageCount;
      last_before = file_.Header().LastUsedPageNo;
    }
  } catch (...) {
    Finish(total_before, last_before, true);
    throw;
  }
  Finish(total_before, last_before, false);
}

int32_t TABSDatabaseFreeSpaceManager::RemovableTail(int32_t count) const {
  const int64_t total = file_.Header().TotalPageCount;
  int64_t new_total = total - count;
  // A removed EAM page whose PFS page stays would keep its bit and be refused when the file
  // grows over it again; such pages, and the pages up to them, stay.
  for (int64_t page = new_total; page < total; ++page) {
    if (IsFreeSpacePage(page) && PfsPageNo(page / pages_per_pfs_) < new_total) {
      new_total = page + 1;
    }
  }
  while (new_total < total && IsFreeSpacePage(new_total - 1)) ++new_total;
  // Example with D = 1000, E = 8, 32010 pages and a count of 9. A new_total of 32001 would drop
  // EAM page 32001 while its PFS page 32000 stays, so the loop raises it to 32002. That would
  // leave page 32001 last, so the end test raises it to 32003, and 7 pages go.
  return static_cast<int32_t>(total - new_total);
}

int32_t TABSDatabaseFreeSpaceManager::HighestPageInUse() {
  const int64_t total = file_.Header().TotalPageCount;
  if (total == 0) return -1;
  // PFS pages are scanned from the last one, bytes from the top and bits from 7 down, so the first
  // qualifying set bit is the highest page in use. Zero bytes are skipped whole.
  for (int64_t index = (total - 1) / pages_per_pfs_; index >= 0; --index) {
    Page pfs(*this, PfsPageNo(index));
    pfs.Read(page_type::kPfs, free_space_error::kWrongTypeAtHighestScan);
    const uint8_t* data = pfs.Data();
    for (int64_t i = file_.PageDataSize() - 1; i >= 0; --i) {
      if (data[i] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        const int64_t page_no = PfsPageNo(index) + i * 8 + bit;
        // Free space pages always have their bit set, and bits past the end of the file are
        // ignored, so neither counts as in use.
        if ((data[i] >> bit & 1) != 0 && page_no < total && !IsFreeSpacePage(page_no)) {
          return static_cast<int32_t>(page_no);
        }
      }
    }
  }
  return -1;
}

void TABSDatabaseFreeSpaceManager::TruncateFreeTail() {
  const TABSFileHeader& header = file_.Header();
  // Unlike Release, this may remove the whole free tail, not only whole growth steps.
  const int32_t tail = header.TotalPageCount - 1 - header.LastUsedPageNo;
  if (tail <= 0) return;
  const int32_t removable = RemovableTail(tail);
  if (removable > 0) ShrinkBy(removable);
}

bool TABSDatabaseFreeSpaceManager::IsPageInUse(int32_t page_no) {
  const int32_t total = file_.Header().TotalPageCount;
  if (page_no < 0 || page_no >= total) {
    RaiseNotAddressable(free_space_error::kNotAddressable, page_no, total);
  }
  Page pfs(*this, PfsPageNo(page_no / pages_per_pfs_));
  pfs.Read(page_type::kPfs, free_space_error::kWrongTypeAtUseTest);
  const int64_t bit = page_no % pages_per_pfs_;
  return (pfs.Data()[bit / 8] >> (bit % 8) & 1) != 0;
}

int TABSDatabaseFreeSpaceManager::ExtentCode(int64_t extent) {
  Page eam(*this, EamPageNo(extent / extents_per_eam_));
  eam.Read(page_type::kEam, free_space_error::kWrongTypeAtSearch);
  const int64_t entry = extent % extents_per_eam_;
  // Each byte holds four two-bit codes, so extent entry 6 is bits 4 and 5 of byte 1.
  return eam.Data()[entry / 4] >> (entry % 4 * 2) & 3;
}

}  // namespace tabshift
