/*
 * Keeps a table's index definitions and the index objects built from them, and passes every row
 * insert and delete to each of them. Index objects are made on first use by GetIndex and matched
 * to definitions by ObjectID. Each object holds its own copy of its definition, so a root page or
 * version stamp change is written to both copies. Whenever the definitions are replaced, the
 * objects are dropped and rebuilt later from the new ones. Temporary indexes are sort orders owned
 * by one session; their version stamp is compared with the record store's change counter to decide
 * when to rebuild them.
 */
#include "engine/core/ABSIndexManager.h"

#include <algorithm>
#include <vector>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSBTreeTableIndex.h"
#include "engine/core/ABSDatabaseData.h"
#include "engine/core/ABSTableData.h"
#include "framework/Text.h"
#include "platform/System.h"

namespace tabshift {

namespace {

constexpr int32_t kIndexNotFound = 20018;

// Columns match only position by position and in the same count: direction and case flag must
// agree, and names are compared with SameText.
bool SameColumns(const std::vector<TABSIndexColumn>& left,
                 const std::vector<TABSIndexColumn>& right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (!SameText(left[i].ColumnName, right[i].ColumnName) ||
        left[i].Descending != right[i].Descending ||
        left[i].CaseInsensitive != right[i].CaseInsensitive) {
      return false;
    }
  }
  return true;
}

}  // namespace

TABSIndex::TABSIndex(const TABSIndexDef& definition, TABSBaseIndexManager& owner) : owner_(owner) {
  AssignDefinition(definition);
}

void TABSIndex::AssignDefinition(const TABSIndexDef& definition) {
  // definition_ is the index's own copy; the guard keeps it from being assigned onto itself.
  if (&definition != &definition_) definition_.Assign(definition);
}

TABSBaseIndexManager::TABSBaseIndexManager(TABSTableData* table, TABSPageManager* pages,
                                           TABSPageManager* temporary_pages)
    : table_(table), pages_(pages), temporary_pages_(temporary_pages) {}

TABSBaseIndexManager::~TABSBaseIndexManager() = default;

void TABSBaseIndexManager::LoadFromStream(TStream& stream) {
  ForgetIndexObjects();
  index_defs_.LoadFromStream(stream);
}

void TABSBaseIndexManager::SaveToStream(TStream& stream) const {
  index_defs_.SaveToStream(stream);
}

void TABSBaseIndexManager::CopyDefinitions(const TABSIndexDefs& defs) {
  ForgetIndexObjects();
  index_defs_.Assign(defs);
}

// Tries the live objects first by linear search, then the definitions. An index that has a
// definition but no object yet gets one here, so callers never need to create objects themselves.
TABSIndex& TABSBaseIndexManager::GetIndex(int32_t object_id) {
  for (const auto& index : indexes_) {
    if (index->Definition().ObjectID == object_id) return *index;
  }
  TABSIndexDef* definition = index_defs_.ItemByObjectID(object_id);
  if (definition == nullptr) RaiseEngineError(kIndexNotFound, "Index not found");
  return CreateIndexObject(*definition);
}

TABSIndex& TABSBaseIndexManager::CreateIndexObject(TABSIndexDef& definition) {
  // A temporary definition's B-tree takes its pages from the temporary page manager, and every
  // other one from the table's page manager.
  TABSPageManager& pages = definition.Temporary ? *temporary_pages_ : *pages_;
  indexes_.push_back(std::make_unique<TABSBTreeTableIndex>(definition, *this, pages));
  return *indexes_.back();
}

void TABSBaseIndexManager::BuildIndex(int32_t session, TABSIndex& index) {
  // The definition learns the new root also for an empty table: a table stored in a file
  // keeps its definitions, roots included.
  CopyRootBack(index);
  TABSBaseRecordManager* records = table_->RecordManager();
  // With no record manager or no rows, the new empty root copied above is all there is to keep.
  if (records == nullptr || records->RecordCount() == 0) return;
  std::vector<uint8_t> record(static_cast<size_t>(records->RecordSize()));
  TABSNavigationRequest request;
  request.direction = TABSReadDirection::Next;
  request.record_buffer = record.data();
  request.at_beginning = true;
  // Reads the table from the start in record order, one Next at a time, and stops at the first
  // result other than Found.
  for (;;) {
    records->ReadRecord(session, request);
    if (request.result != TABSReadResult::Found) break;
    index.InsertRecord(session, record.data(), request.record_id);
  }
  // Inserts can move the root to another page, so the final root is copied again.
  CopyRootBack(index);
}

