/*
 * Stores a disk table's records in fixed-size slots of record pages and keeps a B-tree directory
 * that maps each record page number to its count of used slots. Adds look up a listed page with
 * room through the directory, steered by a cached count of such pages, or else add a new page;
 * removals lower the count and free a page with its entry once it empties. Reads start at a record
 * id or at the directory's first or last page and step through used slots, moving to the
 * neighbouring listed page when one runs out. Every page is fetched through FetchOwnPage, which
 * turns a page that no longer belongs to the table into null. The repair methods check the
 * directory against the pages or rebuild it from them.
 */
#include "engine/disk/ABSDiskRecordManager.h"

#include <cassert>
#include <utility>
#include <vector>

#include "engine/base/ABSExcept.h"
#include "engine/disk/ABSDiskFileLayout.h"
#include "engine/disk/ABSHeldPage.h"
#include "engine/disk/ABSPageSearch.h"

namespace tabshift {

// The initialisers use stored_size_ when working out records_per_page_, so stored_size_ must stay
// declared before records_per_page_.
TABSDiskRecordManager::TABSDiskRecordManager(TABSPageManager& pages,
                                             const TABSBaseFieldManager& fields,
                                             std::string_view table_name,
                                             const TABSRecordPageOwner& owner,
                                             int32_t directory_root)
    : TABSBaseRecordManager(fields.RecordBufferSize()),
      pages_(pages),
      fields_(fields),
      table_name_(table_name),
      owner_(owner),
      stored_size_(fields.StoredRecordSize()),
      records_per_page_(tabshift::RecordsPerPage(table_name, stored_size_, pages.PageDataSize())),
      directory_(pages) {
  // A root of -1 leaves the directory without a root, and every method that walks it checks
  // RootPageNo() < 0 first.
  directory_.SetRootPageNo(directory_root);
}

void TABSDiskRecordManager::SetCounters(int64_t record_count, int32_t change_counter) {
  record_count_ = record_count;
  change_counter_ = change_counter;
}

// Fails on any listed page that can't be fetched as the table's, on any entry whose count differs
// from its page's used slots, or on any engine exception. For example, entries of 5 and 3 that
// match their pages give 8, so this is true only for a record_count of 8.
bool TABSDiskRecordManager::DirectoryHoldsRecords(int32_t session, int64_t record_count) {
  if (directory_.RootPageNo() < 0) return record_count == 0;
  int64_t listed = 0;
  try {
    TABSKeyPath path;
    for (bool more = directory_.FindFirst(session, path); more;
         more = directory_.FindNext(session, path)) {
      TABSHeldPage page(pages_, FetchOwnPage(session, directory_.PageNoAt(session, path)));
      if (page.Get() == nullptr) return false;
      const TABSSmallRecordPage records(*page, records_per_page_, stored_size_);
      if (records.UsedSlotCount() != directory_.ValueAt(session, path)) return false;
      listed += records.UsedSlotCount();
    }
  } catch (const EABSException&) {
    return false;
  }
  return listed == record_count;
}

// The new root replaces the old one in the object only; the old directory's pages are neither read
// nor freed. change_counter_ is left as it is.
void TABSDiskRecordManager::RebuildDirectory(int32_t session, int32_t page_count,
                                             const std::function<bool(int32_t)>& in_use) {
  if (stored_size_ >= pages_.PageDataSize()) {
    RaiseEngineErrorFmt(record_store_error::kCannotRebuild,
                        "Cannot repair page index for large table. Table name: \"%s\"",
                        {table_name_});
  }
  directory_.SetRootPageNo(-1);
  directory_.CreateRoot(session);
  // The old count of pages with room describes the old directory, so it is marked unknown and the
  // next MayHavePageWithRoom recounts it.
  pages_with_room_ = -1;
  int64_t record_count = 0;
  // Page 0 is never looked at.
  for (int32_t page_no = 1; page_no < page_count; ++page_no) {
    TABSHeldPage page(pages_, nullptr);
    try {
      if (!in_use(page_no)) continue;
      page.Reset(pages_.GetPage(session, page_no, false, page_header::kAnyPageType));
    } catch (const EABSException&) {
      continue;  // unreadable: no page of the table
    }
    // A page must pass the owner check and also carry this table's id, which NewRecordPage writes.
    if (!PageBelongsToTable(*page, owner_) ||
        page_layout::TableId(page->Buffer()) != owner_.table_id) {
      continue;
    }
    const TABSSmallRecordPage records(*page, records_per_page_, stored_size_);
    const int32_t used = records.UsedSlotCount();
    // Empty pages stay unlisted, matching RemoveRecord, which frees a page once its last record is
    // removed.
    if (used == 0) continue;
    directory_.Insert(session, page_no, static_cast<uint16_t>(used));
    record_count += used;
  }
  record_count_ = record_count;
}

// Page numbers of 0 or less are rejected without any read. Only engine exceptions are caught.
TABSPage* TABSDiskRecordManager::FetchOwnPage(int32_t session, int32_t page_no) {
  if (page_no <= 0) return nullptr;
  TABSPage* page = nullptr;
  try {
    page = pages_.GetPage(session, page_no, true, page_header::kAnyPageType);
  } catch (const EABSException&) {
    return nullptr;  // a number past the file: the page is gone
  }
  if (PageBelongsToTable(*page, owner_)) return page;
  // A foreign page is released here, so the caller only ever holds a page this returns.
  pages_.ReleasePage(page);
  return nullptr;
}

TABSPage* TABSDiskRecordManager::NewRecordPage(int32_t session) {
  TABSPage* page = pages_.AddPage(session, page_type::kTableRecord);
  page_layout::SetTableId(page->Buffer(), owner_.table_id);
  return page;
}

bool TABSDiskRecordManager::DirectoryIsEmpty(int32_t session) {
  TABSKeyPath path;
  return directory_.RootPageNo() < 0 || !directory_.FindFirst(session, path);
}

// With 20 records per page and last listed page 7, the bound is (7 + 1) x 20 = 160. The product is
// taken in 64 bits.
int64_t TABSDiskRecordManager::RecordNumberBound(int32_t session) {
  int32_t page_no = -1;
  if (!EdgePage(session, false, page_no)) return 1;
  return (int64_t{page_no} + 1) * records_per_page_;
}

// page_no is written only when true is returned.
bool TABSDiskRecordManager::EdgePage(int32_t session, bool first, int32_t& page_no) {
  TABSKeyPath path;
  if (directory_.RootPageNo() < 0) return false;
  if (!(first ? directory_.FindFirst(session, path) : directory_.FindLast(session, path))) {
    return false;
  }
  page_no = directory_.PageNoAt(session, path);
  return true;
}

// A listed page is stepped from directly. A page that has left the directory costs a full walk of
// the directory.
bool TABSDiskRecordManager::NeighbourPage(int32_t session, int32_t page_no, bool after,
                                          int32_t& neighbour) {
  TABSKeyPath path;
  if (directory_.RootPageNo() < 0) return false;
  if (directory_.FindPage(session, page_no, path)) {
    if (!(after ? directory_.FindNext(session, path) : directory_.FindPrior(session, path))) {
      return false;
    }
    neighbour = directory_.PageNoAt(session, path);
    return true;
  }
  // The page has left the directory: walk it for the nearest listed page.
  bool found = false;
  // With listed pages 3, 8 and 12 and a missing page 10, the after case returns 12 at once. The
  // before case keeps overwriting its result, 3 and then 8, and ends with 8.
  for (bool more = directory_.FindFirst(session, path); more;
       more = directory_.FindNext(session, path)) {
    const int32_t listed = directory_.PageNoAt(session, path);
    if (after && listed > page_no) {
      neighbour = listed;
      return true;
    }
    if (!after && listed < page_no) {
      neighbour = listed;
      found = true;
    }
  }
  return found;
}

// The stored form is read into a scratch buffer and converted only when the request has a record
// buffer. With no buffer, the request is still positioned on the record.
void TABSDiskRecordManager::Deliver(const TABSSmallRecordPage& page, int32_t slot,
                                    TABSNavigationRequest& request) {
  std::vector<uint8_t> stored(static_cast<size_t>(stored_size_));
  if (!page.ReadRecord(slot, stored.data())) {
    RaiseEngineError(record_store_error::kUnreadable, "Record not found");
  }
  if (request.record_buffer != nullptr)
    fields_.StoredToBuffer(stored.data(), request.record_buffer);
  request.record_id = {page.Page().PageNo(), static_cast<int16_t>(slot)};
  request.at_beginning = false;
  request.at_end = false;
  request.result = TABSReadResult::Found;
}

// The count is made lazily by walking the whole directory when it is unknown (-1), and is 0 when
// there is no root. With 20 per page and entries of 20, 13 and 20, the count is 1.
bool TABSDiskRecordManager::MayHavePageWithRoom(int32_t session) {
  if (pages_with_room_ < 0) {
    pages_with_room_ = 0;
    TABSKeyPath path;
    if (directory_.RootPageNo() >= 0) {
      for (bool more = directory_.FindFirst(session, path); more;
           more = directory_.FindNext(session, path)) {
        if (HasRoom(directory_.ValueAt(session, path))) ++pages_with_room_;
      }
    }
  }
  return pages_with_room_ > 0;
}

// Nothing happens while the count is unknown. With 20 per page, an add that takes a page from 19
// to 20 removes one room-holder and adds none, a net change of -1.
void TABSDiskRecordManager::NoteRoomChange(int32_t before, int32_t after) {
  if (pages_with_room_ < 0) return;
  if (before >= 0 && HasRoom(before)) --pages_with_room_;
  if (after >= 0 && HasRoom(after)) ++pages_with_room_;
  assert(pages_with_room_ >= 0);
}

// Page numbers are gathered in a first walk, so the directory walk is finished before any page is
// deleted.
void TABSDiskRecordManager::ClearRecords(int32_t session) {
  if (directory_.RootPageNo() >= 0) {
    std::vector<int32_t> listed;
    TABSKeyPath path;
    for (bool more = directory_.FindFirst(session, path); more;
         more = directory_.FindNext(session, path)) {
      listed.push_back(directory_.PageNoAt(session, path));
    }
    for (const int32_t page_no : listed) pages_.DeletePage(session, page_no);
    directory_.Clear(session);
  }
  // With no listed pages left, the room count is known to be 0, not unknown.
  pages_with_room_ = 0;
  record_count_ = 0;
  change_counter_ = 0;
}

// Counters change only after the record and its directory entry are both written. Any engine
// exception forgets the room count and returns false.
bool TABSDiskRecordManager::AddRecord(int32_t session, const uint8_t* record,
                                      TABSRecordId& record_id) {
  try {
    // A table with no root, after a RebuildDirectory or a start at -1, gets its root lazily here.
    if (directory_.RootPageNo() < 0) directory_.CreateRoot(session);
    TABSHeldPage page(pages_, nullptr);
    bool listed = false;
    int32_t page_no = -1;
    while (!listed && MayHavePageWithRoom(session) &&
           FindPageWithRoomInEdgeLeaves(
               directory_, session, [&](uint16_t count) { return HasRoom(count); }, page_no)) {
      page.Reset(FetchOwnPage(session, page_no));
      listed = page.Get() != nullptr;
      // A listed page that is no longer the table's must not take the record.
      if (!listed) {
        // The stale entry is dropped, and the count is reset so that the next loop test recounts
        // from the directory as it is now.
        directory_.Delete(session, page_no);
        pages_with_room_ = -1;
      }
    }
    // Reached when the hint says no page has room, when the search finds none, or after the stale
    // entries found are dropped.
    if (!listed) page.Reset(NewRecordPage(session));
    std::vector<uint8_t> stored(static_cast<size_t>(stored_size_));
    fields_.BufferToStored(record, stored.data());
    TABSSmallRecordPage records(*page, records_per_page_, stored_size_);
    const int32_t slot = records.AddRecord(stored.data());
    const auto count = static_cast<uint16_t>(records.UsedSlotCount());
    if (listed) {
      directory_.Update(session, page->PageNo(), count);
      // count - 1 is the page's used count before this add.
      NoteRoomChange(count - 1, count);
    } else {
      directory_.Insert(session, page->PageNo(), count);
      // A brand-new page counts as having room when its single record leaves space, for example 1
      // of 20.
      NoteRoomChange(-1, count);
    }
    record_id = {page->PageNo(), static_cast<int16_t>(slot)};
  } catch (const EABSException&) {
    pages_with_room_ = -1;
    return false;
  }
  ++record_count_;
  ++change_counter_;
  return true;
}

// Replaces the record in its slot, so neither the record count nor the directory entry changes.
// The change counter grows only on success.
bool TABSDiskRecordManager::ReplaceRecord(int32_t session, const uint8_t* record,
                                          const TABSRecordId& record_id) {
  TABSHeldPage page(pages_, FetchOwnPage(session, record_id.page_no));
  if (page.Get() == nullptr) return false;
  std::vector<uint8_t> stored(static_cast<size_t>(stored_size_));
  fields_.BufferToStored(record, stored.data());
  TABSSmallRecordPage records(*page, records_per_page_, stored_size_);
  if (!records.ReplaceRecord(record_id.item_no, stored.data())) return false;
  ++change_counter_;
  return true;
}

// The inner block releases the held page before the page may be deleted below.
bool TABSDiskRecordManager::RemoveRecord(int32_t session, TABSRecordId& record_id) {
  int32_t left = 0;
  {
    TABSHeldPage page(pages_, FetchOwnPage(session, record_id.page_no));
    if (page.Get() == nullptr) return false;
    TABSSmallRecordPage records(*page, records_per_page_, stored_size_);
    if (!records.RemoveRecord(record_id.item_no)) return false;
    left = records.UsedSlotCount();
  }
  // The counters change before the directory is updated, so a directory exception still leaves the
  // record removed and counted.
  --record_count_;
  ++change_counter_;
  // A directory change that throws leaves the count unknown.
  const int64_t pages_with_room = std::exchange(pages_with_room_, -1);
  if (left == 0) {
    pages_.DeletePage(session, record_id.page_no);
    directory_.Delete(session, record_id.page_no);
  } else {
    directory_.Update(session, record_id.page_no, static_cast<uint16_t>(left));
  }
  pages_with_room_ = pages_with_room;
  // With 20 per page, going from 20 to 19 adds a room-holder. Going from 1 to 0 drops one, since
  // the entry is gone (-1).
  NoteRoomChange(left + 1, left == 0 ? -1 : left);
  return true;
}

// slot is an exclusive starting point. A vanished page, the first or a neighbour, raises
// kUnreadable, not an end result.
void TABSDiskRecordManager::ReadFrom(int32_t session, int32_t page_no, int32_t slot, bool forward,
                                     TABSNavigationRequest& request) {
  while (true) {
    TABSHeldPage page(pages_, FetchOwnPage(session, page_no));
    if (page.Get() == nullptr) {
      RaiseEngineError(record_store_error::kUnreadable, "Record not found");
    }
    const TABSSmallRecordPage records(*page, records_per_page_, stored_size_);
    const int32_t found = forward ? records.NextUsedSlot(slot) : records.PriorUsedSlot(slot);
    if (found >= 0) {
      Deliver(records, found, request);
      return;
    }
    // On success the neighbour overwrites page_no, and the loop continues on that page.
    if (!NeighbourPage(session, page_no, forward, page_no)) {
      request.result = forward ? TABSReadResult::End : TABSReadResult::Beginning;
      return;
    }
    // Restarting at -1 or at records_per_page_ makes the next page be searched from its first or
    // last slot.
    slot = forward ? -1 : records_per_page_;
  }
}

void TABSDiskRecordManager::ReadRecord(int32_t session, TABSNavigationRequest& request) {
  const bool next = request.direction == TABSReadDirection::Next;
  const bool prior = request.direction == TABSReadDirection::Prior;
  // An empty table ends every read, whatever its direction.
  if (record_count_ == 0) {
    request.result = TABSReadResult::End;
    return;
  }
  // Only a read from an edge needs the edge page; a read from a record goes to its page.
  if (request.at_beginning || request.at_end) {
    int32_t page_no = -1;
    // An edge read from the beginning uses the first page. An edge read from the end uses the last
    // page unless the direction is next.
    if (!EdgePage(session, !request.at_end || next, page_no)) {
      request.result = TABSReadResult::End;
      return;
    }
    // Moving past the edge the request sits on reports that edge and reads nothing.
    if (request.at_beginning ? prior : next) {
      request.result = request.at_beginning ? TABSReadResult::Beginning : TABSReadResult::End;
      return;
    }
    TABSHeldPage page(pages_, FetchOwnPage(session, page_no));
    // The edge page was freed or reused by another process.
    if (page.Get() == nullptr) {
      request.result = TABSReadResult::NotFound;
      return;
    }
    const TABSSmallRecordPage records(*page, records_per_page_, stored_size_);
    const int32_t slot =
        request.at_beginning ? records.NextUsedSlot(-1) : records.PriorUsedSlot(records_per_page_);
    // A listed edge page with no used slot breaks the rule that empty pages are removed, so it
    // raises instead of moving on.
    if (slot < 0 && request.at_beginning) {
      RaiseEngineErrorFmt(record_store_error::kFirstNotFound,
                          "Record not found. PageNo=%d, PageRecordCount=%d",
                          {page_no, records.UsedSlotCount()});
    }
    if (slot < 0) RaiseEngineError(record_store_error::kLastNotFound, "Record not found");
    Deliver(records, slot, request);
    return;
  }
  const TABSRecordId from = request.record_id;
  TABSHeldPage page(pages_, FetchOwnPage(session, from.page_no));
  if (page.Get() == nullptr) {
    // A vanished page ends a next read. A prior read starts over from the last slot of the last
    // listed page. An exact read reports NotFound.
    if (next) {
      request.result = TABSReadResult::End;
    } else if (prior) {
      // The page has gone: start again from the end.
      TABSRecordId last;
      if (!EdgePage(session, false, last.page_no)) {
        request.result = TABSReadResult::Beginning;
        return;
      }
      ReadFrom(session, last.page_no, records_per_page_, false, request);
    } else {
      request.result = TABSReadResult::NotFound;
    }
    return;
  }
  const TABSSmallRecordPage records(*page, records_per_page_, stored_size_);
  // An exact read delivers only a slot that is still in use.
  if (!next && !prior) {
    if (records.IsSlotUsed(from.item_no)) {
      Deliver(records, from.item_no, request);
    } else {
      request.result = TABSReadResult::NotFound;
    }
    return;
  }
  // The page is released before ReadFrom fetches it again.
  page.Reset(nullptr);
  ReadFrom(session, from.page_no, from.item_no, next, request);
}

int TABSDiskRecordManager::CompareRecordIds(const TABSRecordId& left,
                                            const TABSRecordId& right) const {
  return CompareDiskRecordIds(left, right);
}

// Gives the midpoint of the record count whatever the id, so 101 records give 50.
int64_t TABSDiskRecordManager::EstimateRecordPosition(int32_t, const TABSRecordId&) {
  return record_count_ / 2;
}

}  // namespace tabshift
