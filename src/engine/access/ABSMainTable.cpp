/*
 * Implements the table component: it holds the table name, the exclusive setting and the selected
 * index, and opens engine cursors either for browsing or for one-off table operations. It also
 * creates, empties, deletes, renames, indexes and imports tables. Structural operations hold an
 * Attachment for their scope, and those that change the schema refuse to run while the database is
 * in a transaction. Import clears the component's definitions and copies them from the source,
 * creates the table, then opens this component and copies the rows through CopyRows, collecting
 * errors as text. CopyTableIntoDatabase drives that import between two databases and is registered
 * once as the table copier.
 */
#include "engine/access/ABSMainTable.h"

#include <mutex>
#include <vector>

#include "engine/access/ABSLocalCursor.h"
#include "engine/access/ABSRowCopy.h"
#include "engine/base/ABSExcept.h"
#include "framework/Format.h"
#include "framework/Text.h"

namespace tabshift {
namespace {

// Whether the index's key fields begin with `fields` (compared without regard to case).
bool IndexStartsWith(const TIndexDef& index, const std::vector<std::string>& fields) {
  // Both lists are split with SplitFieldList, and a requested list longer than the index key can
  // never match. For example, key fields A,B match a request for a or for A,b but not for A,B,C.
  const std::vector<std::string> keys = SplitFieldList(index.Fields);
  if (keys.size() < fields.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!SameText(keys[i], fields[i])) return false;
  }
  return true;
}

bool IsTemporaryIndex(const TABSAdvIndexDef& index) {
  // An index counts as temporary by its flag or when its name contains TEMPORARY in any case.
  // CopyDefinitionsFrom leaves such indexes out of an import.
  return index.Temporary || UpperCase(index.Name).find("TEMPORARY") != std::string::npos;
}

}  // namespace

TABSTable::TABSTable(TComponent* owner) : TABSDataSet(owner) {
  // Every construction calls this, but the call_once inside registers the copier a single time.
  RegisterTableCopier();
}

TABSTable::~TABSTable() {
  Close();
}

void TABSTable::SetTableName(const std::string& name) {
  // The name and the exclusive setting are only read when a cursor is made, so they may change
  // only while the table is closed.
  CheckInactive();
  table_name_ = name;
}

void TABSTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TABSTable::SetIndexName(const std::string& name) {
  // Index name and index field names exclude each other: setting one clears the other. SelectIndex
  // prefers the field names whenever they are non-empty.
  index_name_ = name;
  index_field_names_.clear();
  ApplyIndex();
}

void TABSTable::SetIndexFieldNames(const std::string& names) {
  index_field_names_ = names;
  index_name_.clear();
  ApplyIndex();
}

void TABSTable::ApplyIndex() {
  // On a closed table nothing happens here. On an open one, pending edits must be resolved
  // (CheckBrowseMode) before the cursor switches index and moves to the first row of the new
  // order.
  if (!Active()) return;
  CheckBrowseMode();
  SelectIndex();
  First();
}

void TABSTable::CheckTableName() const {
  if (Trim(table_name_).empty()) DatabaseError("Missing TableName property", this);
}

std::unique_ptr<TABSCursor> TABSTable::MakeOperationCursor() const {
  // This cursor for single structural operations is always exclusive and writable. It is returned
  // unopened, and the caller's one operation acts on it directly.
  std::unique_ptr<TABSCursor> cursor = MakeCursor(table_name_);
  cursor->Exclusive = true;
  cursor->ReadOnly = false;
  return cursor;
}

std::unique_ptr<TABSCursor> TABSTable::OpenOperationCursor() {
  // Unlike MakeOperationCursor, this cursor is opened and honours the component's exclusive
  // setting. It uses engine_defs_ as they currently stand, without rebuilding them.
  std::unique_ptr<TABSCursor> cursor = MakeCursor(table_name_);
  cursor->Exclusive = exclusive_;
  cursor->OpenTable(engine_defs_.Fields, engine_defs_.Indexes, engine_defs_.Constraints);
  return cursor;
}

void TABSTable::RefuseInTransaction(int32_t native_error, const char* operation) const {
  // Schema changes are refused while the database has an open transaction. The caller's native
  // code and operation name go into the error.
  if (Database()->InTransaction()) {
    RaiseEngineErrorFmt(native_error, "Cannot perform '%s' operation on a database in transaction",
                        {operation});
  }
}

