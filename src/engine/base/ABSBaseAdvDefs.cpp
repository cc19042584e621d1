/*
 * Converts a table's structure between framework definitions, component-level definitions and
 * engine definitions, in both directions. Toward the engine, the required flags and min/max bounds
 * on component fields become not-null and check constraints, and primary or unique indexes become
 * key constraints. Coming back, those constraints are folded into the fields again. Index field
 * lists travel as ";"-joined strings on the component side and as per-column flags on the engine
 * side: SplitFieldList and BuildIndexDef parse them and Joined rebuilds them. Conversions that
 * read constraints find fields by ObjectID and rely on the target list being built in the same
 * order as the engine fields.
 */
#include "engine/base/ABSBaseAdvDefs.h"

#include <algorithm>

#include "engine/base/ABSBaseCodes.h"
#include "engine/base/ABSExcept.h"
#include "framework/FormatSettings.h"
#include "framework/Text.h"

namespace tabshift {
namespace {

// Puts ';' before an item only once the text is non-empty, so {"A","B"} gives "A;B" and an empty
// list gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ';';
    text += item;
  }
  return text;
}

// Name lookup in a parsed list, matched with SameText rather than byte equality.
bool ListHas(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& item) { return SameText(item, name); });
}

// The size for the key column at this position. A missing position or an empty item falls back to
// kDefaultMaxIndexedSize, so sizes {"20",""} give 20 for column 0 and the default for columns 1
// and 2. An item that is not an integer throws EConvertError.
int32_t IndexedSizeAt(const std::vector<std::string>& sizes, size_t position) {
  if (position >= sizes.size() || sizes[position].empty()) return kDefaultMaxIndexedSize;
  int32_t size = 0;
  if (!TryStrToInt(sizes[position], size)) {
    throw EConvertError("'" + sizes[position] + "' is not a valid integer value");
  }
  return size;
}

// Builds the key constraint for a primary or unique index, targeting the index by name and
// ObjectID. Each key column is appended after '$', so a primary index over A and B is named
// "C_PK$A$B". Column refs carry ObjectID 0, since only names are known here. One pointer type
// holds both kinds because the primary class derives from the unique one.
std::unique_ptr<TABSConstraintDef> KeyConstraint(const TABSIndexDef& index) {
  std::unique_ptr<TABSConstraintDefUnique> constraint;
  if (index.Primary) {
    constraint = std::make_unique<TABSConstraintDefPrimary>();
    constraint->Name = "C_PK";
  } else {
    constraint = std::make_unique<TABSConstraintDefUnique>();
    constraint->Name = "C_Unique";
  }
  constraint->Target = {index.Name, index.ObjectID};
  for (const TABSIndexColumn& column : index.Columns) {
    constraint->Name += "$" + column.ColumnName;
    constraint->Columns.push_back({column.ColumnName, 0});
  }
  return constraint;
}

// Copies a component-level field into a new engine field. Required and the min/max bounds are left
// out because the caller turns them into constraints. A block size of zero or less takes
// kDefaultBlobBlockSize.
std::unique_ptr<TABSFieldDef> EngineField(const TABSAdvFieldDef& source) {
  auto field = std::make_unique<TABSFieldDef>();
  field->Name = source.Name;
  field->SetDataType(source.DataType, source.Size);
  field->BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  field->BlobCompressionMode = source.BlobCompressionMode;
  field->BlobBlockSize = source.BlobBlockSize > 0 ? source.BlobBlockSize : kDefaultBlobBlockSize;
  field->AutoincIncrement = source.AutoincIncrement;
  field->AutoincInitialValue = source.AutoincInitialValue;
  field->AutoincMinValue = source.AutoincMinValue;
  field->AutoincMaxValue = source.AutoincMaxValue;
  field->AutoincCycled = source.AutoincCycled;
  field->DefaultValue = source.DefaultValue;
  return field;
}

