/*
 * Maps table records to B+ tree entries. Each key is a fixed-size, possibly truncated prefix of
 * the indexed columns, and each reference is a 6-byte record id. Every comparison goes through the
 * nested Order, so public methods call order_->Begin first to set the session and the column
 * count. SeekKey narrows the columns for one seek and then restores all of them. When some columns
 * are truncated, ties on stored prefixes are settled by fetching records through the table and
 * comparing their whole values. Sequential reads cache their last path, which is reused only while
 * the index id, record id and change counter all match.
 */
#include "engine/core/ABSBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/ABSExcept.h"

namespace tabshift {

// Page number goes in bytes 0-3 and item number in bytes 4-5, in host byte order; DecodeRecordId
// reads the same layout back.
void EncodeRecordId(const TABSRecordId& id, uint8_t* reference) {
  std::memcpy(reference, &id.page_no, 4);
  std::memcpy(reference + 4, &id.item_no, 2);
}

TABSRecordId DecodeRecordId(const uint8_t* reference) {
  TABSRecordId id;
  std::memcpy(&id.page_no, reference, 4);
  std::memcpy(&id.item_no, reference + 4, 2);
  return id;
}

namespace {

// Orders record ids by page number, then by item number; entries with equal keys therefore sit in
// record-id order.
int CompareRecordIds(const uint8_t* left, const uint8_t* right) {
  const TABSRecordId l = DecodeRecordId(left);
  const TABSRecordId r = DecodeRecordId(right);
  if (l.page_no != r.page_no) return l.page_no < r.page_no ? -1 : 1;
  if (l.item_no != r.item_no) return l.item_no < r.item_no ? -1 : 1;
  return 0;
}

}  // namespace

// Orders record keys; settles ties on truncated prefixes by reading both records' whole
// values. The session of the running operation is set before every tree call.
class TABSBTreeRecordIndex::Order : public TABSBTreeOrder {
 public:
  Order(const TABSRecordKeyRef& key_ref, TABSBTreeRecordIndex& index)
      : key_ref_(key_ref), index_(index), full_key_(key_ref.FullKeySize()) {}

  // A negative count selects every key column; SeekKey passes a smaller count so that only the
  // leading columns are compared.
  void Begin(int32_t session, int32_t columns) {
    session_ = session;
    columns_ = columns < 0 ? key_ref_.ColumnCount() : columns;
  }

  // Compares the probe with a stored key on the active columns and does not ask whether a
  // truncated prefix tied.
  int CompareKey(const TABSBTreeProbe& probe, const uint8_t* key) const override {
    return key_ref_.CompareKeys(probe.key, key, columns_, nullptr);
  }

  int CompareEntry(const TABSBTreeProbe& probe, const uint8_t* key,
                   const uint8_t* reference) const override {
    bool tie = false;
    const int result = key_ref_.CompareKeys(probe.key, key, columns_, &tie);
    if (result != 0) return result;
    const bool same_record =
        probe.reference != nullptr && CompareRecordIds(probe.reference, reference) == 0;
    // When the prefixes tie, the probe has a full key and the entry belongs to another record,
    // that record is fetched and its whole values decide. Two records sharing a long prefix
    // therefore still sort by their real values.
    if (tie && probe.full_key != nullptr && !same_record) {
      index_.FetchRecord(session_, DecodeRecordId(reference), record_);
      key_ref_.BuildFullKey(record_.data(), full_key_.data());
      const int full = key_ref_.CompareFullKeys(probe.full_key, full_key_.data(), columns_);
      if (full != 0) return full;
    }
    // Equal keys fall back to record ids, for example probe (5,2) against entry (5,3) gives -1. A
    // probe without a reference matches any record with that key and returns 0.
    return probe.reference == nullptr ? 0 : CompareRecordIds(probe.reference, reference);
  }

