/*
 * Provides the common base of metadata objects and the list that owns them. An object writes and
 * reads its name and ObjectID; subclasses call these first and then append their own members. The
 * list owns its objects through unique_ptr and checks each object it is given with Accepts. It
 * creates new elements through InternalAddCreated, which typed lists override. The list's stream
 * form is a count followed by that many objects, and LoadObject must read exactly one object per
 * count.
 */
#include "engine/base/ABSBaseMetaObjects.h"

#include "engine/base/ABSBaseCodes.h"
#include "engine/base/ABSExcept.h"
#include "framework/Format.h"
#include "framework/Text.h"

namespace tabshift {

void TABSMetaObjectDef::Assign(const TABSMetaObjectDef& source) {
  Name = source.Name;
  ObjectID = source.ObjectID;
}

void TABSMetaObjectDef::LoadFromStream(TStream& stream) {
  TABSMetaReader reader(stream);
  Name = reader.ReadShortName(meta_code::kReadName);
  ObjectID = reader.ReadInt32(meta_code::kReadObjectID);
}

void TABSMetaObjectDef::SaveToStream(TStream& stream) const {
  TABSMetaWriter writer(stream);
  writer.WriteShortName(Name, meta_code::kWriteName);
  writer.WriteInt32(ObjectID, meta_code::kWriteObjectID);
}

// ClassName is compared first, which is what lets a subclass's Equals cast `other` to its own
// type.
bool TABSMetaObjectDef::Equals(const TABSMetaObjectDef& other) const {
  return std::string_view(ClassName()) == other.ClassName() && Name == other.Name &&
         ObjectID == other.ObjectID;
}

int TABSMetaObjectDefs::Add(std::unique_ptr<TABSMetaObjectDef> object) {
  // The object is checked before it is stored. A refused object is freed by its unique_ptr when
  // the exception leaves, and the list stays unchanged.
  CheckObject(object.get());
  objects_.push_back(std::move(object));
  return Count() - 1;
}

TABSMetaObjectDef& TABSMetaObjectDefs::AddNew() {
  std::unique_ptr<TABSMetaObjectDef> object = InternalAddCreated();
  // The reference is taken before the move. It stays valid because only the owning pointer moves
  // into the vector, not the object itself.
  TABSMetaObjectDef& added = *object;
  Add(std::move(object));
  return added;
}

void TABSMetaObjectDefs::LoadFromStream(TStream& stream) {
  Clear();
  // ReadCount refuses a negative count. A count of zero leaves the list empty.
  const int32_t count = TABSMetaReader(stream).ReadCount(meta_code::kReadCount);
  for (int32_t i = 0; i < count; ++i) Add(LoadObject(stream));
}

void TABSMetaObjectDefs::SaveToStream(TStream& stream) const {
  TABSMetaWriter(stream).WriteInt32(Count(), meta_code::kWriteCount);
  for (const auto& object : objects_) object->SaveToStream(stream);
}

void TABSMetaObjectDefs::Assign(const TABSMetaObjectDefs& other) {
  // Without this guard, Clear would destroy the very objects about to be copied.
  if (&other == this) return;
  Clear();
  for (const auto& source : other.objects_) {
    // Unnamed objects (constraints before the engine names them) never clash.
    if (!source->Name.empty() && FindByName(source->Name) >= 0) {
      RaiseEngineErrorFmt(meta_code::kDuplicateFieldName, "Duplicate field name %s",
                          {source->Name});
    }
    // A copy is created empty and then filled by Assign, which copies the members that apply to
    // its kind.
    std::unique_ptr<TABSMetaObjectDef> copy = CreateLike(*source);
    copy->Assign(*source);
    Add(std::move(copy));
  }
}

void TABSMetaObjectDefs::Delete(int index) {
  // Delete accepts only existing positions, 0 to Count() - 1. Insert accepts up to Count(), which
  // appends.
  CheckIndex(index, Count() - 1);
  objects_.erase(objects_.begin() + index);
}

void TABSMetaObjectDefs::Insert(int index, std::unique_ptr<TABSMetaObjectDef> object) {
  CheckIndex(index, Count());
  CheckObject(object.get());
  objects_.insert(objects_.begin() + index, std::move(object));
}

// Both positions must be existing ones. `to` is applied to the list after the erase. For example,
// moving index 0 to 2 in [a, b, c] gives [b, c, a].
void TABSMetaObjectDefs::Move(int from, int to) {
  CheckIndex(from, Count() - 1);
  CheckIndex(to, Count() - 1);
  std::unique_ptr<TABSMetaObjectDef> object = std::move(objects_[static_cast<size_t>(from)]);
  objects_.erase(objects_.begin() + from);
  objects_.insert(objects_.begin() + to, std::move(object));
}

int TABSMetaObjectDefs::FindByName(std::string_view name) const {
  // Both sides are upper-cased, so "id" finds "ID". The first match wins.
  const std::string wanted = UpperCase(name);
  for (int i = 0; i < Count(); ++i) {
    if (UpperCase(objects_[static_cast<size_t>(i)]->Name) == wanted) return i;
  }
  return -1;
}

int TABSMetaObjectDefs::FindByObjectID(int32_t object_id) const {
  for (int i = 0; i < Count(); ++i) {
    if (objects_[static_cast<size_t>(i)]->ObjectID == object_id) return i;
  }
  return -1;
}

TABSMetaObjectDef* TABSMetaObjectDefs::ObjectByName(std::string_view name) const {
  const int index = FindByName(name);
  return index < 0 ? nullptr : objects_[static_cast<size_t>(index)].get();
}

TABSMetaObjectDef* TABSMetaObjectDefs::ObjectByObjectID(int32_t object_id) const {
  const int index = FindByObjectID(object_id);
  return index < 0 ? nullptr : objects_[static_cast<size_t>(index)].get();
}

bool TABSMetaObjectDefs::Equals(const TABSMetaObjectDefs& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < objects_.size(); ++i) {
    if (!objects_[i]->Equals(*other.objects_[i])) return false;
  }
  return true;
}