// The field a not-null or check constraint is about, by the ObjectID of its third pair.
int FieldOfConstraint(const TABSFieldDefs& fields, const TABSConstraintDef& constraint,
                      int32_t code) {
  // The caller's code is what gets raised, so not-null and check lookups report distinct errors.
  const int index = fields.FindByObjectID(constraint.Target.ObjectID);
  if (index < 0) RaiseEngineErrorFmt(code, "Field #%d not found", {constraint.Target.ObjectID});
  return index;
}

// True only when the trimmed, upper-cased texts match as a whole. " a;b" against "A;B" matches,
// while "B;A" or "A,B" does not, and an empty list never does.
bool NamesAllKeyFields(const std::string& list, const std::string& fields) {
  const std::string normalized = UpperCase(Trim(list));
  return !normalized.empty() && normalized == UpperCase(Trim(fields));
}

}  // namespace

std::vector<std::string> SplitFieldList(std::string_view text) {
  std::vector<std::string> items;
  // Blank text gives no items. Otherwise empty items are kept, so "A;;B" gives "A", "", "B" and
  // "A;" gives "A", "".
  if (Trim(text).empty()) return items;
  std::string item;
  for (const char c : text) {
    if (c == ';' || c == ',') {
      items.push_back(Trim(item));
      item.clear();
    } else {
      item += c;
    }
  }
  // The last item has no separator after it, so it is pushed here.
  items.push_back(Trim(item));
  return items;
}

void FieldDefsToAdvFieldDefs(const TFieldDefs& source, TABSAdvFieldDefs& target) {
  target.clear();
  // Only name, mapped type, size and required are carried; every other member keeps its default,
  // ObjectID -1 included.
  for (int i = 0; i < source.Count(); ++i) {
    TABSAdvFieldDef field;
    field.Name = source[i].Name;
    field.DataType = FrameworkToAdvanced(source[i].DataType);
    field.Size = source[i].Size;
    field.Required = source[i].Required;
    target.push_back(std::move(field));
  }
}

void AdvFieldDefsToEngineDefs(const TABSAdvFieldDefs& source, const TABSIndexDefs& indexes,
                              bool temporary_table, TABSFieldDefs& fields,
                              TABSConstraintDefs& constraints) {
  fields.Clear();
  constraints.Clear();
  for (const TABSAdvFieldDef& source_field : source) {
    std::unique_ptr<TABSFieldDef> field = EngineField(source_field);
    // A temporary table gets no constraints at all, not even key constraints. For each field, its
    // not-null constraint goes in ahead of its check constraint.
    if (!temporary_table && source_field.Required) {
      auto not_null = std::make_unique<TABSConstraintDefNotNull>();
      not_null->Target = {field->Name, field->ObjectID};
      constraints.Add(std::move(not_null));
    }
    if (!temporary_table && (!source_field.MinValue.IsNull() || !source_field.MaxValue.IsNull())) {
      auto check = std::make_unique<TABSConstraintDefCheck>();
      check->Target = {field->Name, field->ObjectID};
      check->MinValue = source_field.MinValue;
      check->MaxValue = source_field.MaxValue;
      constraints.Add(std::move(check));
    }
    // The field is moved into the list last, since the constraints above read its name and
    // ObjectID through this pointer.
    fields.Add(std::move(field));
  }
  if (temporary_table) return;
  // Key constraints follow all field constraints, in index order.
  for (int i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& index = indexes.GetItem(i);
    if (index.Primary || index.Unique) constraints.Add(KeyConstraint(index));
  }
}

void AdvIndexDefsToEngineDefs(const TABSAdvIndexDefs& source, const TFieldDefs& table_fields,
                              TABSIndexDefs& target) {
  target.Clear();
  // BuildIndexDef raises on the first bad index, leaving target holding the indexes built before
  // it.
  for (const TABSAdvIndexDef& index : source) {
    target.Add(BuildIndexDef(index.Name, index.Fields, index.DescFields, index.CaseInsFields,
                             index.MaxIndexedSizes, index.Temporary, index.Options, table_fields));
  }
}

