// A large BLOB of a disk table: one whose n stored bytes satisfy n + 24 >= D, kept over whole
// BLOB pages (type 11) of its own.
//
//   first page, data offset 0   the 22-byte BLOB header (its id is not used)
//               data offset 22  descriptor: int32 page of the page list, uint16 offset of the
//                               page list in that page, int32 number c of data pages
//               data offset 32  the first stored bytes
//   data pages 2..c             the following stored bytes from offset 0; not linked
//   page list                   the int32 numbers of all c data pages in order (the first page
//                               included), as one run of bytes: from the byte after the last
//                               stored byte (offset 0 of a new page when the last data page is
//                               full), continuing at offset 0 of further pages linked through
//                               NextPageNo.
//
// Readers check every stored length, count, offset and page number before use, so a damaged
// BLOB ends in "Cannot read BLOB field value" (20291) instead of a wild read or allocation.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/ABSPageManager.h"
#include "engine/disk/ABSSmallBlobPage.h"

namespace tabshift {

struct TABSLargeBlobDescriptor {
  static constexpr size_t kOffset = TABSBlobHeader::kSize;
  static constexpr size_t kSize = 10;
  static constexpr size_t kFirstDataOffset = 32;

  int32_t list_page_no = -1;
  uint16_t list_offset = 0;
  int32_t data_page_count = 0;
};

// The data pages a large BLOB of n stored bytes takes, the first page included.
int32_t LargeBlobDataPageCount(int64_t stored_length, uint16_t page_data_size);

// Writes the BLOB over new pages of the session, each given `table_id`, and returns its first
// page. `bytes` holds header.stored_length bytes.
int32_t WriteLargeBlob(TABSPageManager& pages, int32_t session, int32_t table_id,
                       const TABSBlobHeader& header, const uint8_t* bytes);
// Reading and freeing refuse, as unreadable, a BLOB whose pages are not all `table_id`'s: a
// damaged reference must neither show nor free another table's BLOB.
TABSStoredBlob ReadLargeBlob(TABSPageManager& pages, int32_t session, int32_t table_id,
                             int32_t first_page_no);
// The pages a stored large BLOB takes: its data pages in order (the first page first) and the
// pages of its page list, the first of which is usually the last data page. Raises "Cannot read
// BLOB field value" (20291) when they cannot be read.
struct TABSLargeBlobPages {
  std::vector<int32_t> data_pages;
  std::vector<int32_t> list_pages;
};
TABSLargeBlobPages ReadLargeBlobPages(TABSPageManager& pages, int32_t session, int32_t table_id,
                                      int32_t first_page_no);
// Asks the page manager to free every data page and every page of the page list.
void FreeLargeBlob(TABSPageManager& pages, int32_t session, int32_t table_id,
                   int32_t first_page_no);

}  // namespace tabshift
