// A keyed table of an encrypted database file for the disk table tests, with its expected
// content kept in memory: rows by key, each with an integer, a text and a BLOB. The table is
// compared with the expected rows through the table component, in stored order and in the
// order of its index on VAL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "engine/access/DataSetTestSupport.h"

namespace tabshift::testing {

struct ModelRow {
  int32_t value = 0;
  std::string text;
  std::vector<uint8_t> blob;
  bool operator==(const ModelRow&) const = default;
};

using TableModel = std::map<int32_t, ModelRow>;

inline constexpr const char* kModelPassword = "model secret";
inline constexpr const char* kModelTable = "MODEL";
inline constexpr const char* kValueIndex = "BYVAL";

// A silent database component on `file` with the password and the AES-128 cipher.
inline std::unique_ptr<TABSDatabase> ModelDatabase(const std::string& name,
                                                   const std::string& file) {
  auto database = std::make_unique<TABSDatabase>();
  database->SetDatabaseName(name);
  database->SetDatabaseFileName(file);
  database->SetPassword(kModelPassword);
  database->SetCipherId(0);  // "Rijndael_128"
  database->SetSilentMode(true);
  return database;
}

inline std::unique_ptr<TABSTable> ModelTableOf(const std::string& database) {
  auto table = std::make_unique<TABSTable>();
  table->SetDatabaseName(database);
  table->SetTableName(kModelTable);
  return table;
}

// Creates the database file and the table KEY, VAL, TXT, BL with the index BYVAL on VAL.
inline void CreateModelDatabase(const std::string& file) {
  auto database = ModelDatabase("ModelCreate", file);
  database->CreateDatabase();
  database->Open();
  auto table = ModelTableOf("ModelCreate");
  table->FieldDefs().Add("KEY", ftInteger);
  table->FieldDefs().Add("VAL", ftInteger);
  table->FieldDefs().Add("TXT", ftString, 24);
  table->FieldDefs().Add("BL", ftBlob);
  table->IndexDefs().push_back({kValueIndex, "VAL", "", "", 0});
  table->CreateTable();
}

inline void SetModelFields(TABSTable& table, const ModelRow& row) {
  table.FieldByName("VAL").SetAsInteger(row.value);
  table.FieldByName("TXT").SetAsString(row.text);
  SetBlob(table.FieldByName("BL"), row.blob);
}

inline void InsertModelRow(TABSTable& table, int32_t key, const ModelRow& row) {
  table.Append();
  table.FieldByName("KEY").SetAsInteger(key);
  SetModelFields(table, row);
  table.Post();
}

// Moves to the row with the key in the table's current order; false when there is none.
inline bool GoToKey(TABSTable& table, int32_t key) {
  for (table.First(); !table.Eof(); table.Next()) {
    if (table.FieldByName("KEY").AsInteger() == key) return true;
  }
  return false;
}

// The table's rows read in stored order; a key met twice makes the result empty.
inline std::optional<TableModel> ReadModel(TABSTable& table) {
  TableModel rows;
  for (table.First(); !table.Eof(); table.Next()) {
    ModelRow row;
    row.value = table.FieldByName("VAL").AsInteger();
    row.text = table.FieldByName("TXT").AsString();
    row.blob = BlobOf(table.FieldByName("BL"));
    if (!rows.emplace(table.FieldByName("KEY").AsInteger(), std::move(row)).second) {
      return std::nullopt;
    }
  }
  return rows;
}

// The keys in the order of the index on VAL, whose values the tests keep unique.
inline std::vector<int32_t> KeysByValue(TABSTable& table) {
  std::vector<int32_t> keys;
  table.SetIndexName(kValueIndex);
  for (table.First(); !table.Eof(); table.Next()) {
    keys.push_back(table.FieldByName("KEY").AsInteger());
  }
  table.SetIndexName("");
  return keys;
}

inline std::vector<int32_t> ExpectedKeysByValue(const TableModel& model) {
  std::map<int32_t, int32_t> by_value;
  for (const auto& [key, row] : model) by_value.emplace(row.value, key);
  std::vector<int32_t> keys;
  for (const auto& [value, key] : by_value) keys.push_back(key);
  return keys;
}

// Empty when the open table holds exactly the model's rows in both orders, else what differs.
inline std::string DifferenceFromModel(TABSTable& table, const TableModel& model) {
  if (table.RecordCount() != static_cast<int>(model.size())) {
    return "record count " + std::to_string(table.RecordCount()) + ", expected " +
           std::to_string(model.size());
  }
  const std::optional<TableModel> rows = ReadModel(table);
  if (!rows) return "a key appears twice";
  if (rows->size() != model.size()) {
    return std::to_string(rows->size()) + " rows read, expected " + std::to_string(model.size());
  }
  for (const auto& [key, row] : model) {
    const auto found = rows->find(key);
    if (found == rows->end()) return "row " + std::to_string(key) + " is missing";
    if (found->second.value != row.value || found->second.text != row.text) {
      return "row " + std::to_string(key) + " has other values";
    }
    if (found->second.blob != row.blob) {
      return "row " + std::to_string(key) + " has a BLOB of " +
             std::to_string(found->second.blob.size()) + " bytes, expected " +
             std::to_string(row.blob.size());
    }
  }
  if (KeysByValue(table) != ExpectedKeysByValue(model)) return "the index order differs";
  return "";
}

}  // namespace tabshift::testing
