// Repairing a database whose table lost its record page directory or its header file: the file
// is marked as left in the middle of a commit, the application agrees to repair it, and the
// repair rebuilds the directory from the table's record pages while it copies the database, so
// every row reads back from the repaired file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "engine/access/DiskFileSurgery.h"
#include "engine/access/DiskTableTestSupport.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {
namespace {

constexpr int kRows = 400;

struct RepairCase {
  const char* name;
  std::function<void(DiskFileSurgery&)> damage;
};

void PrintTo(const RepairCase& c, std::ostream* os) {
  *os << c.name;
}

TableModel Rows() {
  TableModel model;
  for (int32_t key = 1; key <= kRows; ++key) {
    ModelRow row;
    row.value = (key * 7919) % 100003;
    row.text = "row " + std::to_string(key);
    row.blob.assign(static_cast<size_t>(key % 4 == 0   ? 0
                                        : key % 4 == 1 ? 30
                                                       : 5000),
                    static_cast<uint8_t>(key));
    model[key] = row;
  }
  return model;
}

// Marks the file as left in the middle of a commit (FileState, byte 42 of the header, 1).
void MarkInterrupted(const std::string& file) {
  std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
  stream.seekp(42);
  stream.put(1);
}

class DiskTableRepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(DiskTableRepairTest, EveryRowReadsBackAfterTheRepair) {
  TempDirectory directory;
  const std::string file = directory.File("repair.abs");
  CreateModelDatabase(file);
  const TableModel model = Rows();
  {
    auto database = ModelDatabase("Fill", file);
    database->Open();
    auto table = ModelTableOf("Fill");
    table->Open();
    database->StartTransaction();
    for (const auto& [key, row] : model) InsertModelRow(*table, key, row);
    database->Commit(true);
  }
  {
    DiskFileSurgery surgery(file, kModelPassword);
    GetParam().damage(surgery);
  }
  MarkInterrupted(file);

  auto database = ModelDatabase("Repair", file);
  database->SetSilentMode(false);
  bool asked = false;
  database->OnNeedRepair = [&](TABSDatabase&) {
    asked = true;
    return true;
  };
  database->Open();
  EXPECT_TRUE(asked);
  auto table = ModelTableOf("Repair");
  table->Open();
  EXPECT_EQ(DifferenceFromModel(*table, model), "");
  // The repaired table takes new rows like any other.
  ModelRow extra{-1, "extra", {1, 2, 3}};
  InsertModelRow(*table, kRows + 1, extra);
  TableModel more = model;
  more[kRows + 1] = extra;
  EXPECT_EQ(DifferenceFromModel(*table, more), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskTableRepairTest,
    ::testing::Values(RepairCase{"DirectoryPageGarbled",
                                 [](DiskFileSurgery& surgery) {
                                   const int32_t root =
                                       surgery.Table(kModelTable).metadata.record_root_page_no;
                                   surgery.EditPage(root, [](TABSPage& page) {
                                     std::memset(page.Data(), 0xFF, 64);
                                   });
                                 }},
                      RepairCase{"DirectoryRootBeyondFile",
                                 [](DiskFileSurgery& surgery) {
                                   TABSDiskOpenTable& table = surgery.Table(kModelTable);
                                   table.metadata.record_root_page_no = 0xFFFFFF;
                                   table.files.WriteMetadata(kDatabaseSessionId, table.metadata);
                                   surgery.Pages().CommitSessionPages(kDatabaseSessionId);
                                 }},
                      RepairCase{"HeaderFileUnreadable",
                                 [](DiskFileSurgery& surgery) {
                                   const int32_t header =
                                       surgery.Table(kModelTable).entry.header_page_no;
                                   surgery.EditPage(header, [](TABSPage& page) {
                                     const int32_t absurd = 0x7FFFFFF0;
                                     std::memcpy(page.Data() + 1, &absurd, sizeof absurd);
                                     std::memcpy(page.Data() + 5, &absurd, sizeof absurd);
                                   });
                                 }}),
    [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tabshift::testing
