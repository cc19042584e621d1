/*
 * Stores one table's BLOB values: values too large for a page go through the large BLOB functions,
 * and the rest become entries packed into table BLOB pages. A directory rooted at the given page
 * lists each small BLOB page with its used bytes. WriteBlob searches that directory for a page
 * with room, and writes and frees keep it current. TABSListedPageUse mirrors the directory in
 * memory so a write can tell at once whether any listed page could take the entry. use_known_ says
 * whether the mirror is current and is cleared whenever the directory may differ from it.
 */
#include "engine/disk/ABSDiskBlobManager.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>

#include "engine/base/ABSExcept.h"
#include "engine/disk/ABSDiskFileLayout.h"
#include "engine/disk/ABSHeldPage.h"
#include "engine/disk/ABSPageSearch.h"

namespace tabshift {
namespace {

// A reference id that may name either kind of BLOB; it is tried as a large BLOB first.
constexpr int16_t kAmbiguousBlobId = 255;

}  // namespace

TABSDiskBlobManager::TABSDiskBlobManager(TABSPageManager& pages, int32_t table_id,
                                         int32_t directory_root)
    : pages_(pages), table_id_(table_id), directory_(pages) {
  directory_.SetRootPageNo(directory_root);
}

// A page counts as this table's only when its type and table id match and its write counter is at
// most kWrapAt.
bool TABSDiskBlobManager::IsOwnBlobPage(const TABSPage& page) const {
  return page.WriteCounter() <= page_layout::kWrapAt && page.PageType() == page_type::kTableBlob &&
         page_layout::TableId(page.Buffer()) == table_id_;
}

TABSBlobReference TABSDiskBlobManager::WriteBlob(int32_t session, const TABSBlobHeader& header,
                                                 const uint8_t* bytes) {
  // An empty value gets a null reference and no page.
  if (header.stored_length <= 0 || header.UncompressedSize() <= 0) return {};
  if (IsLargeBlob(header.stored_length, pages_.PageDataSize())) {
    return {WriteLargeBlob(pages_, session, table_id_, header, bytes),
            TABSBlobReference::kLargeBlobId};
  }
  // An entry takes the stored bytes plus its header.
  const auto entry_size = static_cast<int32_t>(header.stored_length + TABSBlobHeader::kSize);
  // The directory root is created on the first small BLOB.
  if (directory_.RootPageNo() < 0) directory_.CreateRoot(session);
  TABSHeldPage page(pages_, nullptr);
  bool listed = false;
  int32_t page_no = -1;
  // Each round checks the in-memory use first and searches the directory only when that use shows
  // a page with room.
  while (!listed && MayHavePageWithRoom(session, entry_size) &&
         FindPageWithRoomInEdgeLeaves(
             directory_, session,
             [&](uint16_t used) {
               return TABSSmallBlobPage::HasRoom(used, entry_size, pages_.PageDataSize());
             },
             page_no)) {
    page.Reset(pages_.GetPage(session, page_no, true, page_header::kAnyPageType));
    listed = IsOwnBlobPage(*page);
    // A listed page that is no longer the table's must not take the BLOB.
    if (!listed) {
      page.Reset(nullptr);
      use_known_ = false;
      // The stale entry is removed and use_known_ cleared, so the next round rebuilds the
      // in-memory use from the directory.
      directory_.Delete(session, page_no);
    }
  }
  if (!listed) {
    // When no listed page fits, a new table BLOB page is added and stamped with the table id.
    page.Reset(pages_.AddPage(session, page_type::kTableBlob));
    page_layout::SetTableId(page->Buffer(), table_id_);
  }
  TABSSmallBlobPage blobs(*page);
  const int16_t id = blobs.AddEntry(header, bytes, blobs.UsedBytes());
  const auto used = static_cast<uint16_t>(blobs.UsedBytes());
  // use_known_ stays false while the directory changes, so a failed update leaves the in-memory
  // use to be rebuilt. After success it is restored, and NoteListedUse records the page's new use.
  const bool use_known = std::exchange(use_known_, false);
  if (listed) {
    directory_.Update(session, page->PageNo(), used);
  } else {
    directory_.Insert(session, page->PageNo(), used);
  }
  use_known_ = use_known;
  NoteListedUse(page->PageNo(), used);
  return {page->PageNo(), id};
}

TABSStoredBlob TABSDiskBlobManager::ReadSmallBlob(int32_t session,
                                                  const TABSBlobReference& reference) {
  TABSStoredBlob blob;
  // Any engine error while fetching or reading the page is reported as the same read error.
  try {
    TABSHeldPage page(pages_,
                      pages_.GetPage(session, reference.page_no, true, page_header::kAnyPageType));
    // A page freed or reused since the reference was written holds no BLOB of this table.
    if (!IsOwnBlobPage(*page)) {
      RaiseEngineError(blob_error::kCannotRead, "Cannot read BLOB field value");
    }
    blob = TABSSmallBlobPage(*page).ReadEntry(reference.blob_id);
  } catch (const EABSException&) {
    RaiseEngineError(blob_error::kCannotRead, "Cannot read BLOB field value");
  }
  CheckBlobSize(blob.header);
  return blob;
}

TABSStoredBlob TABSDiskBlobManager::ReadBlob(int32_t session, const TABSBlobReference& reference) {
  // A null reference reads as a value with no bytes.
  if (reference.IsNull()) return {TABSBlobHeader{-1, 0, 0, 0, 0}, {}};
  if (reference.page_no < 0) {
    RaiseEngineError(blob_error::kCannotRead, "Cannot read BLOB field value");
  }
  if (reference.IsLarge()) return ReadLargeBlob(pages_, session, table_id_, reference.page_no);
  // Id 255 is first tried as a large BLOB, and any engine error there falls through to the small
  // BLOB read.
  if (reference.blob_id == kAmbiguousBlobId) {
    try {
      return ReadLargeBlob(pages_, session, table_id_, reference.page_no);
    } catch (const EABSException&) {
      // Not readable as a large BLOB: it is an entry of a small BLOB page.
    }
  }
  return ReadSmallBlob(session, reference);
}

void TABSDiskBlobManager::FreeBlob(int32_t session, TABSBlobReference& reference) {
  if (reference.IsNull()) return;
  if (reference.IsLarge()) {
    FreeLargeBlob(pages_, session, table_id_, reference.page_no);
    reference = {};
    return;
  }
  int32_t left = 0;
  int32_t used = 0;
  {
    TABSHeldPage page(pages_,
                      pages_.GetPage(session, reference.page_no, true, page_type::kTableBlob));
    // A damaged reference must not take an entry off another table's page.
    if (!IsOwnBlobPage(*page)) {
      RaiseEngineError(blob_error::kCannotRead, "Cannot read BLOB field value");
    }
    TABSSmallBlobPage blobs(*page);
    blobs.RemoveEntry(reference.blob_id);
    left = blobs.EntryCount();
    used = blobs.UsedBytes();
  }
  const bool use_known = std::exchange(use_known_, false);
  // A page left with no entry is deleted and removed from the directory; otherwise its directory
  // entry gets the new used bytes.
  if (left == 0) {
    pages_.DeletePage(session, reference.page_no);
    directory_.Delete(session, reference.page_no);
  } else {
    directory_.Update(session, reference.page_no, static_cast<uint16_t>(used));
  }
  use_known_ = use_known;
  // A use of -1 removes the page from the in-memory use.
  NoteListedUse(reference.page_no, left == 0 ? -1 : used);
  // The reference is cleared so the same value cannot be freed twice.
  reference = {};
}

bool TABSDiskBlobManager::MayHavePageWithRoom(int32_t session, int32_t entry_size) {
  // When the use is unknown, it is rebuilt by walking every directory entry.
  if (!use_known_) {
    listed_use_.Clear();
    TABSKeyPath path;
    if (directory_.RootPageNo() >= 0) {
      for (bool more = directory_.FindFirst(session, path); more;
           more = directory_.FindNext(session, path)) {
        const uint16_t used = directory_.ValueAt(session, path);
        listed_use_.Set(directory_.PageNoAt(session, path), used);
      }
    }
    use_known_ = true;
  }
  // If even the least used listed page lacks room, no listed page has any, and the directory
  // search is skipped.
  return !listed_use_.Empty() &&
         TABSSmallBlobPage::HasRoom(listed_use_.Least(), entry_size, pages_.PageDataSize());
}

void TABSDiskBlobManager::NoteListedUse(int32_t page_no, int32_t used) {
  // Changes are ignored while the use is unknown, because the next rebuild reads the directory.
  if (use_known_) listed_use_.Set(page_no, used);
}

void TABSListedPageUse::Clear() {
  use_of_page_.clear();
  pages_with_use_.clear();
  listed_pages_ = 0;
  least_ = 0;
}

// use_of_page_ holds each page's use by page number, with -1 for an unlisted page, and
// pages_with_use_ counts pages per use value. The old value's count is removed before the new one
// is added.
void TABSListedPageUse::Set(int32_t page_no, int32_t used) {
  assert(page_no >= 0 && used <= UINT16_MAX);
  const auto page = static_cast<size_t>(page_no);
  if (page >= use_of_page_.size()) use_of_page_.resize(page + 1, -1);
  if (const int32_t old = use_of_page_[page]; old >= 0) {
    --pages_with_use_[static_cast<size_t>(old)];
    --listed_pages_;
  }
  use_of_page_[page] = used;
  if (used < 0) return;
  const auto value = static_cast<size_t>(used);
  if (value >= pages_with_use_.size()) pages_with_use_.resize(value + 1, 0);
  ++pages_with_use_[value];
  ++listed_pages_;
  // least_ only moves down here, so it stays a lower bound with no nonzero count below it.
  least_ = std::min(least_, value);
}

uint16_t TABSListedPageUse::Least() {
  // Least skips zero counts upward from least_, and a non-empty set guarantees a nonzero count at
  // or above it. For example, with pages at uses 40 and 100, removing the 40 page makes Least
  // return 100.
  assert(!Empty());
  while (pages_with_use_[least_] == 0) ++least_;
  return static_cast<uint16_t>(least_);
}

}  // namespace tabshift