// The base list has no element type, so this always raises. Through AddNew, CreateLike and
// LoadObject, any list that does not override it fails the same way.
std::unique_ptr<TABSMetaObjectDef> TABSMetaObjectDefs::InternalAddCreated() const {
  RaiseEngineErrorFmt(meta_code::kMethodNotOverridden,
                      "The method '%s' not overrided in class '%s'",
                      {"InternalAddCreated", ClassName()});
}

// The source is not inspected: every copy is of the list's element type.
std::unique_ptr<TABSMetaObjectDef> TABSMetaObjectDefs::CreateLike(const TABSMetaObjectDef&) const {
  return InternalAddCreated();
}

std::unique_ptr<TABSMetaObjectDef> TABSMetaObjectDefs::LoadObject(TStream& stream) const {
  std::unique_ptr<TABSMetaObjectDef> object = InternalAddCreated();
  object->LoadFromStream(stream);
  return object;
}

void TABSMetaObjectDefs::CheckIndex(int index, int limit) const {
  // The limit is inclusive, so callers pass Count() - 1 or Count().
  if (index < 0 || index > limit) RaiseIndexOutOfBounds(index);
}

void TABSMetaObjectDefs::RaiseIndexOutOfBounds(int index) {
  throw EListError(Format("List index out of bounds (%d)", {index}));
}

void TABSMetaObjectDefs::CheckObject(const TABSMetaObjectDef* object) const {
  // A null object is reported as "nil object", since it has no ClassName to report.
  if (object == nullptr || !Accepts(*object)) {
    throw EListError(Format("A %s cannot hold a %s",
                            {ClassName(), object == nullptr ? "nil object" : object->ClassName()}));
  }
}

}  // namespace tabshift