// Writes the index's current root both into the manager's definition and into the object's own
// copy of it, so the two agree.
void TABSBaseIndexManager::CopyRootBack(TABSIndex& index) {
  TABSIndexDef* definition = index_defs_.ItemByObjectID(index.Definition().ObjectID);
  if (definition != nullptr && definition->RootPageNo != index.RootPageNo()) {
    definition->RootPageNo = index.RootPageNo();
  }
  index.Definition().RootPageNo = index.RootPageNo();
}

void TABSBaseIndexManager::CreateAllIndexes(int32_t session) {
  ForgetIndexObjects();
  // i grows only after its index is built. On failure the definition at i is removed and the error
  // is passed on, so the loop never runs past it.
  for (int i = 0; i < index_defs_.Count();) {
    TABSIndexDef& definition = index_defs_.Item(i);
    try {
      TABSIndex& index = CreateIndexObject(definition);
      index.CreateIndex(session);
      BuildIndex(session, index);
      ++i;
    } catch (...) {
      ForgetIndexObjects();
      index_defs_.Delete(i);
      throw;
    }
  }
}

int32_t TABSBaseIndexManager::AddIndex(int32_t session, const TABSIndexDef& definition) {
  auto copy = std::make_unique<TABSIndexDef>();
  copy->Assign(definition);
  // The ObjectID always comes from the database, whatever the passed definition held.
  copy->ObjectID = table_->Database().NextObjectId();
  if (table_->RecordManager() != nullptr) {
    // Starting the stamp at the current change counter makes RefreshTemporaryIndexes treat the
    // index it has just built as current.
    copy->VersionStamp = table_->RecordManager()->ChangeCounter();
  }
  const int position = index_defs_.Add(std::move(copy));
  TABSIndexDef& added = index_defs_.Item(position);
  try {
    TABSIndex& index = CreateIndexObject(added);
    index.CreateIndex(session);
    BuildIndex(session, index);
  } catch (...) {
    // Undoes the add in reverse: the object made for the new ObjectID, if one was made, and then
    // the definition at its position.
    const int32_t object_id = added.ObjectID;
    std::erase_if(indexes_,
                  [&](const auto& item) { return item->Definition().ObjectID == object_id; });
    index_defs_.Delete(position);
    throw;
  }
  return added.ObjectID;
}

void TABSBaseIndexManager::DropIndex(int32_t session, int32_t object_id) {
  // The position is checked first, so an unknown ObjectID fails before GetIndex would make an
  // object for it.
  const int position = index_defs_.FindByObjectID(object_id);
  if (position < 0) RaiseEngineError(kIndexNotFound, "Index not found");
  // The storage is dropped through the index object before that object and its definition are
  // discarded.
  GetIndex(object_id).DropIndex(session);
  std::erase_if(indexes_,
                [&](const auto& item) { return item->Definition().ObjectID == object_id; });
  index_defs_.Delete(position);
}

void TABSBaseIndexManager::EmptyAllIndexes(int32_t session) {
  for (int i = 0; i < index_defs_.Count(); ++i) {
    // GetIndex may make an object here only to empty it; all objects are forgotten afterwards.
    GetIndex(index_defs_.Item(i).ObjectID).EmptyIndex(session);
  }
  ForgetIndexObjects();
}

void TABSBaseIndexManager::DropAllIndexes(int32_t session) {
  for (int i = 0; i < index_defs_.Count(); ++i) {
    GetIndex(index_defs_.Item(i).ObjectID).DropIndex(session);
  }
  ForgetIndexObjects();
}

void TABSBaseIndexManager::ForgetIndexObjects() {
  indexes_.clear();
}

