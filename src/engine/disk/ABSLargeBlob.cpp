/*
 * Writes, reads, lists and frees large BLOBs spread over BLOB pages stamped with the table id: a
 * descriptor on the first page, then the stored bytes, then a page list that starts right after
 * the last stored byte. LoadLayout is the one place that reads and damage-checks the descriptor
 * and the page list. ReadLargeBlob, ReadLargeBlobPages and FreeLargeBlob each start from
 * LoadLayout and turn any engine error into the cannot-read error. WriteLargeBlob builds the same
 * layout in one pass: data pages, then the list, then the descriptor on the first page, which it
 * holds throughout.
 */
#include "engine/disk/ABSLargeBlob.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/ABSExcept.h"
#include "engine/disk/ABSDiskFileLayout.h"
#include "engine/disk/ABSHeldPage.h"

namespace tabshift {
namespace {

// Where the first stored byte sits on the first page: after the BLOB header and the 10-byte
// descriptor.
constexpr int32_t kFirstData = static_cast<int32_t>(TABSLargeBlobDescriptor::kFirstDataOffset);
constexpr int32_t kPageNoSize = 4;

// The damage checks of this file all end in this one error, whichever check failed.
[[noreturn]] void RaiseCannotRead() {
  RaiseEngineError(blob_error::kCannotReadLarge, "Cannot read BLOB field value");
}

void CheckThat(bool condition) {
  if (!condition) RaiseCannotRead();
}

// A live BLOB page of the table: not freed, not another table's.
void CheckOwnPage(const TABSPage& page, int32_t table_id) {
  // Rejects a page whose write counter exceeds kWrapAt or whose stamped table id differs, so a
  // reference into a freed page or into another table's BLOB reads as damage.
  CheckThat(page.WriteCounter() <= page_layout::kWrapAt &&
            page_layout::TableId(page.Buffer()) == table_id);
}

TABSPage* NewBlobPage(TABSPageManager& pages, int32_t session, int32_t table_id) {
  TABSPage* page = pages.AddPage(session, page_type::kTableBlob);
  // CheckOwnPage later compares against this stamp, and every page of the BLOB gets it, list pages
  // included.
  page_layout::SetTableId(page->Buffer(), table_id);
  return page;
}

void EncodeDescriptor(uint8_t* data, const TABSLargeBlobDescriptor& descriptor) {
  // Fields are copied in host byte order right after the BLOB header: page number, offset, then
  // count.
  uint8_t* at = data + TABSLargeBlobDescriptor::kOffset;
  std::memcpy(at, &descriptor.list_page_no, 4);
  std::memcpy(at + 4, &descriptor.list_offset, 2);
  std::memcpy(at + 6, &descriptor.data_page_count, 4);
}

TABSLargeBlobDescriptor DecodeDescriptor(const uint8_t* data) {
  TABSLargeBlobDescriptor descriptor;
  const uint8_t* at = data + TABSLargeBlobDescriptor::kOffset;
  std::memcpy(&descriptor.list_page_no, at, 4);
  std::memcpy(&descriptor.list_offset, at + 4, 2);
  std::memcpy(&descriptor.data_page_count, at + 6, 4);
  return descriptor;
}

// Where a stored large BLOB lives, every number checked against the file.
struct LargeBlobLayout {
  TABSBlobHeader header;
  std::vector<int32_t> data_pages;
  std::vector<int32_t> list_pages;
};

LargeBlobLayout LoadLayout(TABSPageManager& pages, int32_t session, int32_t table_id,
                           int32_t first_page_no) {
  const int64_t data_size = pages.PageDataSize();
  const int32_t page_count = pages.GetPageCount();
  // Page 0 and numbers at or past the page count are never accepted as BLOB pages.
  const auto valid_page = [&](int32_t page_no) { return page_no > 0 && page_no < page_count; };
  CheckThat(valid_page(first_page_no));
  LargeBlobLayout layout;
  TABSLargeBlobDescriptor descriptor;
  {
    // The first page is held only inside this block; the header and descriptor are copied out
    // before it is released.
    TABSHeldPage first(pages, pages.GetPage(session, first_page_no, true, page_type::kTableBlob));
    // A freed page keeps its bytes but not its write counter.
    CheckOwnPage(*first, table_id);
    layout.header = TABSBlobHeader::Decode(first->Data());
    descriptor = DecodeDescriptor(first->Data());
  }
  const int64_t length = layout.header.stored_length;
  const int64_t count = descriptor.data_page_count;
  CheckThat(length >= 0 && IsLargeBlob(length, static_cast<uint16_t>(data_size)));
  // Bounds the count from both sides: at least the pages the length needs, fewer than the file
  // has, and at most one more than needed. With D = 1000 and length 2000, 3 pages are needed; a
  // count of 4 fails because 2 * 1000 is not below 2000.
  CheckThat(count >= LargeBlobDataPageCount(length, static_cast<uint16_t>(data_size)) &&
            count < page_count && (count - 2) * data_size < length);
  // An offset below D leaves at least one list byte on the first list page, so each pass of the
  // loop below makes progress.
  CheckThat(valid_page(descriptor.list_page_no) && descriptor.list_offset < data_size);

  // The page list: 4 * c bytes from the descriptor's place, on pages linked by NextPageNo.
  std::vector<uint8_t> list(static_cast<size_t>(count) * kPageNoSize);
  size_t done = 0;
  int32_t page_no = descriptor.list_page_no;
  int64_t offset = descriptor.list_offset;
  while (true) {
    CheckThat(valid_page(page_no));
    // No page of the list may come back: a loop in the links is damage.
    CheckThat(std::find(layout.list_pages.begin(), layout.list_pages.end(), page_no) ==
              layout.list_pages.end());
    layout.list_pages.push_back(page_no);
    TABSHeldPage page(pages, pages.GetPage(session, page_no, true, page_type::kTableBlob));
    CheckOwnPage(*page, table_id);
    const size_t take = std::min(list.size() - done, static_cast<size_t>(data_size - offset));
    std::memcpy(list.data() + done, page->Data() + offset, take);
    done += take;
    if (done == list.size()) break;
    // A link is followed only while list bytes remain, so the last list page's NextPageNo is never
    // read.
    page_no = page_layout::NextPageNo(page->Buffer());
    offset = 0;
  }
  layout.data_pages.resize(static_cast<size_t>(count));
  // The list bytes become int32 page numbers in host byte order, the same order WriteLargeBlob
  // stores them in.
  std::memcpy(layout.data_pages.data(), list.data(), list.size());
  CheckThat(layout.data_pages.front() == first_page_no);
  for (const int32_t data_page : layout.data_pages) CheckThat(valid_page(data_page));
  return layout;
}

}  // namespace

int32_t LargeBlobDataPageCount(int64_t stored_length, uint16_t page_data_size) {
  // Worked example: with D = 1000 and n = 2000, the first page holds 968 bytes, and the remaining
  // 1032 need two more pages, for 3 in all.
  const int64_t rest = std::max<int64_t>(0, stored_length - (page_data_size - kFirstData));
  return static_cast<int32_t>(1 + (rest + page_data_size - 1) / page_data_size);
}

int32_t WriteLargeBlob(TABSPageManager& pages, int32_t session, int32_t table_id,
                       const TABSBlobHeader& header, const uint8_t* bytes) {
  const int32_t data_size = pages.PageDataSize();
  const int64_t length = header.stored_length;
  if (!IsLargeBlob(length, static_cast<uint16_t>(data_size))) {
    RaiseEngineError(blob_error::kInvalidSize, "Invalid blob field size");
  }
  const int32_t count = LargeBlobDataPageCount(length, static_cast<uint16_t>(data_size));
  std::vector<int32_t> data_pages;
  // The first page stays held to the end, so the descriptor can be filled in once the list's place
  // is known.
  TABSHeldPage first(pages, NewBlobPage(pages, session, table_id));
  TABSBlobHeader stored = header;
  stored.blob_id = TABSBlobReference::kLargeBlobId;
  stored.Encode(first->Data());
  data_pages.push_back(first->PageNo());

  int64_t written = std::min<int64_t>(length, data_size - kFirstData);
  std::memcpy(first->Data() + kFirstData, bytes, static_cast<size_t>(written));
  TABSHeldPage last(pages, nullptr);
  // end is the first free byte on the page that last holds, and the page list starts there.
  int32_t end = kFirstData + static_cast<int32_t>(written);
  for (int32_t i = 1; i < count; ++i) {
    last.Reset(NewBlobPage(pages, session, table_id));
    const int64_t take = std::min<int64_t>(length - written, data_size);
    std::memcpy(last->Data(), bytes + written, static_cast<size_t>(take));
    written += take;
    end = static_cast<int32_t>(take);
    data_pages.push_back(last->PageNo());
  }
  // A full last data page leaves no room, so the list starts at offset 0 of a fresh page that the
  // data page does not link to.
  if (end == data_size) {
    last.Reset(NewBlobPage(pages, session, table_id));
    end = 0;
  }
  const TABSLargeBlobDescriptor descriptor{last->PageNo(), static_cast<uint16_t>(end), count};

  // The page numbers go in as the raw bytes of the int32 vector, spilling onto new pages linked
  // through NextPageNo whenever a page fills.
  const auto* list = reinterpret_cast<const uint8_t*>(data_pages.data());
  size_t list_done = 0;
  const size_t list_size = data_pages.size() * kPageNoSize;
  while (true) {
    const size_t take = std::min(list_size - list_done, static_cast<size_t>(data_size - end));
    std::memcpy(last->Data() + end, list + list_done, take);
    list_done += take;
    last->SetDirty(true);
    if (list_done == list_size) break;
    TABSPage* next = NewBlobPage(pages, session, table_id);
    page_layout::SetNextPageNo(last->Buffer(), next->PageNo());
    last.Reset(next);
    end = 0;
  }
  // The descriptor is written last, once the list's first page and offset are fixed.
  EncodeDescriptor(first->Data(), descriptor);
  first->SetDirty(true);
  return first->PageNo();
}

TABSStoredBlob ReadLargeBlob(TABSPageManager& pages, int32_t session, int32_t table_id,
                             int32_t first_page_no) {
  LargeBlobLayout layout;
  // Any engine error raised while loading, whatever its code, becomes the cannot-read error.
  try {
    layout = LoadLayout(pages, session, table_id, first_page_no);
  } catch (const EABSException&) {
    RaiseCannotRead();
  }
  CheckBlobSize(layout.header);
  const int64_t data_size = pages.PageDataSize();
  TABSStoredBlob blob{layout.header, {}};
  // The count bounds the length and the page count bounds the count, so this allocation stays
  // within what the file's pages can hold.
  blob.bytes.resize(static_cast<size_t>(layout.header.stored_length));
  size_t done = 0;
  // Reading stops at the stored length, so a surplus data page that LoadLayout allows is never
  // fetched.
  for (size_t i = 0; i < layout.data_pages.size() && done < blob.bytes.size(); ++i) {
    const int64_t start = i == 0 ? kFirstData : 0;
    TABSHeldPage page(pages, nullptr);
    try {
      page.Reset(pages.GetPage(session, layout.data_pages[i], true, page_type::kTableBlob));
    } catch (const EABSException&) {
      RaiseCannotRead();
    }
    // Data pages are checked here because LoadLayout only range-checks their numbers.
    CheckOwnPage(*page, table_id);
    const size_t take = std::min(blob.bytes.size() - done, static_cast<size_t>(data_size - start));
    std::memcpy(blob.bytes.data() + done, page->Data() + start, take);
    done += take;
  }
  return blob;
}

TABSLargeBlobPages ReadLargeBlobPages(TABSPageManager& pages, int32_t session, int32_t table_id,
                                      int32_t first_page_no) {
  LargeBlobLayout layout;
  try {
    layout = LoadLayout(pages, session, table_id, first_page_no);
  } catch (const EABSException&) {
    RaiseCannotRead();
  }
  return {std::move(layout.data_pages), std::move(layout.list_pages)};
}

void FreeLargeBlob(TABSPageManager& pages, int32_t session, int32_t table_id,
                   int32_t first_page_no) {
  LargeBlobLayout layout;
  try {
    layout = LoadLayout(pages, session, table_id, first_page_no);
    // Only the table's own pages are freed: a damaged page list must not free another's.
    for (const int32_t page_no : layout.data_pages) {
      TABSHeldPage page(pages, pages.GetPage(session, page_no, true, page_type::kTableBlob));
      CheckOwnPage(*page, table_id);
    }
  } catch (const EABSException&) {
    RaiseCannotRead();
  }
  // Deleting starts only after every check has passed, so a damaged BLOB frees none of its pages.
  for (const int32_t page_no : layout.data_pages) pages.DeletePage(session, page_no);
  for (const int32_t page_no : layout.list_pages) {
    // When the list followed the stored bytes on the last data page, that page is also the first
    // list page; skipping it here keeps it from being freed twice.
    if (page_no != layout.data_pages.back()) pages.DeletePage(session, page_no);
  }
}

}  // namespace tabshift
