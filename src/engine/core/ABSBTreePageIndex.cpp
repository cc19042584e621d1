/*
 * Keeps a B+ tree keyed by page number that stores one 16-bit value per page. The record page
 * index reads that value as the page's record count, and the blob page index compares it with blob
 * sizes against the page data size. Keys compare as signed 32-bit page numbers. Update and Delete
 * throw when the page has no entry, and Update overwrites the entry's value at the path it finds.
 * The record subclass walks entries in page-number order, so record numbers run through pages in
 * that order, each page covering as many numbers as its count.
 */
#include "engine/core/ABSBTreePageIndex.h"

#include <cstring>

#include "engine/base/ABSExcept.h"

namespace tabshift {
namespace {

// Reads the first four key bytes as an int32 by memcpy, so the key bytes need not be aligned for
// int32.
int32_t LoadPageNo(const uint8_t* key) {
  int32_t page_no;
  std::memcpy(&page_no, key, sizeof page_no);
  return page_no;
}

int ComparePageNos(const uint8_t* left, const uint8_t* right) {
  const int32_t l = LoadPageNo(left);
  const int32_t r = LoadPageNo(right);
  // Returns -1, 0 or 1 instead of l - r, which could overflow for page numbers of opposite sign
  // far apart.
  return l < r ? -1 : (r < l ? 1 : 0);
}

}  // namespace

int TABSPageKeyRef::CompareKey(const TABSBTreeProbe& probe, const uint8_t* key) const {
  return ComparePageNos(probe.key, key);
}

// The reference is ignored, so a probe matches an entry by its page number alone, whatever the
// stored value.
int TABSPageKeyRef::CompareEntry(const TABSBTreeProbe& probe, const uint8_t* key,
                                 const uint8_t*) const {
  return ComparePageNos(probe.key, key);
}

int TABSPageKeyRef::CompareStored(const uint8_t* left_key, const uint8_t* left_reference,
                                  const uint8_t* right_key, const uint8_t* right_reference) const {
  // When either reference is missing, equal page numbers compare as 0, which is how lookups by key
  // alone find their entry.
  const int result = ComparePageNos(left_key, right_key);
  // Page numbers are unique: with references, equal keys are out of order.
  return result == 0 && left_reference != nullptr && right_reference != nullptr ? 1 : result;
}

TABSBTreePageIndex::TABSBTreePageIndex(TABSPageManager& manager)
    : manager_(manager),
      tree_(manager, TABSPageKeyRef::kKeySize, TABSPageKeyRef::kReferenceSize, order_) {}

bool TABSBTreePageIndex::FindPage(int32_t session, int32_t page_no, TABSKeyPath& path) {
  // The probe carries only the key, with no reference and no full key, so the search matches on
  // page number alone.
  const TABSBTreeProbe probe{reinterpret_cast<const uint8_t*>(&page_no), nullptr, nullptr};
  return tree_.FindEntry(session, probe, path);
}

void TABSBTreePageIndex::Insert(int32_t session, int32_t page_no, uint16_t value) {
  // The 16-bit value goes into the tree as the probe's reference, next to the page-number key.
  const TABSBTreeProbe probe{reinterpret_cast<const uint8_t*>(&page_no),
                             reinterpret_cast<const uint8_t*>(&value), nullptr};
  tree_.Insert(session, probe);
}

void TABSBTreePageIndex::Update(int32_t session, int32_t page_no, uint16_t value) {
  TABSKeyPath path;
  if (!FindPage(session, page_no, path)) {
    throw EABSException(page_index_error::kEntryNotFound,
                        "Index error: cannot delete entry. Entry not found");
  }
  // Only the value at the found path is rewritten; the key stays the same, so the entry's place in
  // the tree does not move.
  tree_.WriteReference(session, path, reinterpret_cast<const uint8_t*>(&value));
}

void TABSBTreePageIndex::Delete(int32_t session, int32_t page_no) {
  const TABSBTreeProbe probe{reinterpret_cast<const uint8_t*>(&page_no), nullptr, nullptr};
  if (!tree_.Delete(session, probe)) {
    throw EABSException(page_index_error::kEntryNotFound,
                        "Index error: cannot delete entry. Entry not found");
  }
}

// A null value buffer makes ReadEntry fill only the key.
int32_t TABSBTreePageIndex::PageNoAt(int32_t session, const TABSKeyPath& path) {
  uint8_t key[TABSPageKeyRef::kKeySize];
  tree_.ReadEntry(session, path, key, nullptr);
  return LoadPageNo(key);
}

uint16_t TABSBTreePageIndex::ValueAt(int32_t session, const TABSKeyPath& path) {
  uint16_t value;
  tree_.ReadEntry(session, path, nullptr, reinterpret_cast<uint8_t*>(&value));
  return value;
}

// Adds up the count of every entry; an empty index gives 0.
int64_t TABSBTreeRecordPageIndex::RecordCount(int32_t session) {
  int64_t count = 0;
  TABSKeyPath path;
  for (bool found = FindFirst(session, path); found; found = FindNext(session, path)) {
    count += ValueAt(session, path);
  }
  return count;
}

bool TABSBTreeRecordPageIndex::FindPageWithRoom(int32_t session, int32_t records_per_page,
                                                int32_t& page_no) {
  TABSKeyPath path;
  for (bool found = FindFirst(session, path); found; found = FindNext(session, path)) {
    // Picks the lowest-numbered page whose count is below records_per_page; with counts 10 and 7
    // and 10 per page, the second page is chosen.
    if (ValueAt(session, path) < records_per_page) {
      page_no = PageNoAt(session, path);
      return true;
    }
  }
  return false;
}

void TABSBTreeRecordPageIndex::RecNoToPosition(int32_t session, int64_t rec_no, int32_t& page_no,
                                               int32_t& position) {
  TABSKeyPath path;
  // A negative rec_no skips the loop and throws. With counts 5 and 8, rec_no 7 misses the first
  // page (7 < 5 is false) and drops to 2, which is position 2 on the second page.
  for (bool found = rec_no >= 0 && FindFirst(session, path); found;
       found = FindNext(session, path)) {
    const uint16_t count = ValueAt(session, path);
    if (rec_no < count) {
      page_no = PageNoAt(session, path);
      position = static_cast<int32_t>(rec_no);
      return;
    }
    rec_no -= count;
  }
  throw EABSException(page_index_error::kRecNoBeyondCount,
                      "Cannot set RecNo greater than RecordCount");
}

int64_t TABSBTreeRecordPageIndex::PositionToRecNo(int32_t session, int32_t page_no,
                                                  int32_t position) {
  int64_t rec_no = 0;
  TABSKeyPath path;
  for (bool found = FindFirst(session, path); found; found = FindNext(session, path)) {
    // Returns the counts of all earlier pages plus position; with counts 5 and 8, position 2 on
    // the second page gives 7.
    if (PageNoAt(session, path) == page_no) return rec_no + position;
    rec_no += ValueAt(session, path);
  }
  throw EABSException(btree_error::kInvalidIndexPageNo, "Index error: invalid page number");
}

void TABSBTreeRecordPageIndex::CheckRecordCount(int32_t session, int64_t table_record_count) {
  const int64_t count = RecordCount(session);
  if (count != table_record_count) {
    throw EABSException(page_index_error::kRecordCountMismatch,
                        "Invalid table RecordPageIndex or MostUpdated. "
                        "RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d",
                        {count, table_record_count});
  }
}

bool TABSBTreeBlobPageIndex::FindPageWithRoom(int32_t session, int32_t blob_size,
                                              int32_t& page_no) {
  // Two bytes of page data are kept back, and a page qualifies only when its value plus blob_size
  // is strictly below that limit. With 4096 bytes of data the limit is 4094: a value of 4000
  // leaves room for a 93-byte blob but not a 94-byte one.
  const int64_t limit = static_cast<int64_t>(Manager().PageDataSize()) - 2;
  TABSKeyPath path;
  for (bool found = FindFirst(session, path); found; found = FindNext(session, path)) {
    if (ValueAt(session, path) + static_cast<int64_t>(blob_size) < limit) {
      page_no = PageNoAt(session, path);
      return true;
    }
  }
  return false;
}

}  // namespace tabshift