std::unique_ptr<TABSCursor> TABSTable::OpenTableCursor() {
  CheckTableName();
  std::unique_ptr<TABSCursor> cursor = MakeCursor(table_name_);
  cursor->Exclusive = exclusive_;
  // The cursor is read-only if either the component or its database is. Persistent field
  // definitions are added and the engine definitions rebuilt before the cursor opens with them.
  cursor->ReadOnly = ReadOnly() || Database()->ReadOnly();
  AddPersistentFieldDefs();
  BuildOpenDefinitions();
  cursor->OpenTable(engine_defs_.Fields, engine_defs_.Indexes, engine_defs_.Constraints);
  return cursor;
}

void TABSTable::SelectIndex() {
  // With field names set, the first index in index_defs_ whose key begins with those fields is
  // chosen. Only when none matches is an ad hoc order on exactly those columns requested.
  if (!index_field_names_.empty()) {
    const std::vector<std::string> fields = SplitFieldList(index_field_names_);
    for (const TIndexDef& index : index_defs_) {
      if (IndexStartsWith(index, fields)) return cursor_->SetIndexName(index.Name);
    }
    std::vector<TABSIndexColumn> columns;
    for (const std::string& field : fields) columns.push_back(TABSIndexColumn{field});
    cursor_->SetIndexForFields(columns);
    return;
  }
  // Otherwise the named index is selected, even when that name is empty.
  cursor_->SetIndexName(index_name_);
}

bool TABSTable::Exists() {
  // Without a database name there is nothing to ask. Any framework Exception while attaching or
  // asking is also reported as not existing rather than raised.
  if (DatabaseName().empty()) return false;
  try {
    Attachment asking(*this, TABSAttachReason::TableOperation);
    return Database()->TableExists(table_name_);
  } catch (const Exception&) {
    return false;
  }
}

void TABSTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  Attachment operation(*this, TABSAttachReason::TableOperation);
  std::unique_ptr<TABSCursor> cursor = MakeOperationCursor();
  AddPersistentFieldDefs();
  // Definitions made here from the framework ones are not kept: later changes of FieldDefs
  // and IndexDefs must count for the next creation.
  const bool fields_from_framework = adv_field_defs_.empty();
  const bool indexes_from_framework = adv_index_defs_.empty();
  try {
    PrepareFieldDefinitions(table_name_, FieldDefs(), adv_field_defs_);
    PrepareIndexDefinitions(index_defs_, adv_index_defs_, adv_field_defs_);
    BuildEngineDefinitions(FieldDefs(), adv_field_defs_, adv_index_defs_, Temporary(),
                           engine_defs_);
    // The transaction check runs after the definitions are built, so FieldDefs and index_defs_ may
    // already have been rebuilt from component-level definitions when this refuses. The catch
    // below still drops the derived component-level ones.
    RefuseInTransaction(native_error::kCreateTableInTransaction, "CreateTable");
    cursor->CreateTable(engine_defs_.Fields, engine_defs_.Indexes, engine_defs_.Constraints);
  } catch (...) {
    if (fields_from_framework) adv_field_defs_.clear();
    if (indexes_from_framework) adv_index_defs_.clear();
    throw;
  }
  // Success takes the same cleanup as failure: only component-level definitions that were supplied
  // beforehand survive, in their normalised form.
  if (fields_from_framework) adv_field_defs_.clear();
  if (indexes_from_framework) adv_index_defs_.clear();
}

void TABSTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                         const std::string& descending_fields,
                         const std::string& case_insensitive_fields) {
  Attachment operation(*this, TABSAttachReason::IndexDefs);
  std::unique_ptr<TABSCursor> own_cursor;
  // An open table works on its own cursor. A closed one gets a temporary opened cursor, and its
  // field definitions are loaded into FieldDefs so BuildIndexDef can resolve the named fields.
  TABSCursor* cursor = cursor_.get();
  if (Active()) {
    CheckBrowseMode();
  } else {
    Attachment reading(*this, TABSAttachReason::ReadingFieldDefs);
    own_cursor = OpenOperationCursor();
    cursor = own_cursor.get();
    cursor->LoadFieldDefs();
    EngineDefsToFieldDefs(cursor->FieldDefs(), cursor->ConstraintDefs(), FieldDefs());
  }
  if (name.empty()) {
    RaiseEngineErrorFmt(native_error::kAddIndexInvalidName, "Invalid index name '%s'", {""});
  }
  if (Trim(fields).empty()) {
    RaiseEngineErrorFmt(native_error::kAddIndexNoFields, "Cannot find index field '%s'", {""});
  }
  RefuseInTransaction(native_error::kAddIndexInTransaction, "AddIndex");
  const std::unique_ptr<TABSIndexDef> definition = BuildIndexDef(
      name, fields, descending_fields, case_insensitive_fields, "", false, options, FieldDefs());
  cursor->LoadFieldDefs();
  // The index is added under an exclusive table lock, taken with kAddIndexLockTries attempts and
  // kAddIndexLockWait between them. Failing to get the lock raises the not-exclusive error.
  if (!cursor->LockTable(TABSLocalCursor::kLockExclusive, kAddIndexLockTries, kAddIndexLockWait)) {
    RaiseEngineErrorFmt(native_error::kTableNotExclusive,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {table_name_});
  }
  // The lock is released on both the failing and the succeeding path. Afterwards the index
  // definitions are reloaded from the cursor, so the component sees the new index.
  try {
    cursor->AddIndex(*definition);
  } catch (...) {
    cursor->UnlockTable(TABSLocalCursor::kLockExclusive);
    throw;
  }
  cursor->UnlockTable(TABSLocalCursor::kLockExclusive);
  LoadIndexDefsFromCursor(*cursor);
}

bool TABSTable::ImportTable(TDataSet& source) {
  std::string error_text;
  // This form discards the error text, but the result still says whether any error was recorded.
  return ImportTable(source, error_text);
}

bool TABSTable::ImportTable(TDataSet& source, std::string& error_text, const TIndexDefs& indexes) {
  CheckInactive();
  // Success is judged by whether this import appended anything, so text already in error_text from
  // earlier calls does not count as failure.
  const size_t text_at_entry = error_text.size();
  // A closed source is opened for the import: its rows and its engine definitions are read
  // from the open table.
  const bool source_opened_here = !source.Active();
  if (source_opened_here) source.Open();
  try {
    // Every definition is cleared first, so nothing from a previous table leaks into the created
    // one.
    index_defs_.clear();
    adv_index_defs_.clear();
    FieldDefs().Clear();
    adv_field_defs_.clear();
    CopyDefinitionsFrom(source, indexes, error_text);
    try {
      // A framework Exception from creation becomes a false result with text. Other exceptions
      // propagate through the outer handler, which still closes a source opened here.
      CreateTable();
    } catch (const Exception& error) {
      error_text += Format("Error importing table. Cannot create table due to error: %s\r\n",
                           {error.Message()});
      if (source_opened_here) source.Close();
      return false;
    }
    CopyRowsFrom(source, error_text);
  } catch (...) {
    if (source_opened_here) source.Close();
    throw;
  }
  if (source_opened_here) source.Close();
  return error_text.size() == text_at_entry;
}

void TABSTable::CopyDefinitionsFrom(TDataSet& source, const TIndexDefs& indexes,
                                    std::string& error_text) {
  // A source from this engine that has component-level field definitions is copied wholesale,
  // fields and non-temporary indexes alike, and the indexes argument is then ignored. Any other
  // source provides its framework field definitions plus the given indexes.
  const auto* engine_source = dynamic_cast<const TABSDataSet*>(&source);
  if (engine_source != nullptr && !engine_source->AdvFieldDefs().empty()) {
    adv_field_defs_ = engine_source->AdvFieldDefs();
    for (const TABSAdvIndexDef& index : engine_source->AdvIndexDefs()) {
      if (!IsTemporaryIndex(index)) adv_index_defs_.push_back(index);
    }
    return;
  }
  FieldDefs() = source.FieldDefs();
  for (const TIndexDef& index : indexes) {
    // An index without fields is reported and skipped while the import continues.
    if (Trim(index.Fields).empty()) {
      error_text += Format("Cannot import index '%s'. Index type is not supported, index skipped",
                           {index.Name});
      continue;
    }
    TIndexDef copy = index;
    // An unnamed index is given the name idxPrimaryKey.
    if (copy.Name.empty()) copy.Name = "idxPrimaryKey";
    index_defs_.push_back(copy);
  }
}