  int CompareStored(const uint8_t* left_key, const uint8_t* left_reference,
                    const uint8_t* right_key, const uint8_t* right_reference) const override {
    bool tie = false;
    // Always uses every column, whatever Begin last set, because stored entries are compared
    // whole.
    const int result = key_ref_.CompareKeys(left_key, right_key, key_ref_.ColumnCount(), &tie);
    if (result != 0) return result;
    // Prefixes alone cannot show the order of records whose long values share them.
    if (tie) return -1;
    if (left_reference == nullptr || right_reference == nullptr) return 0;
    return CompareRecordIds(left_reference, right_reference);
  }

 private:
  const TABSRecordKeyRef& key_ref_;
  TABSBTreeRecordIndex& index_;
  int32_t session_ = 0;
  int32_t columns_ = 0;
  // Mutable so the const comparisons can reuse these buffers; full_key_ is sized once to
  // FullKeySize in the constructor.
  mutable std::vector<uint8_t> record_;
  mutable std::vector<uint8_t> full_key_;
};

TABSBTreeRecordIndex::TABSBTreeRecordIndex(TABSPageManager& manager, TABSIndexTableAccess& table,
                                           TABSIndexDescription description)
    : manager_(manager),
      table_(table),
      description_(std::move(description)),
      key_ref_(description_.columns),
      order_(std::make_unique<Order>(key_ref_, *this)),
      tree_(manager, static_cast<uint16_t>(key_ref_.KeySize()), TABSRecordKeyRef::kReferenceSize,
            *order_) {
  // The tree starts at the root page stored in the description; BuildIndex replaces it with a
  // newly created root.
  tree_.SetRootPageNo(description_.root_page_no);
}

TABSBTreeRecordIndex::~TABSBTreeRecordIndex() = default;

void TABSBTreeRecordIndex::FetchRecord(int32_t session, const TABSRecordId& id,
                                       std::vector<uint8_t>& record) {
  if (!table_.ReadRecordBuffer(session, id, record)) {
    throw EABSException(record_index_error::kCannotRetrieveRecord,
                        "Cannot retrieve record for index");
  }
}

// The full key is built only when some column is truncated. An empty full_key makes Probe pass
// null, so CompareEntry never fetches records for it. The reference is filled only when an id is
// given.
TABSBTreeRecordIndex::Keys TABSBTreeRecordIndex::MakeKeys(const std::vector<uint8_t>& record,
                                                          const TABSRecordId* id) const {
  Keys keys;
  keys.key.resize(key_ref_.KeySize());
  key_ref_.BuildKey(record.data(), keys.key.data());
  if (key_ref_.HasTruncatedColumns()) {
    keys.full_key.resize(key_ref_.FullKeySize());
    key_ref_.BuildFullKey(record.data(), keys.full_key.data());
  }
  if (id != nullptr) EncodeRecordId(*id, keys.reference);
  return keys;
}

TABSBTreeProbe TABSBTreeRecordIndex::Probe(const Keys& keys, bool with_reference) const {
  return {keys.key.data(), with_reference ? keys.reference : nullptr,
          keys.full_key.empty() ? nullptr : keys.full_key.data()};
}

void TABSBTreeRecordIndex::BuildIndex(
    int32_t session, const std::function<bool(TABSRecordId&, std::vector<uint8_t>&)>& next_record) {
  // The new root's page number goes into the description before any record is inserted, and
  // insertion goes on until next_record returns false.
  tree_.CreateRoot(session);
  description_.root_page_no = tree_.RootPageNo();
  TABSRecordId id;
  std::vector<uint8_t> record;
  while (next_record(id, record)) InsertKey(session, record, id);
}

void TABSBTreeRecordIndex::FreeIndex(int32_t session) {
  tree_.Free(session);
  // -1 marks the index as having no root page.
  description_.root_page_no = -1;
}

void TABSBTreeRecordIndex::ClearIndex(int32_t session) {
  tree_.Clear(session);
}

void TABSBTreeRecordIndex::InsertKey(int32_t session, const std::vector<uint8_t>& record,
                                     const TABSRecordId& id) {
  order_->Begin(session, -1);
  const Keys keys = MakeKeys(record, &id);
  tree_.Insert(session, Probe(keys, true));
}

void TABSBTreeRecordIndex::DeleteKey(int32_t session, const std::vector<uint8_t>& record,
                                     const TABSRecordId& id) {
  order_->Begin(session, -1);
  const Keys keys = MakeKeys(record, &id);
  if (!tree_.Delete(session, Probe(keys, true))) {
    throw EABSException(record_index_error::kEntryNotFound,
                        "Index error: cannot delete entry. Entry not found");
  }
}

void TABSBTreeRecordIndex::UpdateKey(int32_t session, const std::vector<uint8_t>& before,
                                     const std::vector<uint8_t>& after, const TABSRecordId& id) {
  // Full keys on all columns are compared, so an update that leaves every indexed value unchanged
  // touches no entry.
  if (CompareRecordKeys(before, after, -1) == 0) return;
  DeleteKey(session, before, id);
  InsertKey(session, after, id);
}

bool TABSBTreeRecordIndex::IsKeyAbsent(int32_t session, const std::vector<uint8_t>& record,
                                       const TABSRecordId* own_id) {
  // Indexes that are neither unique nor primary never report a duplicate.
  if (!description_.unique && !description_.primary) return true;
  order_->Begin(session, -1);
  const Keys keys = MakeKeys(record, nullptr);
  TABSKeyPath path;
  // The probe has no reference, so an Equal seek can land on the entry of any record with this
  // key. No match means no duplicate.
  if (!tree_.Seek(session, Probe(keys, false), TABSSeekOperator::Equal, false, path)) return true;
  // Every entry whose stored key agrees is a duplicate unless a truncated value differs.
  std::vector<uint8_t> key(key_ref_.KeySize());
  uint8_t reference[TABSRecordKeyRef::kReferenceSize];
  std::vector<uint8_t> other;
  do {
    tree_.ReadEntry(session, path, key.data(), reference);
    if (key_ref_.CompareKeys(keys.key.data(), key.data(), key_ref_.ColumnCount(), nullptr) != 0) {
      return true;
    }
    const TABSRecordId other_id = DecodeRecordId(reference);
    // The record's own entry is skipped; continue in a do-while jumps to the condition, so Next
    // still advances.
    if (own_id != nullptr && other_id == *own_id) continue;
    if (!key_ref_.HasTruncatedColumns()) return false;
    FetchRecord(session, other_id, other);
    // With truncated columns, an equal stored prefix is a duplicate only when the whole values
    // match too.
    if (CompareRecordKeys(record, other, -1) == 0) return false;
  } while (tree_.Next(session, path));
  return true;
}

bool TABSBTreeRecordIndex::IsChangedKeyAbsent(int32_t session, const std::vector<uint8_t>& before,
                                              const std::vector<uint8_t>& after,
                                              const TABSRecordId& id) {
  // An unchanged key cannot create a new duplicate.
  if (CompareRecordKeys(before, after, -1) == 0) return true;
  return IsKeyAbsent(session, after, &id);
}

bool TABSBTreeRecordIndex::FindRecord(int32_t session, const TABSRecordId& id,
                                      const std::vector<uint8_t>& record, TABSKeyPath& path) {
  order_->Begin(session, -1);
  const Keys keys = MakeKeys(record, &id);
  // The probe carries the record id, so among equal keys the search lands on this record's own
  // entry.
  return tree_.FindEntry(session, Probe(keys, true), path);
}

bool TABSBTreeRecordIndex::Seek(int32_t session, const std::vector<uint8_t>& record,
                                TABSSeekOperator op, bool towards_last, TABSKeyPath& path,
                                int32_t columns) {
  const Keys keys = MakeKeys(record, nullptr);
  return SeekKey(session, keys.key.data(), op, towards_last, path, columns);
}

bool TABSBTreeRecordIndex::SeekKey(int32_t session, const uint8_t* key, TABSSeekOperator op,
                                   bool towards_last, TABSKeyPath& path, int32_t columns) {
  // Compares only the first columns key columns for this seek, then resets to all columns so later
  // calls compare whole keys.
  order_->Begin(session, columns);
  const bool found = tree_.Seek(session, {key, nullptr, nullptr}, op, towards_last, path);
  order_->Begin(session, -1);
  return found;
}

TABSRecordId TABSBTreeRecordIndex::RecordIdAtPath(int32_t session, const TABSKeyPath& path) {
  uint8_t reference[TABSRecordKeyRef::kReferenceSize];
  tree_.ReadEntry(session, path, nullptr, reference);
  return DecodeRecordId(reference);
}

void TABSBTreeRecordIndex::ReadInOrder(int32_t session, TABSIndexNavigation& request,
                                       int32_t change_counter, TABSIndexPositionCache& cache) {
  // When a read starts from an end, it returns nothing if it moves away from that end (from the
  // start going back, or from the end going forward). Otherwise it begins at First or Last.
  if (request.direction == TABSIndexNavigation::kCurrent) {
    throw EABSException(record_index_error::kGetCurrent,
                        "Invalid 'get record' mode for index: grmCurrent");
  }
  const bool forward = request.direction == TABSIndexNavigation::kNext;
  TABSKeyPath path;
  bool found;
  if (request.at_beginning || request.at_end) {
    const bool from_start = request.at_beginning;
    if (from_start != forward) {
      found = false;
    } else {
      found = forward ? tree_.First(session, path) : tree_.Last(session, path);
    }
  } else {
    // The cached path is trusted only when the index, record and change counter match; otherwise
    // the record's entry is looked up again.
    if (cache.Matches(description_.index_id, request.record_id, change_counter)) {
      path = cache.Path();
    } else if (!FindRecord(session, request.record_id, request.record, path)) {
      request.result = TABSIndexNavigation::kNotFound;
      return;
    }
    found = forward ? tree_.Next(session, path) : tree_.Prior(session, path);
  }
  if (!found) {
    // Falling off one end sets that end's flag, so the next read in the other direction starts
    // from there.
    request.result = forward ? TABSIndexNavigation::kEnd : TABSIndexNavigation::kBeginning;
    request.at_end = forward;
    request.at_beginning = !forward;
    return;
  }
  request.record_id = RecordIdAtPath(session, path);
  FetchRecord(session, request.record_id, request.record);
  request.at_beginning = false;
  request.at_end = false;
  request.result = TABSIndexNavigation::kFound;
  cache.Store(description_.index_id, request.record_id, change_counter, path);
}

void TABSBTreeRecordIndex::ReadBeyondKey(int32_t session, TABSIndexNavigation& request) {
  const bool forward = request.direction == TABSIndexNavigation::kNext;
  TABSKeyPath path;
  // Strict Greater or Less skips every entry equal to the record's key; towards_last is passed as
  // true when moving backwards.
  const bool found =
      Seek(session, request.record, forward ? TABSSeekOperator::Greater : TABSSeekOperator::Less,
           !forward, path);
  if (!found) {
    request.result = forward ? TABSIndexNavigation::kEnd : TABSIndexNavigation::kBeginning;
    return;
  }
  request.record_id = RecordIdAtPath(session, path);
  FetchRecord(session, request.record_id, request.record);
  request.result = TABSIndexNavigation::kFound;
}

// Orders two paths by their positions, level by level from the root. Depths must match, and the
// page numbers must match at each level up to the first position that differs, or it throws.
int TABSBTreeRecordIndex::ComparePaths(const TABSKeyPath& left, const TABSKeyPath& right) {
  if (left.depth != right.depth) {
    throw EABSException(record_index_error::kInvalidPath, "Invalid index key path");
  }
  for (int32_t level = 0; level < left.depth; ++level) {
    if (left.levels[level].page_no != right.levels[level].page_no) {
      throw EABSException(record_index_error::kInvalidPath, "Invalid index key path");
    }
    const int32_t l = left.levels[level].position;
    const int32_t r = right.levels[level].position;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

int64_t TABSBTreeRecordIndex::GetRecNoInOrder(int32_t session, const TABSRecordId& id,
                                              const std::vector<uint8_t>& record) {
  TABSKeyPath path;
  if (!FindRecord(session, id, record, path)) return -1;
  // Ordinal counts from zero and record numbers from one; a record with no entry gives -1.
  return tree_.Ordinal(session, path) + 1;
}

bool TABSBTreeRecordIndex::SetRecNoInOrder(int32_t session, TABSRecordId& id, int64_t rec_no) {
  uint8_t reference[TABSRecordKeyRef::kReferenceSize];
  // rec_no 1 reads the entry at ordinal 0; an ordinal with no entry returns false and leaves id
  // unchanged.
  if (!tree_.EntryAtOrdinal(session, rec_no - 1, nullptr, reference)) return false;
  id = DecodeRecordId(reference);
  return true;
}

int TABSBTreeRecordIndex::CompareRecordKeys(const std::vector<uint8_t>& left,
                                            const std::vector<uint8_t>& right,
                                            int32_t columns) const {
  // Full keys are built, so truncated columns compare on their whole values; a negative columns
  // compares every column.
  std::vector<uint8_t> left_key(key_ref_.FullKeySize());
  std::vector<uint8_t> right_key(key_ref_.FullKeySize());
  key_ref_.BuildFullKey(left.data(), left_key.data());
  key_ref_.BuildFullKey(right.data(), right_key.data());
  return key_ref_.CompareFullKeys(left_key.data(), right_key.data(),
                                  columns < 0 ? key_ref_.ColumnCount() : columns);
}

// Gives -1 for the Greater operators, 1 for the Less operators and 0 for any other operator.
int TABSBTreeRecordIndex::CompareConditionKinds(TABSSeekOperator op) {
  switch (op) {
    case TABSSeekOperator::Greater:
    case TABSSeekOperator::GreaterOrEqual:
      return -1;
    case TABSSeekOperator::Less:
    case TABSSeekOperator::LessOrEqual:
      return 1;
    default:
      return 0;
  }
}

int64_t TABSBTreeRecordIndex::EstimateRangeCount(int32_t session, const std::vector<uint8_t>* lower,
                                                 bool lower_inclusive,
                                                 const std::vector<uint8_t>* upper,
                                                 bool upper_inclusive, int64_t record_count) {
  // A bound with nothing beyond it sits at the end of the tree (fraction 1).
  const auto fraction_at = [&](const std::vector<uint8_t>* bound, TABSSeekOperator op,
                               double open) {
    if (bound == nullptr) return open;
    TABSKeyPath path;
    return Seek(session, *bound, op, false, path) ? TABSBTree::Fraction(path) : 1.0;
  };
  // A missing lower bound counts from 0. An inclusive lower bound seeks GreaterOrEqual so that
  // equal keys fall inside the range.
  const double low = fraction_at(
      lower, lower_inclusive ? TABSSeekOperator::GreaterOrEqual : TABSSeekOperator::Greater, 0.0);
  // An inclusive upper bound seeks the first entry Greater than the bound, so equal keys count
  // inside; a missing upper bound is 1.
  const double high = fraction_at(
      upper, upper_inclusive ? TABSSeekOperator::Greater : TABSSeekOperator::GreaterOrEqual, 1.0);
  // For example, 1000 records with low 0.25 and high 0.40 give 150; the result is clamped to
  // 0..record_count.
  const int64_t estimate = std::llround((high - low) * static_cast<double>(record_count));
  return std::clamp<int64_t>(estimate, 0, record_count);
}

int32_t TABSBTreeRecordIndex::EntriesPerPage() const {
  // Counts each entry as the key plus 4 bytes and uses the whole page data size, leaving out the
  // 18-byte header; 4096 bytes with a 28-byte key gives 128.
  return manager_.PageDataSize() / (key_ref_.KeySize() + 4);
}

void TABSBTreeRecordIndex::CheckIntegrity(int32_t session) {
  // Sets the session and all columns, because the integrity check compares stored entries and may
  // fetch records.
  order_->Begin(session, -1);
  tree_.CheckIntegrity(session);
}

}  // namespace tabshift
