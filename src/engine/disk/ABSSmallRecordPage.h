// TABSSmallRecordPage: the view of a record page ("TableRecord Page", type 10) of a disk table.
// The data area holds a slot bitmap of ceil(N / 8) bytes (bit i of byte i / 8, least
// significant first, set when slot i holds a record) followed by N slots of one stored record
// each. A slot whose bit is clear holds stale bytes. N, the records per page, is fixed by the
// page data size D and the stored record size S: N = trunc((D - 1) / (S + 0.125)), one bit of
// bitmap per record being the eighth of a byte.
//
// A record of a disk table is identified by (page number, slot); its record number is
// page * N + slot.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/ABSPage.h"
#include "engine/core/ABSTypes.h"

namespace tabshift {

namespace record_page_error {
inline constexpr int32_t kRecordTooLarge = 20174;
inline constexpr int32_t kInvalidRecordCount = 20140;  // "Invalid number of records on page"
inline constexpr int32_t kPageFull = 20141;            // "Cannot add record to page. Page is full"
}  // namespace record_page_error

// N for a table; raises 20174, naming the table, when not even one record fits.
int32_t RecordsPerPage(std::string_view table_name, int32_t stored_record_size,
                       uint16_t page_data_size);

// Record numbers and record ids of a disk table with N records per page.
int64_t DiskRecordIdToNumber(const TABSRecordId& id, int32_t records_per_page);
TABSRecordId DiskNumberToRecordId(int64_t number, int32_t records_per_page);
// Orders record ids by page, then slot.
int CompareDiskRecordIds(const TABSRecordId& left, const TABSRecordId& right);

// What decides whether a fetched page is still one of the table's record pages.
struct TABSRecordPageOwner {
  int32_t table_id = 0;
  // The database's relaxed page checks; files older than 2.99 are checked relaxed too.
  bool relaxed = false;
  double file_version = 6.09;
};

// False for a page another process freed or reused: a freed counter, another type or another
// table.
bool PageBelongsToTable(const TABSPage& page, const TABSRecordPageOwner& owner);

class TABSSmallRecordPage : public TABSPageController {
 public:
  // Raises 20140 when the bitmap and N slots of `record_size` bytes exceed the data area.
  TABSSmallRecordPage(TABSPage& page, int32_t records_per_page, int32_t record_size);

  int32_t RecordsPerPage() const { return records_per_page_; }
  static int32_t BitmapSize(int32_t records_per_page) { return (records_per_page + 7) / 8; }

  bool IsSlotUsed(int32_t slot) const;
  int32_t UsedSlotCount() const;
  // The lowest clear slot, or -1 when the page is full.
  int32_t FirstFreeSlot() const;
  // The first used slot above `slot` (-1 for the first of the page), or -1.
  int32_t NextUsedSlot(int32_t slot) const;
  // The last used slot below `slot` (N for the last of the page), or -1.
  int32_t PriorUsedSlot(int32_t slot) const;

  // Takes the lowest clear slot and copies the stored record into it; raises 20141 when full.
  int32_t AddRecord(const uint8_t* stored_record);
  // False when the slot is out of range or its bit is clear.
  bool ReplaceRecord(int32_t slot, const uint8_t* stored_record);
  bool RemoveRecord(int32_t slot);
  bool ReadRecord(int32_t slot, uint8_t* stored_record) const;

 private:
  bool InRange(int32_t slot) const { return slot >= 0 && slot < records_per_page_; }
  void SetSlotUsed(int32_t slot, bool used);
  uint8_t* Slot(int32_t slot) const;

  int32_t records_per_page_;
  int32_t record_size_;
};

}  // namespace tabshift
