// TABSDiskRecordManager: the record store of a disk table. Records live in the slots of record
// pages (ABSSmallRecordPage.h); the record page directory lists the table's record pages with
// the number of records on each, so rows are found without scanning the file. All page access
// runs under the calling session, so changes stay in its change set until applied.
//
// A record page that loses its last record is freed and its directory entry removed with it:
// an entry left for a freed page would send the next insert into a free page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/ABSBTreePageIndex.h"
#include "engine/core/ABSFieldManager.h"
#include "engine/core/ABSRecordManager.h"
#include "engine/disk/ABSSmallRecordPage.h"

namespace tabshift {

namespace record_store_error {
inline constexpr int32_t kFirstNotFound = 20143;  // "Record not found. PageNo=%d, ..."
inline constexpr int32_t kLastNotFound = 20144;   // "Record not found"
inline constexpr int32_t kUnreadable = 20145;     // "Record not found"
inline constexpr int32_t kCannotRebuild = 10512;  // "Cannot repair page index for large table..."
}  // namespace record_store_error

class TABSDiskRecordManager : public TABSBaseRecordManager {
 public:
  // `directory_root` is the record store section of the table metadata file: the root page of
  // the record page directory, -1 while the table has none. Raises 20174 when not even one
  // stored record fits a page.
  TABSDiskRecordManager(TABSPageManager& pages, const TABSBaseFieldManager& fields,
                        std::string_view table_name, const TABSRecordPageOwner& owner,
                        int32_t directory_root);

  int32_t RecordsPerPage() const { return records_per_page_; }
  int32_t DirectoryRootPageNo() const { return directory_.RootPageNo(); }
  // Gives a new table the root page of its record page directory.
  void CreateDirectory(int32_t session) { directory_.CreateRoot(session); }
  // (last page of the directory + 1) x records per page, 1 with an empty directory: a bound of
  // the record numbers, not a count.
  int64_t RecordNumberBound(int32_t session);
  // The counters as kept in the table header file.
  void SetCounters(int64_t record_count, int32_t change_counter);

  // Repair: whether the directory can be walked and lists exactly `record_count` records.
  bool DirectoryHoldsRecords(int32_t session, int64_t record_count);
  // Repair: a new directory listing every page below `page_count` that is one of the table's
  // record pages and `in_use` (its PFS bit set), with its used slots; the record count becomes
  // their sum. The pages of the old directory are left as they are, readable or not. Raises
  // 10512 for a table whose stored record is not smaller than a page's data area.
  void RebuildDirectory(int32_t session, int32_t page_count,
                        const std::function<bool(int32_t)>& in_use);

  void ClearRecords(int32_t session) override;
  bool AddRecord(int32_t session, const uint8_t* record, TABSRecordId& record_id) override;
  bool ReplaceRecord(int32_t session, const uint8_t* record,
                     const TABSRecordId& record_id) override;
  bool RemoveRecord(int32_t session, TABSRecordId& record_id) override;
  void ReadRecord(int32_t session, TABSNavigationRequest& request) override;
  int CompareRecordIds(const TABSRecordId& left, const TABSRecordId& right) const override;
  int64_t EstimateRecordPosition(int32_t session, const TABSRecordId& record_id) override;

  int64_t RecordIdToNumber(const TABSRecordId& id) const {
    return DiskRecordIdToNumber(id, records_per_page_);
  }
  TABSRecordId NumberToRecordId(int64_t number) const {
    return DiskNumberToRecordId(number, records_per_page_);
  }

 private:
  // A page of the table fetched by number with any type; null when it no longer belongs.
  TABSPage* FetchOwnPage(int32_t session, int32_t page_no);
  TABSPage* NewRecordPage(int32_t session);
  bool DirectoryIsEmpty(int32_t session);
  // The directory's page after (or before) `page_no`, which need not be listed itself.
  bool NeighbourPage(int32_t session, int32_t page_no, bool after, int32_t& neighbour);
  bool EdgePage(int32_t session, bool first, int32_t& page_no);
  // Copies the record of a used slot into the request and marks it found.
  void Deliver(const TABSSmallRecordPage& page, int32_t slot, TABSNavigationRequest& request);
  // Searches from page `page_no` (or its neighbours) for the next used slot in the direction.
  void ReadFrom(int32_t session, int32_t page_no, int32_t slot, bool forward,
                TABSNavigationRequest& request);
  bool HasRoom(int32_t used_slots) const { return used_slots < records_per_page_; }
  // False only when no listed page has room, so an append need not search the directory.
  bool MayHavePageWithRoom(int32_t session);
  // Keeps the count of listed pages with room in step with a directory entry that went from
  // `before` to `after` used slots (-1: no entry).
  void NoteRoomChange(int32_t before, int32_t after);

  TABSPageManager& pages_;
  const TABSBaseFieldManager& fields_;
  std::string table_name_;
  TABSRecordPageOwner owner_;
  int32_t stored_size_;
  int32_t records_per_page_;
  TABSBTreeRecordPageIndex directory_;
  // How many listed pages have room; -1 until counted. A hint only: a count that is too high
  // costs a search, and every failed change forgets it.
  int64_t pages_with_room_ = -1;
};

}  // namespace tabshift
