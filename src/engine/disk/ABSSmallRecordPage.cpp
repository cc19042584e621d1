/*
 * Implements the record-page arithmetic and the slot bitmap of a disk table's record pages.
 * RecordsPerPage fixes N from the page data size and the stored record size. The record-id helpers
 * map (page, slot) to a linear record number with that N and back, and PageBelongsToTable decides
 * whether a fetched page still belongs to the table. TABSSmallRecordPage reads and edits the
 * bitmap at the start of the data area and copies fixed-size records between callers and the slots
 * after it. Each method that changes the page marks it dirty.
 */
#include "engine/disk/ABSSmallRecordPage.h"

#include <cstring>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSPageManager.h"
#include "engine/disk/ABSDiskFileLayout.h"

namespace tabshift {

// Example: D = 4096 and S = 100 give 4095 / 100.125 = 40.9, so N = 40; that needs 5 bitmap bytes
// plus 4000 record bytes, which is 4005 and fits within 4096.
int32_t RecordsPerPage(std::string_view table_name, int32_t stored_record_size,
                       uint16_t page_data_size) {
  // Computed in floating point: each record costs its bytes and one eighth of a bitmap byte.
  const double fit = (static_cast<double>(page_data_size) - 1.0) /
                     (static_cast<double>(stored_record_size) + 0.125);
  // A non-positive size is refused before the cast, because it would make the quotient huge or
  // negative; for example, S = 0 would otherwise give 4095 / 0.125 = 32760. The cast truncates
  // toward zero.
  const int32_t count = stored_record_size <= 0 || fit < 1.0 ? 0 : static_cast<int32_t>(fit);
  if (count == 0) {
    RaiseEngineErrorFmt(record_page_error::kRecordTooLarge,
                        "Cannot create table %s. Record size %d is too large to fit in current "
                        "database page size %d. Please increase page size of database file or "
                        "decrease record size",
                        {table_name, stored_record_size, static_cast<int32_t>(page_data_size)});
  }
  return count;
}

int64_t DiskRecordIdToNumber(const TABSRecordId& id, int32_t records_per_page) {
  // The product is taken in 64 bits so that a large page number times N cannot overflow int32; for
  // example, with N = 40, page 3 slot 7 is record 127.
  return static_cast<int64_t>(id.page_no) * records_per_page + id.item_no;
}

// The inverse of DiskRecordIdToNumber: 127 / 40 = 3 and 127 % 40 = 7. N must not be zero.
TABSRecordId DiskNumberToRecordId(int64_t number, int32_t records_per_page) {
  return {static_cast<int32_t>(number / records_per_page),
          static_cast<int16_t>(number % records_per_page)};
}

int CompareDiskRecordIds(const TABSRecordId& left, const TABSRecordId& right) {
  if (left.page_no != right.page_no) return left.page_no < right.page_no ? -1 : 1;
  if (left.item_no != right.item_no) return left.item_no < right.item_no ? -1 : 1;
  return 0;
}

bool PageBelongsToTable(const TABSPage& page, const TABSRecordPageOwner& owner) {
  // Relaxed checking and files older than the oldest current layout accept every page. Otherwise,
  // all three tests must hold: the write counter has not passed kWrapAt, the page has the record
  // type, and the page's table id is the owner's.
  if (owner.relaxed || owner.file_version < disk_layout::kOldestCurrentVersion) return true;
  return page.WriteCounter() <= page_layout::kWrapAt &&
         page.PageType() == page_type::kTableRecord &&
         page_layout::TableId(page.Buffer()) == owner.table_id;
}

TABSSmallRecordPage::TABSSmallRecordPage(TABSPage& page, int32_t records_per_page,
                                         int32_t record_size)
    : TABSPageController(page), records_per_page_(records_per_page), record_size_(record_size) {
  // The sum is taken in 64 bits so that N * record_size cannot overflow before it is compared with
  // the data size.
  const int64_t needed = static_cast<int64_t>(BitmapSize(records_per_page)) +
                         static_cast<int64_t>(records_per_page) * record_size;
  if (records_per_page <= 0 || record_size <= 0 ||
      needed > static_cast<int64_t>(page.Manager().PageDataSize())) {
    RaiseEngineError(record_page_error::kInvalidRecordCount, "Invalid number of records on page");
  }
}

bool TABSSmallRecordPage::IsSlotUsed(int32_t slot) const {
  // The range test comes first, so an out-of-range slot reads no byte. Slot 10, for example, is
  // bit 2 of byte 1.
  return InRange(slot) && (Data()[slot / 8] >> (slot % 8) & 1) != 0;
}

// No range check is made here; AddRecord passes a slot from FirstFreeSlot, and RemoveRecord passes
// one that IsSlotUsed has already accepted.
void TABSSmallRecordPage::SetSlotUsed(int32_t slot, bool used) {
  const auto bit = static_cast<uint8_t>(1u << (slot % 8));
  if (used) {
    Data()[slot / 8] |= bit;
  } else {
    Data()[slot / 8] &= static_cast<uint8_t>(~bit);
  }
}

uint8_t* TABSSmallRecordPage::Slot(int32_t slot) const {
  // Slots start right after the bitmap; with N = 40 and S = 100, slot 7 begins at data offset 5 +
  // 700 = 705.
  return Data() + BitmapSize(records_per_page_) + static_cast<size_t>(slot) * record_size_;
}

int32_t TABSSmallRecordPage::UsedSlotCount() const {
  int32_t count = 0;
  // The count comes from scanning all N bits each time; none is cached.
  for (int32_t slot = 0; slot < records_per_page_; ++slot) count += IsSlotUsed(slot) ? 1 : 0;
  return count;
}

int32_t TABSSmallRecordPage::FirstFreeSlot() const {
  for (int32_t slot = 0; slot < records_per_page_; ++slot) {
    if (!IsSlotUsed(slot)) return slot;
  }
  return -1;
}

int32_t TABSSmallRecordPage::NextUsedSlot(int32_t slot) const {
  // Any negative slot starts the scan at slot 0.
  for (int32_t next = slot < 0 ? 0 : slot + 1; next < records_per_page_; ++next) {
    if (IsSlotUsed(next)) return next;
  }
  return -1;
}

int32_t TABSSmallRecordPage::PriorUsedSlot(int32_t slot) const {
  // A slot above N is clamped to N, so the scan starts at the page's last slot, N - 1.
  for (int32_t prior = (slot > records_per_page_ ? records_per_page_ : slot) - 1; prior >= 0;
       --prior) {
    if (IsSlotUsed(prior)) return prior;
  }
  return -1;
}

int32_t TABSSmallRecordPage::AddRecord(const uint8_t* stored_record) {
  const int32_t slot = FirstFreeSlot();
  if (slot < 0) {
    RaiseEngineError(record_page_error::kPageFull, "Cannot add record to page. Page is full");
  }
  SetSlotUsed(slot, true);
  std::memcpy(Slot(slot), stored_record, static_cast<size_t>(record_size_));
  MarkDirty();
  return slot;
}

bool TABSSmallRecordPage::ReplaceRecord(int32_t slot, const uint8_t* stored_record) {
  if (!IsSlotUsed(slot)) return false;
  std::memcpy(Slot(slot), stored_record, static_cast<size_t>(record_size_));
  MarkDirty();
  return true;
}

bool TABSSmallRecordPage::RemoveRecord(int32_t slot) {
  if (!IsSlotUsed(slot)) return false;
  // Only the bit is cleared; the slot keeps its old bytes until AddRecord reuses it.
  SetSlotUsed(slot, false);
  MarkDirty();
  return true;
}

bool TABSSmallRecordPage::ReadRecord(int32_t slot, uint8_t* stored_record) const {
  // A clear or out-of-range slot leaves the caller's buffer untouched.
  if (!IsSlotUsed(slot)) return false;
  std::memcpy(stored_record, Slot(slot), static_cast<size_t>(record_size_));
  return true;
}

}  // namespace tabshift
