/*
 * Brings a table component's framework and component-level definitions into agreement before
 * creation, then builds the engine definitions from them. Whichever side is empty is derived from
 * the other. Either framework field and index definitions are converted upward, or component-level
 * ones are normalised and copied back down. Field definitions are checked by name, size and BLOB
 * settings, and each index's MaxIndexedSizes list is corrected against its fields' types. The
 * engine index definitions are built first because the field and constraint conversion takes them
 * as input.
 */
#include "engine/access/ABSMainTableDefs.h"

#include <string>
#include <vector>

#include "engine/base/ABSExcept.h"
#include "framework/FormatSettings.h"
#include "framework/Text.h"

namespace tabshift {
namespace {

// A value whose text is empty means "none"; any other value is kept in the field's base type.
// Defaults are plain literals here: nothing in this system compiles default expressions.
void NormalizeValue(TABSVariant& value, BaseDataType field_type) {
  // A string value with empty text is cleared but keeps its string type, and it is not converted
  // afterwards.
  if (value.IsNull()) return;
  if (IsBaseStringType(value.Type()) && value.GetAsString().empty()) {
    value.Clear(value.Type());
    return;
  }
  // An unknown base type leaves the value in its own type.
  if (field_type != bdtUnknown) value.ConvertTo(field_type);
}

void NormalizeAdvFieldDefs(TABSAdvFieldDefs& adv_fields) {
  for (TABSAdvFieldDef& field : adv_fields) {
    const BaseDataType base = AdvancedToBase(field.DataType);
    NormalizeValue(field.DefaultValue, base);
    NormalizeValue(field.MinValue, base);
    NormalizeValue(field.MaxValue, base);
    // The declared size is rewritten in place by NormalizedDeclaredSize for the field's type.
    field.Size = NormalizedDeclaredSize(field.DataType, field.Size, true);
  }
}

void AdvFieldDefsToFieldDefs(const TABSAdvFieldDefs& adv_fields, TFieldDefs& field_defs) {
  // Framework definitions are rebuilt from scratch in the component-level order, so framework-only
  // entries are lost.
  field_defs.Clear();
  for (const TABSAdvFieldDef& field : adv_fields) {
    field_defs.Add(field.Name, AdvancedToFramework(field.DataType), field.Size, field.Required);
  }
}

const TABSAdvFieldDef* FindAdvField(const TABSAdvFieldDefs& adv_fields, std::string_view name) {
  for (const TABSAdvFieldDef& field : adv_fields) {
    if (SameText(field.Name, name)) return &field;
  }
  return nullptr;
}

int32_t ParseIndexedSize(const std::string& text) {
  // An empty entry in the size list means the default size. Text that is not an integer raises
  // EConvertError and aborts the preparation.
  if (text.empty()) return kDefaultMaxIndexedSize;
  int32_t size = 0;
  if (!TryStrToInt(text, size)) throw EConvertError("'" + text + "' is not a valid integer value");
  return size;
}

// Applies the MaxIndexedSize rule to one index; true when a size was corrected.
bool CorrectIndexedSizes(TABSAdvIndexDef& index, const TABSAdvFieldDefs& adv_fields) {
  const std::vector<std::string> fields = SplitFieldList(index.Fields);
  const std::vector<std::string> sizes = SplitFieldList(index.MaxIndexedSizes);
  std::vector<int32_t> corrected;
  bool changed = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Columns beyond the end of the size list take the default.
    int32_t size = i < sizes.size() ? ParseIndexedSize(sizes[i]) : kDefaultMaxIndexedSize;
    const TABSAdvFieldDef* field = FindAdvField(adv_fields, fields[i]);
    // A size survives only if it is positive and its field is either of a sized type or not found.
    // For example, fields Name and Age with sizes 10 and 5, where Age is not sized, give 10 and
    // kDefaultMaxIndexedSize, and the list is rewritten.
    const bool keeps = size > 0 && (field == nullptr || IsSizedType(field->DataType));
    if (!keeps && size != kDefaultMaxIndexedSize) {
      size = kDefaultMaxIndexedSize;
      changed = true;
    }
    corrected.push_back(size);
  }
  // When nothing changed, the original text is left untouched, including entries beyond the field
  // count. A rewrite drops those entries.
  if (!changed) return false;
  std::string text;
  for (const int32_t size : corrected) {
    if (!text.empty()) text += ';';
    text += std::to_string(size);
  }
  index.MaxIndexedSizes = text;
  return true;
}

}  // namespace

void CheckAdvFieldDefs(std::string_view table_name, const TABSAdvFieldDefs& adv_fields) {
  for (size_t i = 0; i < adv_fields.size(); ++i) {
    const TABSAdvFieldDef& field = adv_fields[i];
    // A blank or whitespace-only name fails before CheckFieldCreation sees that field. Fields
    // before it have already passed their checks.
    if (Trim(field.Name).empty()) {
      RaiseEngineErrorFmt(native_error::kMissingFieldName,
                          "Missing field name. FieldNo=%d, table '%s'",
                          {static_cast<int32_t>(i), table_name});
    }
    CheckFieldCreation(table_name, field.Name, field.DataType, field.Size,
                       field.BlobCompressionAlgorithm, field.BlobCompressionMode);
  }
}

void PrepareFieldDefinitions(std::string_view table_name, TFieldDefs& field_defs,
                             TABSAdvFieldDefs& adv_fields) {
  if (adv_fields.empty()) {
    for (int i = 0; i < field_defs.Count(); ++i) {
      // GUID fields get kGuidSize before conversion, so the derived component-level definitions
      // carry that size.
      if (field_defs[i].DataType == ftGuid) field_defs[i].Size = kGuidSize;
    }
    FieldDefsToAdvFieldDefs(field_defs, adv_fields);
    CheckAdvFieldDefs(table_name, adv_fields);
    return;
  }
  // Component-level definitions are normalised in place, so the caller's adv_fields change.
  NormalizeAdvFieldDefs(adv_fields);
  CheckAdvFieldDefs(table_name, adv_fields);
  AdvFieldDefsToFieldDefs(adv_fields, field_defs);
}

void PrepareIndexDefinitions(TIndexDefs& index_defs, TABSAdvIndexDefs& adv_indexes,
                             const TABSAdvFieldDefs& adv_fields) {
  if (adv_indexes.empty()) {
    IndexDefsToAdvIndexDefs(index_defs, adv_indexes);
  } else {
    AdvIndexDefsToIndexDefs(adv_indexes, index_defs);
  }
  // Corrections come after the framework index definitions were derived, so only adv_indexes see
  // rewritten size lists.
  for (TABSAdvIndexDef& index : adv_indexes) CorrectIndexedSizes(index, adv_fields);
}

void BuildEngineDefinitions(const TFieldDefs& field_defs, const TABSAdvFieldDefs& adv_fields,
                            const TABSAdvIndexDefs& adv_indexes, bool temporary_table,
                            TABSTableDefinitions& engine) {
  AdvIndexDefsToEngineDefs(adv_indexes, field_defs, engine.Indexes);
  AdvFieldDefsToEngineDefs(adv_fields, engine.Indexes, temporary_table, engine.Fields,
                           engine.Constraints);
}

}  // namespace tabshift
