/*
 * Serializes, copies and compares the engine's constraint definitions. Every kind stores the
 * metadata base members first, then the three reference pairs (Reserved, Table, Target) as three
 * IDs followed by three names. Check constraints append their two bounds, and unique and primary
 * constraints append their column list. Not-null and check wrap pair names in the byte form,
 * unique and primary in the int32 form, and each kind uses its own set of item codes. The list
 * writes a kind byte before each constraint, and LoadObject reads that byte to pick the class
 * through CreateConstraintDef before the object loads itself.
 */
#include "engine/base/ABSBaseConstraintDefs.h"

#include <array>

#include "engine/base/ABSBaseCodes.h"
#include "engine/base/ABSBaseFieldDefs.h"
#include "engine/base/ABSExcept.h"

namespace tabshift {
namespace {

// How a kind wraps the names of its three pairs.
enum class NameWrap : uint8_t { Byte, Int32 };

// The fixed pair order shared by saving and loading, so codes.ids[i] and codes.names[i] belong to
// the same pair in both directions.
std::array<TABSConstraintRef*, 3> Pairs(TABSConstraintDef& constraint) {
  return {&constraint.Reserved, &constraint.Table, &constraint.Target};
}

std::array<const TABSConstraintRef*, 3> Pairs(const TABSConstraintDef& constraint) {
  return {&constraint.Reserved, &constraint.Table, &constraint.Target};
}

// The three IDs first, then the three names.
void SavePairs(TStream& stream, const TABSConstraintDef& constraint,
               const meta_code::PairCodes& codes, NameWrap wrap) {
  TABSMetaWriter writer(stream);
  const auto pairs = Pairs(constraint);
  // All IDs go before any name. LoadPairs reads in the same order, so the two must change
  // together.
  for (size_t i = 0; i < pairs.size(); ++i) writer.WriteInt32(pairs[i]->ObjectID, codes.ids[i]);
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (wrap == NameWrap::Byte) {
      writer.WriteByteWrappedName(pairs[i]->Name, codes.names[i]);
    } else {
      writer.WriteInt32WrappedName(pairs[i]->Name, codes.names[i]);
    }
  }
}

void LoadPairs(TStream& stream, TABSConstraintDef& constraint, const meta_code::PairCodes& codes,
               NameWrap wrap) {
  TABSMetaReader reader(stream);
  const auto pairs = Pairs(constraint);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i]->ObjectID = reader.ReadInt32(codes.ids[i]);
  for (size_t i = 0; i < pairs.size(); ++i) {
    pairs[i]->Name = wrap == NameWrap::Byte ? reader.ReadByteWrappedName(codes.names[i])
                                            : reader.ReadInt32WrappedName(codes.names[i]);
  }
}

}  // namespace

void TABSConstraintDef::Assign(const TABSMetaObjectDef& source) {
  // Base members are always copied; the pairs only when the source is itself a constraint.
  TABSMetaObjectDef::Assign(source);
  const auto* constraint = dynamic_cast<const TABSConstraintDef*>(&source);
  if (constraint == nullptr) return;
  Reserved = constraint->Reserved;
  Table = constraint->Table;
  Target = constraint->Target;
}

bool TABSConstraintDef::Equals(const TABSMetaObjectDef& other) const {
  if (!TABSMetaObjectDef::Equals(other)) return false;
  const auto& constraint = static_cast<const TABSConstraintDef&>(other);
  // Kinds are compared, so a primary and a unique constraint with the same pairs are not equal.
  return kind_ == constraint.kind_ && Reserved == constraint.Reserved &&
         Table == constraint.Table && Target == constraint.Target;
}

void TABSConstraintDefNotNull::LoadFromStream(TStream& stream) {
  // Base members are read before the pairs, mirroring SaveToStream.
  TABSMetaObjectDef::LoadFromStream(stream);
  LoadPairs(stream, *this, meta_code::kReadNotNullPairs, NameWrap::Byte);
}

void TABSConstraintDefNotNull::SaveToStream(TStream& stream) const {
  TABSMetaObjectDef::SaveToStream(stream);
  SavePairs(stream, *this, meta_code::kWriteNotNullPairs, NameWrap::Byte);
}

void TABSConstraintDefCheck::Assign(const TABSMetaObjectDef& source) {
  TABSConstraintDef::Assign(source);
  const auto* check = dynamic_cast<const TABSConstraintDefCheck*>(&source);
  if (check == nullptr) return;
  MinValue = check->MinValue;
  MaxValue = check->MaxValue;
}

void TABSConstraintDefCheck::LoadFromStream(TStream& stream) {
  TABSMetaObjectDef::LoadFromStream(stream);
  LoadPairs(stream, *this, meta_code::kReadCheckPairs, NameWrap::Byte);
  // The bounds follow the pairs, minimum first, with the item codes of a field's default value.
  MinValue.LoadFromStream(stream, kDefaultValueReadCodes);
  MaxValue.LoadFromStream(stream, kDefaultValueReadCodes);
}

void TABSConstraintDefCheck::SaveToStream(TStream& stream) const {
  TABSMetaObjectDef::SaveToStream(stream);
  SavePairs(stream, *this, meta_code::kWriteCheckPairs, NameWrap::Byte);
  MinValue.SaveToStream(stream, kDefaultValueWriteCodes);
  MaxValue.SaveToStream(stream, kDefaultValueWriteCodes);
}