void TABSTable::CopyRowsFrom(TDataSet& source, std::string& error_text) {
  // Rows go into the newly created table through this component itself. The component is opened
  // and its cursor locked for the whole copy.
  Open();
  cursor_->Lock();
  std::string copy_errors;
  try {
    if (BeforeImport) BeforeImport(*this);
    TABSRowCopyOptions options;
    options.TableName = table_name_;
    options.ProgressStart = 0;
    options.ProgressEnd = 100;
    // Row and field failures are collected into copy_errors instead of aborting, so one bad record
    // does not stop the import.
    options.ContinueOnError = true;
    if (OnImportProgress) {
      // Progress runs from 0 to 100. The handler may clear go_on, which makes CopyRows stop and
      // record the termination.
      options.Progress = [this](int progress, TDataSet&, bool& go_on) {
        OnImportProgress(*this, progress, go_on);
      };
    }
    bool go_on = true;
    CopyRows(source, *this, options, go_on, copy_errors);
    if (AfterImport) AfterImport(*this);
  } catch (...) {
    // Unlock and close happen on both paths. The collected copy errors are wrapped into one import
    // message afterwards.
    cursor_->Unlock();
    Close();
    throw;
  }
  cursor_->Unlock();
  Close();
  if (!copy_errors.empty()) {
    error_text +=
        Format("Error importing table. Cannot copy data due to error: %s\r\n", {copy_errors});
  }
}

void TABSTable::EmptyTable() {
  // Emptying goes through a separate exclusive cursor, so the component itself must be closed.
  CheckInactive();
  Attachment operation(*this, TABSAttachReason::TableOperation);
  MakeOperationCursor()->EmptyTable();
}

void TABSTable::DeleteTable() {
  // Unlike the other operations, this closes an open table instead of refusing.
  Close();
  CheckTableName();
  Attachment operation(*this, TABSAttachReason::TableOperation);
  RefuseInTransaction(native_error::kDeleteTableInTransaction, "DeleteTable");
  MakeOperationCursor()->DeleteTable();
}

void TABSTable::RenameTable(const std::string& new_name) {
  CheckInactive();
  CheckTableName();
  Attachment operation(*this, TABSAttachReason::TableOperation);
  RefuseInTransaction(native_error::kRenameTableInTransaction, "RenameTable");
  MakeOperationCursor()->RenameTable(new_name);
  // The name is updated only after the engine rename returns, so a failed rename keeps the old
  // name.
  table_name_ = new_name;
}

bool CopyTableIntoDatabase(TABSDatabase& source, TABSDatabase& target,
                           const std::string& table_name, double progress_start,
                           double progress_end,
                           const std::function<void(double percent, bool& go_on)>& progress,
                           std::string& error_text) {
  try {
    // Both sides are fresh components bound to the given databases by session and database name.
    // The target table itself is created by ImportTable.
    TABSTable source_table;
    source_table.SetSessionName(source.SessionName());
    source_table.SetDatabaseName(source.DatabaseName());
    source_table.SetTableName(table_name);
    source_table.Open();
    TABSTable target_table;
    target_table.SetSessionName(target.SessionName());
    target_table.SetDatabaseName(target.DatabaseName());
    target_table.SetTableName(table_name);
    bool stopped = false;
    target_table.OnImportProgress = [&](TABSTable&, int percent, bool& go_on) {
      if (progress) {
        // The import percent is mapped into the caller's range. With start 20, end 60 and percent
        // 50, the caller sees 20 + 50 * 40 / 100 = 40.
        progress(progress_start + percent * (progress_end - progress_start) / 100.0, go_on);
      }
      // The last go_on answer is remembered, so a stop requested by the caller turns the result
      // false even though nothing is raised.
      stopped = !go_on;
    };
    return target_table.ImportTable(source_table, error_text) && !stopped;
  } catch (const Exception& error) {
    error_text += error.Message();
    return false;
  }
}

void RegisterTableCopier() {
  // A function-local once_flag makes registration happen once however many tables are constructed,
  // also across threads.
  static std::once_flag registered;
  std::call_once(registered, [] { SetTableCopier(CopyTableIntoDatabase); });
}

}  // namespace tabshift
