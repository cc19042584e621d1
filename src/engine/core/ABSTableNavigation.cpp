// Navigation of the table data: moving cursors in their order, through the records that pass
// their filter, locating records and record numbers.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSBTreeRecordIndex.h"
#include "engine/core/ABSFilteredOrder.h"
#include "engine/core/ABSScanPlanner.h"
#include "engine/core/ABSTableData.h"

namespace tabshift {

namespace {

// Error codes raised when a manager needed for navigation is missing.
constexpr int32_t kNilRecordManager = 10015;
constexpr int32_t kNilIndexManager = 10016;

}  // namespace

bool TABSTableData::PassesFilter(const TABSCursorState& cursor, const uint8_t* record) {
  // The cursor's predicate runs first, and a failing record never reaches the scan conditions.
  // These conditions are checked by a new planner on every call.
  if (cursor.filter && !cursor.filter(record)) return false;
  if (cursor.scan_conditions.Count() == 0) return true;
  return TABSScanPlanner(*this, cursor.session, cursor.scan_conditions).MeetsConditions(record);
}

void TABSTableData::MarkInFilterBitmap(TABSCursorState& cursor, const TABSRecordId& record_id,
                                       const uint8_t* record) {
  if (!cursor.filter_bitmap.Active()) return;
  // When the bitmap was filled at one less than the current counter, it was current before this
  // change. This assumes the counter has already gone up by one for the change being marked.
  // Example: bitmap filled at 7, counter now 8, so 8 - 1 = 7 counts as current.
  const bool was_current = !cursor.filter_bitmap.IsStale(record_manager_->ChangeCounter() - 1);
  cursor.filter_bitmap.Mark(RecordIdToNumber(record_id),
                            record != nullptr && PassesFilter(cursor, record));
  // Re-stamping keeps a current bitmap current, so FilteredOrder can rebuild from it. An older
  // bitmap stays stale and forces a full scan later.
  if (was_current) cursor.filter_bitmap.MarkFilled(record_manager_->ChangeCounter());
}

void TABSTableData::ForgetFilteredOrders() {
  for (TABSCursorState* cursor : cursors_) cursor->FilterChanged();
}

bool TABSTableData::ReadById(int32_t session, const TABSRecordId& id,
                             std::vector<uint8_t>& record) {
  // The buffer is resized on every call, so one vector can be reused across reads.
  record.resize(static_cast<size_t>(record_manager_->RecordSize()));
  TABSNavigationRequest request;
  request.record_id = id;
  request.record_buffer = record.data();
  record_manager_->ReadRecord(session, request);
  return request.result == TABSReadResult::Found;
}

bool TABSTableData::MoveTo(TABSCursorState& cursor, const TABSRecordId& id) {
  std::vector<uint8_t> record;
  // Reading into a temporary first leaves the cursor's buffer and id untouched when the record is
  // gone.
  if (!ReadById(cursor.session, id, record)) return false;
  if (cursor.record_buffer != nullptr)
    std::copy(record.begin(), record.end(), cursor.record_buffer);
  cursor.record_id = id;
  cursor.at_beginning = false;
  cursor.at_end = false;
  return true;
}

// The planner visits what it chose; the order then follows the cursor's.
void TABSTableData::FillFilteredOrder(TABSCursorState& cursor, TABSFilteredOrder& order) {
  TABSRecordBitmap& bitmap = cursor.filter_bitmap;
  // Emptying the bits first means records that no longer pass leave no mark behind.
  bitmap.Bits().SetSize(0);
  TABSScanPlanner planner(*this, cursor.session, cursor.scan_conditions);
  planner.Run(cursor.filter, [&](const TABSRecordId& id, const uint8_t* record) {
    const int64_t number = RecordIdToNumber(id);
    bitmap.Mark(number, true);
    order.Add(id, number, record);
    // Returning true keeps the planner visiting every candidate.
    return true;
  });
  order.Sort();
  bitmap.SetActive(true);
  // The bitmap is stamped with the counter it was built at, and MarkInFilterBitmap checks later
  // changes against that stamp.
  bitmap.MarkFilled(record_manager_->ChangeCounter());
}

// After the cursor's own row changes its bitmap is still current: the records it marks only
// need to be put in order again.
void TABSTableData::OrderFromBitmap(TABSCursorState& cursor, TABSFilteredOrder& order) {
  const TABSBitsArray& bits = cursor.filter_bitmap.Bits();
  std::vector<uint8_t> record;
  for (int32_t number = bits.FindFirst(true); number >= 0; number = bits.FindNext(number, true)) {
    const TABSRecordId id = NumberToRecordId(number);
    // Records are read only when the order sorts by key. Otherwise the empty buffer's data is
    // passed, and unreadable records are kept by id and number.
    if (order.InKeyOrder() && !ReadById(cursor.session, id, record)) continue;
    order.Add(id, number, record.data());
  }
  order.Sort();
}

TABSFilteredOrder& TABSTableData::FilteredOrder(TABSCursorState& cursor) {
  if (record_manager_ == nullptr) RaiseEngineError(kNilRecordManager, "Nil pointer occured");
  const int32_t change_counter = record_manager_->ChangeCounter();
  const int64_t record_count = record_manager_->RecordCount();
  // The cached order is reused while the cursor's index, the change counter and the record count
  // all match what it was built for.
  if (cursor.filtered_order != nullptr &&
      cursor.filtered_order->IsCurrent(cursor.index_id, change_counter, record_count)) {
    return *cursor.filtered_order;
  }
  const TABSRecordKeyRef* key_ref = nullptr;
  if (cursor.index_id >= 0) {
    if (index_manager_ == nullptr) RaiseEngineError(kNilIndexManager, "Nil pointer occured");
    key_ref = &RecordIndexOf(*this, cursor.index_id).KeyRef();
  }
  auto order =
      std::make_shared<TABSFilteredOrder>(key_ref, cursor.index_id, change_counter, record_count);
  const TABSRecordBitmap& bitmap = cursor.filter_bitmap;
  // The bitmap shortcut needs an earlier order to have existed, along with an active, current
  // bitmap. Otherwise the planner scans the table again.
  if (cursor.filtered_order != nullptr && bitmap.Active() && !bitmap.IsStale(change_counter)) {
    OrderFromBitmap(cursor, *order);
  } else {
    FillFilteredOrder(cursor, *order);
  }
  // Replacing the shared order releases the old one once no other holder keeps it.
  cursor.filtered_order = std::move(order);
  return *cursor.filtered_order;
}

int64_t TABSTableData::CursorPosition(TABSCursorState& cursor, TABSFilteredOrder& order,
                                      bool& exact) {
  std::vector<uint8_t> record;
  // In key order the record's key says where it stands; a record gone has no place there.
  if (order.InKeyOrder() && !ReadById(cursor.session, cursor.record_id, record)) return -1;
  // exact reports whether the cursor's record itself is in the order. Otherwise the result is
  // where it would be inserted.
  return order.LowerBound(cursor.record_id, RecordIdToNumber(cursor.record_id), record.data(),
                          exact);
}

TABSReadResult TABSTableData::NavigateFiltered(TABSCursorState& cursor, TABSNavigateTo where) {
  TABSFilteredOrder& order = FilteredOrder(cursor);
  const bool forward = where == TABSNavigateTo::First || where == TABSNavigateTo::Next;
  int64_t position;
  // First, or Next from the beginning, starts at position 0. Last, or Prior from the end, starts
  // at Count - 1. A cursor standing off either edge moves past it.
  if (where == TABSNavigateTo::First || (where == TABSNavigateTo::Next && cursor.at_beginning)) {
    position = 0;
  } else if (where == TABSNavigateTo::Last ||
             (where == TABSNavigateTo::Prior && cursor.at_end && !cursor.at_beginning)) {
    position = order.Count() - 1;
  } else if (cursor.at_beginning || cursor.at_end) {
    // Next at the end gives Count and Prior at the beginning gives -1, so both fall out of range
    // below.
    position = forward ? order.Count() : -1;
  } else {
    bool exact = false;
    const int64_t here = CursorPosition(cursor, order, exact);
    if (here < 0) return TABSReadResult::NotFound;
    // Example: a 5-record order with the cursor exactly at 2 moves Next to 3 and Prior to 1. If
    // the cursor's record has left the filter and its lower bound is 2, Next lands on 2 and Prior
    // on 1.
    position = forward ? here + (exact ? 1 : 0) : here - 1;
  }
  if (position < 0 || position >= order.Count()) {
    // Running off the order leaves the cursor at the edge it moved toward.
    cursor.at_beginning = !forward;
    cursor.at_end = forward;
    return forward ? TABSReadResult::End : TABSReadResult::Beginning;
  }
  // A record that cannot be read returns NotFound and leaves the cursor's flags as they were.
  if (!MoveTo(cursor, order.At(position))) return TABSReadResult::NotFound;
  order.Remember(position);
  return TABSReadResult::Found;
}

void TABSTableData::ReadInOrder(TABSCursorState& cursor, TABSNavigationRequest& request) {
  if (record_manager_ == nullptr) RaiseEngineError(kNilRecordManager, "Nil pointer occured");
  // With no index, or when rereading the current record, the record manager answers directly.
  if (cursor.index_id < 0 || request.direction == TABSReadDirection::Current) {
    record_manager_->ReadRecord(cursor.session, request);
    return;
  }
  if (index_manager_ == nullptr) RaiseEngineError(kNilIndexManager, "Nil pointer occured");
  TABSIndex& index = index_manager_->GetIndex(cursor.index_id);
  std::vector<uint8_t> key(static_cast<size_t>(record_manager_->RecordSize()));
  // The index positions by the current record's key, so that record is read into the key buffer.
  // At either edge the key buffer stays zero-filled.
  if (!request.at_beginning && !request.at_end) {
    TABSNavigationRequest current;
    current.record_id = request.record_id;
    current.record_buffer = key.data();
    record_manager_->ReadRecord(cursor.session, current);
    if (current.result != TABSReadResult::Found) {
      request.result = TABSReadResult::NotFound;
      return;
    }
  }
  index.ReadRecordId(cursor.session, request, key.data());
  if (request.result != TABSReadResult::Found) return;
  TABSNavigationRequest fetch;
  fetch.record_id = request.record_id;
  fetch.record_buffer = request.record_buffer;
  // The index yields only a record id, so the record itself is fetched into the caller's buffer.
  record_manager_->ReadRecord(cursor.session, fetch);
  request.result = fetch.result;
}

TABSReadResult TABSTableData::NavigateRecord(TABSCursorState& cursor, TABSNavigateTo where) {
  // Filtered cursors take the filtered-order path.
  std::lock_guard guard(DatabaseLock());
  if (record_manager_ == nullptr) RaiseEngineError(kNilRecordManager, "Nil pointer occured");
  if (cursor.HasFilter()) return NavigateFiltered(cursor, where);
  std::vector<uint8_t> record(static_cast<size_t>(record_manager_->RecordSize()));
  TABSNavigationRequest request;
  request.record_buffer = record.data();
  request.record_id = cursor.record_id;
  const bool forward = where == TABSNavigateTo::First || where == TABSNavigateTo::Next;
  request.direction = forward ? TABSReadDirection::Next : TABSReadDirection::Prior;
  // First forces a start from the beginning and Last from the end. Next and Prior carry over the
  // cursor's edge flags, so Next from the beginning reads the first record and Prior from the end
  // reads the last.
  request.at_beginning =
      where == TABSNavigateTo::First || (where != TABSNavigateTo::Last && cursor.at_beginning);
  request.at_end =
      where == TABSNavigateTo::Last || (where != TABSNavigateTo::First && cursor.at_end);
  ReadInOrder(cursor, request);
  switch (request.result) {
    case TABSReadResult::Found:
      cursor.record_id = request.record_id;
      cursor.at_beginning = false;
      cursor.at_end = false;
      // The record is copied to the cursor only when one was found and the cursor has a buffer.
      if (cursor.record_buffer != nullptr) {
        std::copy(record.begin(), record.end(), cursor.record_buffer);
      }
      break;
    case TABSReadResult::Beginning:
      cursor.at_beginning = true;
      cursor.at_end = false;
      break;
    case TABSReadResult::End:
      cursor.at_end = true;
      cursor.at_beginning = false;
      break;
    // NotFound leaves the cursor exactly as it was.
    case TABSReadResult::NotFound:
      break;
  }
  return request.result;
}

bool TABSTableData::LocateRecord(TABSCursorState& cursor,
                                 const std::function<bool(const uint8_t* record)>& matches) {
  return LocateRecord(cursor, TABSScanSearchConditionArray(), matches);
}

// Without conditions of its own the search runs through the cursor's filtered order; with
// them the planner looks for candidates in the cursor's conditions and these together.
bool TABSTableData::LocateRecord(TABSCursorState& cursor,
                                 const TABSScanSearchConditionArray& conditions,
                                 const std::function<bool(const uint8_t* record)>& matches) {
  std::lock_guard guard(DatabaseLock());
  if (record_manager_ == nullptr) RaiseEngineError(kNilRecordManager, "Nil pointer occured");
  // The filtered path walks the cached order from its start and skips unreadable records. The
  // first match becomes the cursor's remembered position.
  if (conditions.Count() == 0 && cursor.HasFilter()) {
    TABSFilteredOrder& order = FilteredOrder(cursor);
    std::vector<uint8_t> record;
    for (int64_t position = 0; position < order.Count(); ++position) {
      if (!ReadById(cursor.session, order.At(position), record)) continue;
      if (!matches || matches(record.data())) {
        order.Remember(position);
        return MoveTo(cursor, order.At(position));
      }
    }
    return false;
  }
  // The cursor's own scan conditions are kept and the caller's are appended, so the planner can
  // narrow by both. The cursor's predicate and the matcher are checked per record.
  TABSScanSearchConditionArray all = cursor.scan_conditions;
  for (int32_t i = 0; i < conditions.Count(); ++i) all.Add(conditions.Item(i));
  TABSScanPlanner planner(*this, cursor.session, all);
  const TABSRecordKeyRef* key_ref =
      cursor.index_id >= 0 ? &RecordIndexOf(*this, cursor.index_id).KeyRef() : nullptr;
  // found is local and never checked for currency, so its counter and count are 0.
  TABSFilteredOrder found(key_ref, cursor.index_id, 0, 0);
  // When the planner visits in the cursor's order its first find is the answer.
  const TABSScanPlan& plan = planner.Plan();
  // A range over the cursor's own index, or any other plan when the cursor has no index, visits
  // records in the cursor's order.
  const bool in_cursor_order = plan.kind == TABSScanPlan::Kind::kIndexRange
                                   ? plan.index_id == cursor.index_id
                                   : cursor.index_id < 0;
  planner.Run(
      [&](const uint8_t* record) {
        return (!cursor.filter || cursor.filter(record)) && (!matches || matches(record));
      },
      [&](const TABSRecordId& id, const uint8_t* record) {
        found.Add(id, RecordIdToNumber(id), record);
        // Returning false ends the visit at the first find when the order already matches.
        // Otherwise every find is collected and sorted so the earliest in the cursor's order wins.
        return !in_cursor_order;
      });
  if (found.Count() == 0) return false;
  found.Sort();
  return MoveTo(cursor, found.At(0));
}

bool TABSTableData::FindKey(TABSCursorState& cursor, const uint8_t* key) {
  std::lock_guard guard(DatabaseLock());
  // Without a cursor index there is no key to compare, so the result is false.
  if (cursor.index_id < 0 || index_manager_ == nullptr) return false;
  const TABSRecordKeyRef& key_ref = RecordIndexOf(*this, cursor.index_id).KeyRef();
  std::vector<uint8_t> full_key(static_cast<size_t>(key_ref.FullKeySize()));
  // The key is built from a whole record buffer in the index's full key form.
  key_ref.BuildFullKey(key, full_key.data());
  TABSScanSearchConditionArray equal;
  TABSScanSearchCondition& condition = equal.Add();
  condition.op = TABSScanOperator::Equal;
  condition.index_id = cursor.index_id;
  condition.SetKey(full_key.data(), key_ref.FullKeySize());
  // LocateRecord takes the database lock again while it is already held here, so the lock must let
  // the same thread re-enter.
  return LocateRecord(cursor, equal, nullptr);
}

void TABSTableData::StandAfterDelete(TABSCursorState& cursor, bool has_neighbour,
                                     const TABSRecordId& neighbour) {
  // A delete never leaves the cursor at the end. With no neighbour it stands at the beginning.
  cursor.at_end = false;
  cursor.at_beginning = !has_neighbour;
  if (!has_neighbour) return;
  cursor.record_id = neighbour;
  if (cursor.record_buffer != nullptr) ReadIntoCursor(cursor);
}

void TABSTableData::ReadIntoCursor(TABSCursorState& cursor) {
  TABSNavigationRequest request;
  request.record_id = cursor.record_id;
  request.record_buffer = cursor.record_buffer;
  // The read result is not checked, so the buffer holds whatever the record manager wrote.
  record_manager_->ReadRecord(cursor.session, request);
}

bool TABSTableData::FindNeighbour(TABSCursorState& cursor, TABSRecordId& found) {
  if (cursor.HasFilter()) {
    TABSFilteredOrder& order = FilteredOrder(cursor);
    bool exact = false;
    const int64_t here = CursorPosition(cursor, order, exact);
    if (here < 0) return false;
    // Example: in a 3-record order with the cursor exactly at 2, next is 3, which is past the end,
    // so record 1 is chosen. When the cursor's record is not in the order, the record at its lower
    // bound comes first.
    const int64_t next = here + (exact ? 1 : 0);
    if (next < order.Count()) {
      found = order.At(next);
      return true;
    }
    if (here == 0) return false;
    found = order.At(here - 1);
    return true;
  }
  // The probe copies only the session, index, record id and flags, so it navigates unfiltered and
  // fills no record buffer. Next is tried before Prior.
  for (const TABSNavigateTo where : {TABSNavigateTo::Next, TABSNavigateTo::Prior}) {
    TABSCursorState probe;
    probe.session = cursor.session;
    probe.index_id = cursor.index_id;
    probe.record_id = cursor.record_id;
    probe.at_beginning = false;
    probe.at_end = false;
    if (NavigateRecord(probe, where) == TABSReadResult::Found) {
      found = probe.record_id;
      return true;
    }
  }
  return false;
}

int64_t TABSTableData::FilteredRecordCount(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  // Unfiltered counts come from the engine's own count.
  if (!cursor.HasFilter()) return GetRecordCountUnfiltered(cursor);
  return FilteredOrder(cursor).Count();
}

bool TABSTableData::SetRecNo(TABSCursorState& cursor, int64_t record_no) {
  std::lock_guard guard(DatabaseLock());
  // Record numbers start at 1 and map to positions record_no - 1. Example: record number 1 is
  // position 0.
  if (!cursor.HasFilter() && cursor.index_id < 0) return SetRecNoUnfiltered(cursor, record_no);
  if (record_no < 1) return false;
  if (!cursor.HasFilter()) {
    // Without a filter, the index finds the nth record in its order after a bounds check against
    // the total record count.
    if (record_no > record_manager_->RecordCount()) return false;
    TABSRecordId id;
    return RecordIndexOf(*this, cursor.index_id).SetRecNoInOrder(cursor.session, id, record_no) &&
           MoveTo(cursor, id);
  }
  TABSFilteredOrder& order = FilteredOrder(cursor);
  if (record_no > order.Count()) return false;
  if (!MoveTo(cursor, order.At(record_no - 1))) return false;
  order.Remember(record_no - 1);
  return true;
}

int64_t TABSTableData::GetRecNo(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  // A cursor at either edge has no record number and returns -1.
  if (cursor.at_beginning || cursor.at_end) return -1;
  if (!cursor.HasFilter() && cursor.index_id < 0) return GetRecNoUnfiltered(cursor);
  if (!cursor.HasFilter()) {
    std::vector<uint8_t> record;
    if (!ReadById(cursor.session, cursor.record_id, record)) return -1;
    return RecordIndexOf(*this, cursor.index_id)
        .GetRecNoInOrder(cursor.session, cursor.record_id, record);
  }
  TABSFilteredOrder& order = FilteredOrder(cursor);
  bool exact = false;
  const int64_t position = CursorPosition(cursor, order, exact);
  // A record that has left the filter has no number here, so the result is -1.
  return exact ? position + 1 : -1;
}

}  // namespace tabshift
