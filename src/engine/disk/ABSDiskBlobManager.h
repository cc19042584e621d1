// TABSDiskBlobManager: the BLOB store of a disk table. A BLOB smaller than a page shares a
// small BLOB page with others (ABSSmallBlobPage.h), found through the BLOB page directory that
// keeps the bytes used on each such page; a larger one takes whole pages (ABSLargeBlob.h).
// A record keeps the 6-byte reference the store hands out.
//
// A BLOB of no bytes is stored as no BLOB at all (the reference names none) and reads back
// empty. A small BLOB page that loses its last entry is freed and leaves the directory with it,
// so no later BLOB is written into a freed page.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/ABSBTreePageIndex.h"
#include "engine/disk/ABSLargeBlob.h"

namespace tabshift {

// The bytes used on each page of a BLOB page directory, with the least of them at hand. Every
// small BLOB written changes one page's use, so both the change and the question are cheap:
// the uses are kept by page number and counted by value.
class TABSListedPageUse {
 public:
  void Clear();
  // `used` -1 takes the page off the list.
  void Set(int32_t page_no, int32_t used);
  bool Empty() const { return listed_pages_ == 0; }
  // The least use of a listed page; only when not Empty.
  uint16_t Least();

 private:
  // By page number, -1 for a page not listed.
  std::vector<int32_t> use_of_page_;
  // By use, how many listed pages have it.
  std::vector<int32_t> pages_with_use_;
  int64_t listed_pages_ = 0;
  // No listed page uses fewer bytes than this.
  size_t least_ = 0;
};

class TABSDiskBlobManager {
 public:
  // `directory_root` is the BLOB store section of the table metadata file: the root page of the
  // BLOB page directory, -1 while the table has none.
  TABSDiskBlobManager(TABSPageManager& pages, int32_t table_id, int32_t directory_root);

  int32_t DirectoryRootPageNo() const { return directory_.RootPageNo(); }
  // Gives a new table with BLOB fields the root page of its BLOB page directory.
  void CreateDirectory(int32_t session) { directory_.CreateRoot(session); }

  // Stores the BLOB and returns its reference; (-1, -1) for a BLOB of no bytes.
  TABSBlobReference WriteBlob(int32_t session, const TABSBlobHeader& header, const uint8_t* bytes);
  // Raises "Cannot read BLOB field value" (20162, 20291) when the BLOB cannot be read.
  TABSStoredBlob ReadBlob(int32_t session, const TABSBlobReference& reference);
  // Frees the stored BLOB; the reference becomes (-1, -1).
  void FreeBlob(int32_t session, TABSBlobReference& reference);

 private:
  bool IsOwnBlobPage(const TABSPage& page) const;
  // False only when no listed page has room for an entry of `entry_size` bytes, so that the
  // write need not search the directory.
  bool MayHavePageWithRoom(int32_t session, int32_t entry_size);
  // Keeps the known use of the listed pages in step with the directory: `used` -1 is a page
  // that left it.
  void NoteListedUse(int32_t page_no, int32_t used);
  TABSStoredBlob ReadSmallBlob(int32_t session, const TABSBlobReference& reference);

  TABSPageManager& pages_;
  int32_t table_id_;
  TABSBTreeBlobPageIndex directory_;
  // The bytes used on every listed page, and the same values ordered, known once the directory
  // was read through. A hint only: a failed change forgets it.
  bool use_known_ = false;
  TABSListedPageUse listed_use_;
};

}  // namespace tabshift