void IndexDefsToAdvIndexDefs(const TIndexDefs& source, TABSAdvIndexDefs& target) {
  target.clear();
  // MaxIndexedSizes and Temporary are not carried, so a later BuildIndexDef gives every column the
  // default size.
  for (const TIndexDef& index : source) {
    TABSAdvIndexDef copy;
    copy.Name = index.Name;
    copy.Fields = index.Fields;
    copy.DescFields = index.DescFields;
    copy.CaseInsFields = index.CaseInsFields;
    copy.Options = index.Options;
    target.push_back(std::move(copy));
  }
}

void AdvIndexDefsToIndexDefs(const TABSAdvIndexDefs& source, TIndexDefs& target) {
  target.clear();
  for (const TABSAdvIndexDef& index : source) {
    TIndexDef copy{index.Name, index.Fields, index.DescFields, index.CaseInsFields, index.Options};
    // For Fields "A;B", a DescFields of "a;b" adds ixDescending. A list naming only A adds nothing
    // and stays a list.
    if (NamesAllKeyFields(index.DescFields, index.Fields)) copy.Options |= ixDescending;
    if (NamesAllKeyFields(index.CaseInsFields, index.Fields)) copy.Options |= ixCaseInsensitive;
    target.push_back(std::move(copy));
  }
}

void EngineDefsToAdvFieldDefs(const TABSFieldDefs& fields, const TABSConstraintDefs& constraints,
                              TABSAdvFieldDefs& target) {
  target.clear();
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& field = fields.Item(i);
    TABSAdvFieldDef copy;
    copy.Name = field.Name;
    copy.ObjectID = field.ObjectID;
    copy.DataType = field.AdvancedType;
    // Guid fields report size 0 here whatever size the engine field holds.
    copy.Size = field.AdvancedType == adtGuid ? 0 : field.Size;
    const bool known_algorithm =
        field.BlobCompressionAlgorithm >= 1 && field.BlobCompressionAlgorithm <= 3;
    copy.BlobCompressionAlgorithm = known_algorithm ? field.BlobCompressionAlgorithm : 0;
    copy.BlobCompressionMode = field.BlobCompressionMode;
    copy.BlobBlockSize = field.BlobBlockSize;
    copy.AutoincIncrement = field.AutoincIncrement;
    copy.AutoincInitialValue = field.AutoincInitialValue;
    copy.AutoincMinValue = field.AutoincMinValue;
    copy.AutoincMaxValue = field.AutoincMaxValue;
    copy.AutoincCycled = field.AutoincCycled;
    copy.DefaultValue = field.DefaultValue;
    target.push_back(std::move(copy));
  }
  // Folding writes to target by the engine field's position, which matches because target was just
  // built from fields in order.
  for (int i = 0; i < constraints.Count(); ++i) {
    const TABSConstraintDef& constraint = constraints.Item(i);
    switch (constraint.Kind()) {
      case constraint_kind::kNotNull:
        target[static_cast<size_t>(
                   FieldOfConstraint(fields, constraint, meta_code::kNotNullFieldNotFound))]
            .Required = true;
        break;
      case constraint_kind::kCheck: {
        TABSAdvFieldDef& field = target[static_cast<size_t>(
            FieldOfConstraint(fields, constraint, meta_code::kCheckFieldNotFound))];
        const auto& check = static_cast<const TABSConstraintDefCheck&>(constraint);
        field.MinValue = check.MinValue;
        field.MaxValue = check.MaxValue;
        break;
      }
      // Key constraints need no folding; the index definitions carry them.
      case constraint_kind::kPrimary:
      case constraint_kind::kUnique:
        break;
      // Any other kind raises 30039.
      default:
        RaiseEngineError(meta_code::kConstraintToAdvNotImplemented, "Not implemented yet");
    }
  }
}