void TABSBaseIndexManager::BumpVersionStamps() {
  for (int i = 0; i < index_defs_.Count(); ++i) ++index_defs_.Item(i).VersionStamp;
  // Both copies of each stamp grow together, so they keep matching.
  for (const auto& index : indexes_) ++index->Definition().VersionStamp;
}

void TABSBaseIndexManager::InsertRecord(int32_t session, const uint8_t* record,
                                        const TABSRecordId& record_id) {
  // inserted counts the indexes that already took the record. It is the rollback bound if a later
  // index throws.
  int inserted = 0;
  try {
    for (; inserted < index_defs_.Count(); ++inserted) {
      TABSIndex& index = GetIndex(index_defs_.Item(inserted).ObjectID);
      index.InsertRecord(session, record, record_id);
      // The root is copied back only when an insert moved it.
      if (index.RootPageNo() != index_defs_.Item(inserted).RootPageNo) CopyRootBack(index);
    }
  } catch (...) {
    // A record is in all indexes or in none.
    for (int i = 0; i < inserted; ++i) {
      // With three indexes and a failure in the third, inserted is 2, so the keys are taken back
      // out of the first two.
      GetIndex(index_defs_.Item(i).ObjectID).DeleteRecord(session, record, record_id);
    }
    throw;
  }
}

void TABSBaseIndexManager::DeleteRecord(int32_t session, const uint8_t* record,
                                        const TABSRecordId& record_id) {
  // Unlike insertion, a failure here leaves the earlier indexes already changed.
  for (int i = 0; i < index_defs_.Count(); ++i) {
    GetIndex(index_defs_.Item(i).ObjectID).DeleteRecord(session, record, record_id);
  }
}

std::string TABSBaseIndexManager::NewTemporaryIndexName() const {
  std::string name;
  do {
    // The name is drawn again until no definition has it.
    name = "TEMPORARY_INDEX_" + platform::NewGuidText();
  } while (index_defs_.FindByName(name) >= 0);
  return name;
}

int32_t TABSBaseIndexManager::FindOrAddSortIndex(int32_t session,
                                                 const std::vector<TABSIndexColumn>& columns) {
  for (int i = 0; i < index_defs_.Count(); ++i) {
    const TABSIndexDef& definition = index_defs_.Item(i);
    // A permanent index serves any session, but a temporary one serves only the session that owns
    // it.
    if (SameColumns(definition.Columns, columns) &&
        (!definition.Temporary || definition.OwnerSessionID == session)) {
      return definition.ObjectID;
    }
  }
  // With no match, the columns become a new temporary index owned by the session, built at once by
  // AddIndex.
  TABSIndexDef definition;
  definition.Name = NewTemporaryIndexName();
  definition.Columns = columns;
  definition.Temporary = true;
  definition.OwnerSessionID = session;
  return AddIndex(session, definition);
}

void TABSBaseIndexManager::RefreshTemporaryIndexes(int32_t session) {
  TABSBaseRecordManager* records = table_->RecordManager();
  // A call made while a rebuild is running returns at once, and so does a table without a record
  // manager.
  if (rebuilding_ || records == nullptr) return;
  rebuilding_ = true;
  try {
    for (int i = 0; i < index_defs_.Count(); ++i) {
      TABSIndexDef& definition = index_defs_.Item(i);
      // Only this session's temporary indexes are rebuilt, and only those whose stamp differs from
      // the change counter.
      if (!definition.Temporary || definition.OwnerSessionID != session ||
          definition.VersionStamp == records->ChangeCounter()) {
        continue;
      }
      TABSIndex& index = GetIndex(definition.ObjectID);
      index.EmptyIndex(session);
      BuildIndex(session, index);
      // After the rebuild both copies of the stamp are set to the counter, so the index counts as
      // current until the next counted change.
      definition.VersionStamp = records->ChangeCounter();
      index.Definition().VersionStamp = definition.VersionStamp;
    }
  } catch (...) {
    rebuilding_ = false;
    throw;
  }
  rebuilding_ = false;
}

}  // namespace tabshift
