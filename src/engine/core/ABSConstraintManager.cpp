/*
 * Keeps a table's constraint definitions: not-null and check constraints on single fields, and
 * primary-key and unique constraints over indexes. Definitions are copied in or added from
 * indexes, then resolved so that each field or index they name also carries its ObjectID.
 * CheckConstraints uses those IDs to test a record image field by field and, for keys, by index
 * lookup. A failed test either raises an engine error or returns false, depending on the caller's
 * `raise` flag.
 */
#include "engine/core/ABSConstraintManager.h"

#include <string>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSDatabaseData.h"
#include "engine/core/ABSTableData.h"
#include "platform/System.h"

namespace tabshift {

namespace {

// Native error codes raised with the matching messages below.
constexpr int32_t kNotImplementedOnSet = 30036;
constexpr int32_t kNotImplementedOnName = 30037;
constexpr int32_t kFieldNoNotFound = 30024;
constexpr int32_t kNullViolation = 30026;
constexpr int32_t kBelowMinimum = 30029;
constexpr int32_t kAboveMaximum = 30030;
constexpr int32_t kPrimaryNullViolation = 30330;
constexpr int32_t kFieldNotFound = 30027;
constexpr int32_t kKeyFieldNotFound = 30331;
constexpr int32_t kDuplicatePrimary = 30319;
constexpr int32_t kDuplicateUnique = 30320;
constexpr int32_t kIndexNotFound = 30325;

// The caller picks the error code, so a missing target field and a missing key column report
// different errors.
int FieldNoByName(TABSTableData& table, const std::string& name, int32_t native_error) {
  const int field_no = table.FieldManager()->FieldDefs().FindByName(name);
  if (field_no < 0) RaiseEngineErrorFmt(native_error, "Field '%s' not found", {name});
  return field_no;
}

int FieldNoByObjectID(TABSTableData& table, int32_t object_id) {
  const int field_no = table.FieldManager()->FieldDefs().FindByObjectID(object_id);
  if (field_no < 0) RaiseEngineErrorFmt(kFieldNoNotFound, "Field #%d not found", {object_id});
  return field_no;
}

bool IsKeyKind(uint8_t kind) {
  return kind == constraint_kind::kPrimary || kind == constraint_kind::kUnique;
}

}  // namespace

void TABSBaseConstraintManager::SetConstraintDefs(const TABSConstraintDefs& defs) {
  // Every kind is checked before anything is assigned, so an unsupported kind raises while the
  // current definitions are still unchanged.
  for (int i = 0; i < defs.Count(); ++i) {
    const uint8_t kind = defs.Item(i).Kind();
    if (!IsKeyKind(kind) && kind != constraint_kind::kNotNull && kind != constraint_kind::kCheck) {
      RaiseEngineError(kNotImplementedOnSet, "Not implemented yet");
    }
  }
  constraint_defs_.Assign(defs);
  for (int i = 0; i < constraint_defs_.Count(); ++i) {
    TABSConstraintDef& constraint = constraint_defs_.Item(i);
    constraint.ObjectID = table_->Database().NextObjectId();
    constraint.Table.Name = table_->Name();
    Resolve(constraint);
  }
  // Naming runs as a second pass, after every definition has its table name and target set,
  // because GiveName builds names from both and checks them against the whole list.
  for (int i = 0; i < constraint_defs_.Count(); ++i) GiveName(constraint_defs_.Item(i));
}

void TABSBaseConstraintManager::Resolve(TABSConstraintDef& constraint) {
  auto* key = dynamic_cast<TABSConstraintDefUnique*>(&constraint);
  // A constraint that is not a key targets one field by name, and only that field's ObjectID is
  // recorded.
  if (key == nullptr) {
    const int field_no = FieldNoByName(*table_, constraint.Target.Name, kFieldNotFound);
    constraint.Target.ObjectID = table_->FieldManager()->FieldDefs().Item(field_no).ObjectID;
    return;
  }
  TABSIndexDefs& indexes = table_->IndexManager()->IndexDefs();
  const TABSIndexDef* index = indexes.ItemByName(key->Target.Name);
  if (index == nullptr) {
    RaiseEngineErrorFmt(kIndexNotFound, "Index '%s' not found", {key->Target.Name});
  }
  key->Target.ObjectID = index->ObjectID;
  // The column list is rebuilt from the index on every resolve, so resolving twice never
  // duplicates columns.
  key->Columns.clear();
  for (const TABSIndexColumn& column : index->Columns) {
    const int field_no = FieldNoByName(*table_, column.ColumnName, kKeyFieldNotFound);
    key->Columns.push_back(
        {column.ColumnName, table_->FieldManager()->FieldDefs().Item(field_no).ObjectID});
  }
}

void TABSBaseConstraintManager::GiveName(TABSConstraintDef& constraint) {
  if (!constraint.Name.empty()) return;
  const bool not_null = constraint.Kind() == constraint_kind::kNotNull;
  // Only not-null and check constraints can be named automatically. An unnamed primary-key or
  // unique constraint raises here.
  if (!not_null && constraint.Kind() != constraint_kind::kCheck) {
    RaiseEngineError(kNotImplementedOnName, "Not implemented yet");
  }
  const std::string base = std::string(not_null ? "$C_NotNull$" : "$C_Check$") +
                           constraint.Table.Name + "$" + constraint.Target.Name;
  std::string name = base;
  // If table Orders has a not-null constraint on Qty, the first try is "$C_NotNull$Orders$Qty". On
  // a clash, a random number from 0 to 65534 is appended, and the loop keeps trying until the name
  // is free.
  while (constraint_defs_.FindByName(name) >= 0) {
    name = base + std::to_string(platform::Random32() % 65535);
  }
  constraint.Name = name;
}

void TABSBaseConstraintManager::AddIndexConstraint(int32_t index_object_id) {
  const TABSIndexDef* index = table_->IndexManager()->IndexDefs().ItemByObjectID(index_object_id);
  // An unknown index, or one that is neither unique nor primary, is ignored without error.
  if (index == nullptr || !(index->Unique || index->Primary)) return;
  std::unique_ptr<TABSConstraintDefUnique> constraint;
  // When both flags are set, the index is treated as primary.
  if (index->Primary) {
    constraint = std::make_unique<TABSConstraintDefPrimary>();
  } else {
    constraint = std::make_unique<TABSConstraintDefUnique>();
  }
  constraint->Name = index->Primary ? "C_PK" : "C_Unique";
  // Column names are appended after a "$", so a primary index over A and B gives "C_PK$A$B".
  for (const TABSIndexColumn& column : index->Columns) constraint->Name += "$" + column.ColumnName;
  constraint->ObjectID = table_->Database().NextObjectId();
  constraint->Table.Name = table_->Name();
  constraint->Target.Name = index->Name;
  Resolve(*constraint);
  constraint_defs_.Add(std::move(constraint));
}

void TABSBaseConstraintManager::DropIndexConstraint(int32_t index_object_id) {
  // Walks backwards so that deleting an item does not shift items not yet visited. Every key
  // constraint over the index is removed.
  for (int i = constraint_defs_.Count() - 1; i >= 0; --i) {
    const TABSConstraintDef& constraint = constraint_defs_.Item(i);
    if (IsKeyKind(constraint.Kind()) && constraint.Target.ObjectID == index_object_id) {
      constraint_defs_.Delete(i);
    }
  }
}

bool TABSBaseConstraintManager::Violated(bool raise, int32_t native_error,
                                         const std::string& message) const {
  // Without `raise` the result is simply false, so callers can return this call directly as their
  // own result.
  if (raise) RaiseEngineError(native_error, message);
  return false;
}

bool TABSBaseConstraintManager::CheckConstraints(int32_t session, const uint8_t* record,
                                                 bool check_keys, bool raise,
                                                 const TABSRecordId& record_id, bool inserting,
                                                 const uint8_t* first_read) {
  // Checks run in list order and stop at the first failure.
  for (int i = 0; i < constraint_defs_.Count(); ++i) {
    const TABSConstraintDef& constraint = constraint_defs_.Item(i);
    bool passed = true;
    if (const auto* key = dynamic_cast<const TABSConstraintDefUnique*>(&constraint)) {
      // With `check_keys` false, primary-key and unique constraints are skipped and only field
      // constraints are checked.
      if (check_keys) {
        passed = CheckKey(session, *key, record, raise, record_id, inserting, first_read);
      }
    } else {
      passed = CheckField(constraint, record, raise);
    }
    if (!passed) return false;
  }
  return true;
}

bool TABSBaseConstraintManager::CheckKey(int32_t session, const TABSConstraintDefUnique& constraint,
                                         const uint8_t* record, bool raise,
                                         const TABSRecordId& record_id, bool inserting,
                                         const uint8_t* first_read) {
  const bool primary = constraint.Kind() == constraint_kind::kPrimary;
  if (primary) {
    bool all_null = true;
    std::string names;
    for (const TABSConstraintRef& column : constraint.Columns) {
      all_null =
          all_null && record_image::IsNull(record, FieldNoByObjectID(*table_, column.ObjectID));
      names += (names.empty() ? "" : ",") + column.Name;
    }
    // Only a key whose every column is null fails here. A partly null key goes on to the duplicate
    // check. The message lists the columns comma-joined, such as "A,B".
    if (all_null && !constraint.Columns.empty()) {
      return Violated(raise, kPrimaryNullViolation,
                      Format("Constraint '%s' violated. Value in field '%s' cannot be null",
                             {constraint.Name, names}));
    }
  }
  // A table with no record manager, or no records, cannot hold a duplicate.
  if (table_->RecordManager() == nullptr || table_->RecordManager()->RecordCount() == 0) {
    return true;
  }
  TABSIndex& index = table_->IndexManager()->GetIndex(constraint.Target.ObjectID);
  // On an update, a key whose values all match the record as first read cannot clash with anything
  // new, so the index lookup is skipped. Two nulls count as equal here.
  if (!inserting && first_read != nullptr) {
    bool same_key = true;
    for (const TABSConstraintRef& column : constraint.Columns) {
      const int field_no = FieldNoByObjectID(*table_, column.ObjectID);
      const TABSVariant now = table_->FieldManager()->FieldValue(field_no, record);
      const TABSVariant before = table_->FieldManager()->FieldValue(field_no, first_read);
      same_key = same_key && now.IsNull() == before.IsNull() &&
                 (now.IsNull() || now.Compare(before) == TABSCompareResult::Equal);
    }
    if (same_key) return true;
  }
  // On an update, the record's own id goes to KeyExists. On an insert, a default-constructed id
  // goes instead.
  const TABSRecordId other = inserting ? TABSRecordId() : record_id;
  if (!index.KeyExists(session, record, other)) return true;
  if (primary) {
    return Violated(
        raise, kDuplicatePrimary,
        Format("Primary Key constraint '%s' violated. Duplicate found.", {constraint.Name}));
  }
  return Violated(raise, kDuplicateUnique,
                  Format("Constraint unique '%s' violated. Duplicate found.", {constraint.Name}));
}

bool TABSBaseConstraintManager::CheckField(const TABSConstraintDef& constraint,
                                           const uint8_t* record, bool raise) {
  const int field_no = FieldNoByObjectID(*table_, constraint.Target.ObjectID);
  if (constraint.Kind() == constraint_kind::kNotNull && record_image::IsNull(record, field_no)) {
    return Violated(raise, kNullViolation,
                    Format("Constraint '%s' violated. Value in field '%s' cannot be null",
                           {constraint.Name, constraint.Target.Name}));
  }
  const auto* check = dynamic_cast<const TABSConstraintDefCheck*>(&constraint);
  // Null values pass a check constraint, and so do constraints that are neither not-null nor
  // check.
  if (check == nullptr || record_image::IsNull(record, field_no)) return true;
  const TABSVariant value = table_->FieldManager()->FieldValue(field_no, record);
  // A null bound sets no limit on that side. Both bounds are inclusive: with MinValue 10, a value
  // of 10 compares Equal and passes, while 9 makes MinValue compare Greater and fails.
  if (!check->MinValue.IsNull() && check->MinValue.Compare(value) == TABSCompareResult::Greater) {
    return Violated(
        raise, kBelowMinimum,
        Format("Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
               {constraint.Name, constraint.Target.Name, check->MinValue.GetAsString()}));
  }
  if (!check->MaxValue.IsNull() && check->MaxValue.Compare(value) == TABSCompareResult::Less) {
    return Violated(
        raise, kAboveMaximum,
        Format("Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
               {constraint.Name, constraint.Target.Name, check->MaxValue.GetAsString()}));
  }
  return true;
}

}  // namespace tabshift