void EngineDefsToAdvIndexDefs(const TABSIndexDefs& indexes, TABSAdvIndexDefs& target) {
  target.clear();
  for (int i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& index = indexes.GetItem(i);
    // sizes gets an entry for every column so positions line up with Fields, while the descending
    // and case-insensitive lists name only flagged columns. Columns A (descending) and B give
    // Fields "A;B" and DescFields "A".
    std::vector<std::string> names, descending, case_insensitive, sizes;
    for (const TABSIndexColumn& column : index.Columns) {
      names.push_back(column.ColumnName);
      if (column.Descending) descending.push_back(column.ColumnName);
      if (column.CaseInsensitive) case_insensitive.push_back(column.ColumnName);
      sizes.push_back(std::to_string(column.MaxIndexedSize));
    }
    TABSAdvIndexDef copy;
    copy.Name = index.Name;
    copy.Fields = Joined(names);
    copy.DescFields = Joined(descending);
    copy.CaseInsFields = Joined(case_insensitive);
    // Descending and case-insensitive travel only in the lists, never as options.
    copy.Options =
        static_cast<TIndexOptions>((index.Unique ? ixUnique : 0) | (index.Primary ? ixPrimary : 0));
    copy.MaxIndexedSizes = Joined(sizes);
    copy.Temporary = index.Temporary;
    target.push_back(std::move(copy));
  }
}

void EngineDefsToFieldDefs(const TABSFieldDefs& fields, const TABSConstraintDefs& constraints,
                           TFieldDefs& target) {
  target.Clear();
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& field = fields.Item(i);
    // Every field starts not required, and size is kept only for sized types.
    target.Add(field.Name, AdvancedToFramework(field.AdvancedType),
               IsSizedType(field.AdvancedType) ? field.Size : 0, false);
  }
  for (int i = 0; i < constraints.Count(); ++i) {
    const TABSConstraintDef& constraint = constraints.Item(i);
    if (constraint.Kind() != constraint_kind::kNotNull) continue;
    TFieldDef& field =
        target[FieldOfConstraint(fields, constraint, meta_code::kNotNullFieldNotFound)];
    // Autoinc fields stay not required even under a not-null constraint.
    if (field.DataType != ftAutoInc) field.Required = true;
  }
}

std::unique_ptr<TABSIndexDef> BuildIndexDef(std::string_view name, std::string_view fields,
                                            std::string_view desc_fields,
                                            std::string_view case_ins_fields,
                                            std::string_view max_indexed_sizes, bool temporary,
                                            TIndexOptions options, const TFieldDefs& table_fields) {
  if (name.empty()) {
    RaiseEngineErrorFmt(meta_code::kInvalidIndexName, "Invalid index name '%s'", {""});
  }
  const std::vector<std::string> names = SplitFieldList(fields);
  // Blank field text gives no names and raises 20049.
  if (names.empty()) {
    RaiseEngineErrorFmt(meta_code::kNoIndexFields, "Cannot find index field '%s'", {""});
  }
  const std::vector<std::string> descending = SplitFieldList(desc_fields);
  const std::vector<std::string> case_insensitive = SplitFieldList(case_ins_fields);
  const std::vector<std::string> sizes = SplitFieldList(max_indexed_sizes);
  auto index = std::make_unique<TABSIndexDef>();
  index->Name = std::string(name);
  index->Unique = (options & ixUnique) != 0;
  index->Primary = (options & ixPrimary) != 0;
  index->Temporary = temporary;
  for (size_t i = 0; i < names.size(); ++i) {
    if (table_fields.IndexOf(names[i]) < 0) {
      RaiseEngineErrorFmt(meta_code::kUnknownIndexField, "Cannot find index field '%s'",
                          {names[i]});
    }
    TABSIndexColumn column;
    column.ColumnName = names[i];
    // A column is descending when the list names it, or when ixDescending is set and the list is
    // empty. With ixDescending and DescFields "" every column is descending; with DescFields "B"
    // only B is, whatever the option. Case-insensitivity follows the same rule.
    column.Descending =
        ListHas(descending, names[i]) || ((options & ixDescending) != 0 && descending.empty());
    column.CaseInsensitive = ListHas(case_insensitive, names[i]) ||
                             ((options & ixCaseInsensitive) != 0 && case_insensitive.empty());
    // Sizes match columns by position, not by name.
    column.MaxIndexedSize = IndexedSizeAt(sizes, i);
    index->Columns.push_back(std::move(column));
  }
  return index;
}

}  // namespace tabshift