bool TABSConstraintDefCheck::Equals(const TABSMetaObjectDef& other) const {
  if (!TABSConstraintDef::Equals(other)) return false;
  const auto& check = static_cast<const TABSConstraintDefCheck&>(other);
  // Bounds are compared with SameValue rather than operator==.
  return SameValue(MinValue, check.MinValue) && SameValue(MaxValue, check.MaxValue);
}

void TABSConstraintDefUnique::Assign(const TABSMetaObjectDef& source) {
  TABSConstraintDef::Assign(source);
  const auto* unique = dynamic_cast<const TABSConstraintDefUnique*>(&source);
  if (unique != nullptr) Columns = unique->Columns;
}

void TABSConstraintDefUnique::LoadFromStream(TStream& stream) {
  TABSMetaObjectDef::LoadFromStream(stream);
  LoadPairs(stream, *this, meta_code::kReadUniquePairs, NameWrap::Int32);
  TABSMetaReader reader(stream);
  // The column list follows the pairs: a count, then for each column its ID and its int32-wrapped
  // name. Primary constraints inherit this layout.
  const int32_t count = reader.ReadCount(meta_code::kReadUniqueColumnCount);
  // Cleared first so that loading replaces the columns instead of appending to them.
  Columns.clear();
  for (int32_t i = 0; i < count; ++i) {
    TABSConstraintRef column;
    column.ObjectID = reader.ReadInt32(meta_code::kReadUniqueColumnID);
    column.Name = reader.ReadInt32WrappedName(meta_code::kReadUniqueColumnName);
    Columns.push_back(std::move(column));
  }
}

void TABSConstraintDefUnique::SaveToStream(TStream& stream) const {
  TABSMetaObjectDef::SaveToStream(stream);
  SavePairs(stream, *this, meta_code::kWriteUniquePairs, NameWrap::Int32);
  TABSMetaWriter writer(stream);
  writer.WriteInt32(static_cast<int32_t>(Columns.size()), meta_code::kWriteUniqueColumnCount);
  for (const TABSConstraintRef& column : Columns) {
    writer.WriteInt32(column.ObjectID, meta_code::kWriteUniqueColumnID);
    writer.WriteInt32WrappedName(column.Name, meta_code::kWriteUniqueColumnName);
  }
}

bool TABSConstraintDefUnique::Equals(const TABSMetaObjectDef& other) const {
  // Column lists compare in order, by both name and ObjectID.
  return TABSConstraintDef::Equals(other) &&
         Columns == static_cast<const TABSConstraintDefUnique&>(other).Columns;
}

std::unique_ptr<TABSConstraintDef> CreateConstraintDef(uint8_t kind) {
  switch (kind) {
    case constraint_kind::kPrimary:
      return std::make_unique<TABSConstraintDefPrimary>();
    case constraint_kind::kUnique:
      return std::make_unique<TABSConstraintDefUnique>();
    case constraint_kind::kNotNull:
      return std::make_unique<TABSConstraintDefNotNull>();
    case constraint_kind::kCheck:
      return std::make_unique<TABSConstraintDefCheck>();
    // Kind 1 and any value above 4 give no object, and the callers raise their own errors for
    // that.
    default:
      return nullptr;
  }
}

void TABSConstraintDefs::SaveToStream(TStream& stream) const {
  TABSMetaWriter writer(stream);
  // The count, then for each constraint its kind byte and its own SaveToStream: the layout
  // LoadObject reads back.
  writer.WriteInt32(Count(), meta_code::kWriteCount);
  for (int i = 0; i < Count(); ++i) {
    writer.WriteUInt8(Item(i).Kind(), meta_code::kWriteConstraintKind);
    Item(i).SaveToStream(stream);
  }
}

std::unique_ptr<TABSMetaObjectDef> TABSConstraintDefs::CreateLike(
    const TABSMetaObjectDef& source) const {
  const auto* constraint = dynamic_cast<const TABSConstraintDef*>(&source);
  std::unique_ptr<TABSConstraintDef> created =
      constraint == nullptr ? nullptr : CreateConstraintDef(constraint->Kind());
  // A source that is not a constraint and one of an unknown kind both raise 30035.
  if (created == nullptr) {
    RaiseEngineError(meta_code::kConstraintNotImplemented, "Not implemented yet");
  }
  return created;
}

std::unique_ptr<TABSMetaObjectDef> TABSConstraintDefs::LoadObject(TStream& stream) const {
  // The kind byte comes before the members that the chosen class reads; an unknown value raises
  // 30316.
  const uint8_t kind = TABSMetaReader(stream).ReadUInt8(meta_code::kReadConstraintKind);
  std::unique_ptr<TABSConstraintDef> constraint = CreateConstraintDef(kind);
  if (constraint == nullptr) {
    RaiseEngineErrorFmt(meta_code::kUnknownConstraintType, "Unknown Constraint Type: '%d'", {kind});
  }
  constraint->LoadFromStream(stream);
  return constraint;
}

}  // namespace tabshift
