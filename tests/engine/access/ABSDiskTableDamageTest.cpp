// Damaged table structures met through the table component: a damaged metadata file, table
// list entry, record page directory page, BLOB reference or BLOB page. Reading and deleting the
// rows of the damaged table must end in an engine error with a native code, never in a crash,
// a hang, an allocation sized by the damage, or a change to another table (the sanitizer build
// watches for the first three; the other table is read back at the end).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/access/DiskFileSurgery.h"
#include "engine/access/DiskTableTestSupport.h"
#include "engine/base/ABSExcept.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {
namespace {

// Name of the table that each case damages. SetUp gives both tables the same two fields, KEY and
// BL. Only this table is altered; kOther is read back at the end of every case to show it is
// unchanged.
constexpr const char* kDamaged = "DAMAGED";
constexpr const char* kOther = "OTHER";
// Index of BL in the field definitions, matching the order SetUp adds the fields: KEY at 0, BL at
// 1. Used both by BlobOfRow and by the field lookup in EditRecord.
constexpr int kBlobField = 1;

// Byte i is seed + 5 * i, truncated to 8 bits. For example, seed 2 gives 2, 7, 12, and so on.
// Different seeds give each row its own contents, so a BLOB reference bent towards another row or
// table reads bytes that fail the comparison.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 5);
  return bytes;
}

// Rows by key with their BLOBs: a small one, a large one, none.
const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& DamagedRows() {
  // A function-local static, built on first use, so SetUp and the test body compare against the
  // same vectors.
  static const std::vector<std::pair<int32_t, std::vector<uint8_t>>> rows = {
      {1, Bytes(100, 1)}, {2, Bytes(20000, 2)}, {3, {}}};
  return rows;
}

// The keys are 1 and 2 so that the check at the end can index this vector with key - 1. Row 2 is
// the one SetUp records as other_large_blob.
const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& OtherRows() {
  static const std::vector<std::pair<int32_t, std::vector<uint8_t>>> rows = {{1, Bytes(50, 7)},
                                                                             {2, Bytes(9000, 8)}};
  return rows;
}

// What the file looks like before the damage: the pages a case aims at.
struct Landmarks {
  // Copies of the two table list entries, taken while both tables are intact. The cases read their
  // metadata_page_no and header_page_no.
  TABSTableListEntry damaged;
  TABSTableListEntry other;
  // Stays -1 until SetUp reads the damaged table's metadata.
  int32_t record_root = -1;
  // The first page of type kTableRecord listed for the damaged table's id. at(0) throws if none is
  // listed.
  int32_t record_page = -1;
  TABSBlobReference small_blob;  // of row 1
  TABSBlobReference large_blob;  // of row 2
  TABSBlobReference other_small_blob;
  TABSBlobReference other_large_blob;
  int32_t freed_page = -1;  // the first page of a large BLOB deleted with its row
  // The page the table list entries live on, edited by SetTableListField.
  int32_t table_list_page = -1;
};

using Damage = std::function<void(DiskFileSurgery&, const Landmarks&)>;

// The name also becomes the test name through the generator at the end of the file, so it has to
// be a valid gtest name.
struct DamageCase {
  const char* name;
  Damage damage;
};

// gtest prints the parameter through this in failure messages instead of dumping its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

// There is no bounds check, so from + count must stay inside the page.
void Fill(TABSPage& page, size_t from, size_t count, uint8_t value) {
  std::memset(page.Data() + from, value, count);
}

// The memcpy writes the value in host byte order at any offset, aligned or not. offset + sizeof(T)
// must stay inside the page.
template <typename T>
void PutAt(TABSPage& page, size_t offset, T value) {
  std::memcpy(page.Data() + offset, &value, sizeof value);
}

// Points the BLOB reference of row 1 of the damaged table elsewhere.
Damage PointBlobOfRow1(std::function<TABSBlobReference(const Landmarks&)> target) {
  // The target is evaluated only when the damage runs, after SetUp has filled marks. An ASSERT
  // failure inside this lambda only returns from the lambda, which is why the test body checks
  // HasFatalFailure.
  return [target](DiskFileSurgery& surgery, const Landmarks& marks) {
    const TABSBlobReference reference = target(marks);
    // The callback gets the stored bytes of row 1. Encode overwrites the reference held at BL's
    // stored offset, and leaves the key and every other row as they were.
    ASSERT_TRUE(surgery.EditRecord(kDamaged, 1, [&](uint8_t* stored, const TABSFieldDefs& fields) {
      reference.Encode(stored + fields.Item(kBlobField).StoredOffset);
    }));
  };
}

// Changes the table list entry of the damaged table (the first entry): the int32 at `offset`.
Damage SetTableListField(size_t offset, std::function<int32_t(const Landmarks&)> value) {
  // Both captures are copied, and the value is computed from the landmarks when the damage runs.
  return [offset, value](DiskFileSurgery& surgery, const Landmarks& marks) {
    // The entry's fields are addressed from byte 10 of the page. So the metadata page field is
    // written at 10 + 260 = 270, and the header page field at 274.
    surgery.EditPage(marks.table_list_page,
                     [&](TABSPage& page) { PutAt<int32_t>(page, 10 + offset, value(marks)); });
  };
}

// Rewrites the damaged table's metadata with other directory roots.
Damage SetRoots(std::function<void(TABSDiskTableMetadata&, const Landmarks&)> change) {
  // The in-memory metadata is changed, written out through the table's files under the database
  // session, and then that session's pages are committed. The new roots are then in the file
  // before the surgery object is destroyed.
  return [change](DiskFileSurgery& surgery, const Landmarks& marks) {
    TABSDiskOpenTable& table = surgery.Table(kDamaged);
    change(table.metadata, marks);
    table.files.WriteMetadata(kDatabaseSessionId, table.metadata);
    surgery.Pages().CommitSessionPages(kDatabaseSessionId);
  };
}

// Each instance gets its own temporary directory and file, so no damage carries over to the next
// case.
class DiskTableDamageTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  // The steps run in this order: build both tables, close the database, record the landmarks with
  // the surgery object, then reopen and delete row 9. The landmarks must be read before the
  // delete, because afterwards BlobOfRow has no row 9 to find. Row 9's first BLOB page is recorded
  // as freed_page.
  void SetUp() override {
    auto database = ModelDatabase("Build", file);
    database->CreateDatabase();
    database->Open();
    for (const char* name : {kDamaged, kOther}) {
      auto table = Table("Build", name);
      table->FieldDefs().Add("KEY", ftInteger);
      table->FieldDefs().Add("BL", ftBlob);
      table->CreateTable();
      table->Open();
      // Picks the row set for this table.
      const bool damaged = std::string(name) == kDamaged;
      for (const auto& [key, blob] : damaged ? DamagedRows() : OtherRows()) {
        AppendRow(*table, key, blob);
      }
      // A large BLOB whose pages are freed with its row.
      if (damaged) AppendRow(*table, 9, Bytes(12000, 9));
    }
    // The database is closed before DiskFileSurgery opens the file directly. The surgery object is
    // scoped so that it is destroyed before the database opens again.
    database->Close();
    {
      DiskFileSurgery surgery(file, kModelPassword);
      marks.damaged = surgery.Table(kDamaged).entry;
      marks.other = surgery.Table(kOther).entry;
      marks.record_root = surgery.Table(kDamaged).metadata.record_root_page_no;
      marks.record_page = surgery.PagesOf(marks.damaged.table_id, page_type::kTableRecord).at(0);
      marks.small_blob = surgery.BlobOfRow(kDamaged, 1, kBlobField);
      marks.large_blob = surgery.BlobOfRow(kDamaged, 2, kBlobField);
      marks.other_small_blob = surgery.BlobOfRow(kOther, 1, kBlobField);
      marks.other_large_blob = surgery.BlobOfRow(kOther, 2, kBlobField);
      // Only the page number is kept. That page becomes free when row 9 is deleted below.
      marks.freed_page = surgery.BlobOfRow(kDamaged, 9, kBlobField).page_no;
      marks.table_list_page = surgery.TableListPageNo();
    }
    database->Open();
    auto table = Table("Build", kDamaged);
    table->Open();
    // If key 9 is not found, the test stops here, before its body runs.
    ASSERT_TRUE(GoToKey(*table, 9));
    table->Delete();
  }

  // The table is bound only by names. The database name must match a database component opened
  // under that name.
  static std::unique_ptr<TABSTable> Table(const std::string& database, const std::string& name) {
    auto table = std::make_unique<TABSTable>();
    table->SetDatabaseName(database);
    table->SetTableName(name);
    return table;
  }

  // Nothing is written until Post. Both fields are set between Append and Post.
  static void AppendRow(TABSTable& table, int32_t key, const std::vector<uint8_t>& blob) {
    table.Append();
    table.FieldByName("KEY").SetAsInteger(key);
    SetBlob(table.FieldByName("BL"), blob);
    table.Post();
  }

  // Runs `body`; an error must be an engine error with a native code. Counts the errors.
  void Attempt(const char* what, const std::function<void()>& body) {
    try {
      body();
    } catch (const EABSException& error) {
      EXPECT_NE(error.NativeError(), 0) << what << ": " << error.Message();
      ++errors;
    } catch (const EABSEngineError& error) {
      EXPECT_NE(error.ErrorCode(), 0) << what << ": " << error.Message();
      ++errors;
    } catch (const Exception& error) {
      ADD_FAILURE() << what << " raised " << error.ClassName()
                    << " without a native code: " << error.Message();
    }
  }

  // Members are initialised in declaration order, so directory exists before the initialiser of
  // file calls directory.File.
  testing::TempDirectory directory;
  std::string file = directory.File("damaged.abs");
  Landmarks marks;
  // Summed over all three attempts. The test needs at least one.
  int errors = 0;
};

// Damages the file, opens it, reads the damaged table and deletes its rows, each in its own
// Attempt. Then it checks the other table with a fresh connection.
TEST_P(DiskTableDamageTest, EndsInAnEngineErrorAndLeavesOtherTablesAlone) {
  {
    // Scoped so that the surgery is destroyed before the database opens the file.
    DiskFileSurgery surgery(file, kModelPassword);
    GetParam().damage(surgery, marks);
    // Catches an ASSERT that failed inside the damage lambda, for example EditRecord returning
    // false, since that failure only left the lambda.
    if (HasFatalFailure()) return;
  }
  auto database = ModelDatabase("Damaged", file);
  // For metadata damage the failure may already come here. The read and delete attempts still run
  // and may add their own errors.
  Attempt("open", [&] { database->Open(); });
  auto table = Table("Damaged", kDamaged);
  // Opening inside the attempt lets a failed open count as an error. A read that succeeds but
  // returns another row's or table's bytes is a failure rather than an error. Key 9 and unknown
  // keys have no entry in DamagedRows, so they are not compared.
  Attempt("read", [&] {
    table->Open();
    for (table->First(); !table->Eof(); table->Next()) {
      const int32_t key = table->FieldByName("KEY").AsInteger();
      for (const auto& [row_key, blob] : DamagedRows()) {
        if (row_key == key && BlobOf(table->FieldByName("BL")) != blob) {
          ADD_FAILURE() << "row " << key << " reads a BLOB it never had";
        }
      }
    }
  });
  // The table may still be inactive if the read attempt threw before Open completed. The first
  // Delete that throws ends the loop.
  Attempt("delete", [&] {
    if (!table->Active()) table->Open();
    while (!table->IsEmpty()) {
      table->First();
      table->Delete();
    }
  });
  // All three attempts passing cleanly means the damage was never detected.
  EXPECT_GT(errors, 0) << "the damage went unnoticed";
  // The table is released before the database closes.
  table.reset();
  database->Close();

  // A fresh database name and connection, so nothing cached from the damaged session is reused.
  auto check = ModelDatabase("Check", file);
  check->Open();
  auto other = Table("Check", kOther);
  other->Open();
  size_t seen = 0;
  for (other->First(); !other->Eof(); other->Next(), ++seen) {
    const int32_t key = other->FieldByName("KEY").AsInteger();
    // Stops on any key other than 1 or 2, before that key is used as an index into OtherRows.
    ASSERT_TRUE(key == 1 || key == 2) << key;
    // Key 1 maps to index 0 (50 bytes, seed 7) and key 2 to index 1 (9000 bytes, seed 8).
    EXPECT_EQ(BlobOf(other->FieldByName("BL")), OtherRows()[static_cast<size_t>(key - 1)].second)
        << "row " << key << " of the other table";
  }
  // seen is incremented in the loop header, once per row, so it must equal 2.
  EXPECT_EQ(seen, OtherRows().size());
}

// The table list entry: name (256 bytes), table id, metadata page, header page, lock page.
constexpr size_t kEntryMetadataPage = 260;
// 260 + 4: the field after the metadata page number.
constexpr size_t kEntryHeaderPage = 264;

// Each case name, passed through the lambda at the end, becomes the test name, for example
// Cases/DiskTableDamageTest.MetadataSizeAbsurd.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskTableDamageTest,
    ::testing::
        Values(DamageCase{"MetadataBytesGarbled",
                          [](DiskFileSurgery& surgery, const Landmarks& marks) {
                            // Overwrites 300 bytes of the metadata page, starting at byte 10, with
                            // 0xA5.
                            surgery.EditPage(marks.damaged.metadata_page_no,
                                             [](TABSPage& page) { Fill(page, 10, 300, 0xA5); });
                          }},
               DamageCase{"MetadataSizeAbsurd",
                          [](DiskFileSurgery& surgery, const Landmarks& marks) {
                            surgery.EditPage(marks.damaged.metadata_page_no, [](TABSPage& page) {
                              // The same near-maximum int32 is written at offsets 1 and 5 of the
                              // metadata page.
                              PutAt<int32_t>(page, 1, 0x7FFFFFF0);
                              PutAt<int32_t>(page, 5, 0x7FFFFFF0);
                            });
                          }},
               DamageCase{"HeaderFileGarbled",
                          [](DiskFileSurgery& surgery, const Landmarks& marks) {
                            // The same two writes as the case above, aimed at the header page
                            // instead of the metadata page.
                            surgery.EditPage(marks.damaged.header_page_no, [](TABSPage& page) {
                              PutAt<int32_t>(page, 1, 0x7FFFFFF0);
                              PutAt<int32_t>(page, 5, 0x7FFFFFF0);
                            });
                          }},
               DamageCase{"TableListMetadataPageBeyondFile",
                          SetTableListField(kEntryMetadataPage,
                                            [](const Landmarks&) { return 0xFFFFFF; })},
               DamageCase{
                   "TableListMetadataPageIsFreeSpacePage",
                   SetTableListField(kEntryMetadataPage, [](const Landmarks&) { return 1; })},
               DamageCase{
                   "TableListMetadataPageIsARecordPage",
                   SetTableListField(kEntryMetadataPage,
                                     [](const Landmarks& marks) { return marks.record_page; })},
               DamageCase{"TableListHeaderPageOfAnotherTable",
                          SetTableListField(kEntryHeaderPage,
                                            [](const Landmarks& marks) {
                                              // The damaged table's header page field now names a
                                              // page that belongs to OTHER, so reads of that
                                              // header land on the other table's data.
                                              return marks.other.metadata_page_no;
                                            })},
               DamageCase{"RecordDirectoryPageGarbled",
                          [](DiskFileSurgery& surgery, const Landmarks& marks) {
                            // Sets the first 64 bytes of the directory root page to 0xFF.
                            surgery.EditPage(marks.record_root,
                                             [](TABSPage& page) { Fill(page, 0, 64, 0xFF); });
                          }},
               DamageCase{"RecordDirectoryRootBeyondFile",
                          SetRoots([](TABSDiskTableMetadata& metadata, const Landmarks&) {
                            // 0xFFFFFF is 16777215, far past the pages a file this small holds.
                            metadata.record_root_page_no = 0xFFFFFF;
                          })},
               DamageCase{"RecordDirectoryRootIsABlobPage",
                          SetRoots([](TABSDiskTableMetadata& metadata, const Landmarks& marks) {
                            // The root now names row 1's small BLOB page.
                            metadata.record_root_page_no = marks.small_blob.page_no;
                          })},
               DamageCase{"BlobReferenceToARecordPage", PointBlobOfRow1([](const Landmarks& marks) {
                            // Points row 1's reference at a record page, with 0 in the second
                            // field.
                            return TABSBlobReference{marks.record_page, 0};
                          })},
               DamageCase{
                   "BlobReferenceToASmallBlobOfAnotherTable",
                   PointBlobOfRow1([](const Landmarks& marks) { return marks.other_small_blob; })},
               DamageCase{
                   "BlobReferenceToALargeBlobOfAnotherTable",
                   PointBlobOfRow1([](const Landmarks& marks) { return marks.other_large_blob; })},
               DamageCase{"BlobReferenceBeyondFile", PointBlobOfRow1([](const Landmarks&) {
                            // Same as the case below except for the second field: 0 here, -1
                            // there.
                            return TABSBlobReference{0xFFFFFF, 0};
                          })},
               DamageCase{"LargeBlobReferenceBeyondFile", PointBlobOfRow1([](const Landmarks&) {
                            return TABSBlobReference{0xFFFFFF, -1};
                          })},
               DamageCase{"BlobReferenceToAFreedPage", PointBlobOfRow1([](const Landmarks& marks) {
                            // Points at the first page of row 9's BLOB, which SetUp freed.
                            return TABSBlobReference{marks.freed_page, 0};
                          })},
               DamageCase{"LargeBlobReferenceToAFreedPage",
                          PointBlobOfRow1([](const Landmarks& marks) {
                            return TABSBlobReference{marks.freed_page, -1};
                          })},
               DamageCase{"BlobReferenceWithAnUnknownId",
                          PointBlobOfRow1([](const Landmarks& marks) {
                            // Keeps the real page of row 1's BLOB but puts 77 in the second field.
                            return TABSBlobReference{marks.small_blob.page_no, 77};
                          })},
               DamageCase{"LargeBlobSizeAbsurd",
                          [](DiskFileSurgery& surgery, const Landmarks& marks) {
                            surgery.EditPage(marks.large_blob.page_no, [](TABSPage& page) {
                              // Writes 2^40 = 1099511627776 as an int64 at offset 6 of row 2's
                              // first BLOB page.
                              PutAt<int64_t>(page, 6, int64_t{1} << 40);
                            });
                          }},
               DamageCase{"LargeBlobPageCountAbsurd",
                          [](DiskFileSurgery& surgery, const Landmarks& marks) {
                            surgery.EditPage(marks.large_blob.page_no, [](TABSPage& page) {
                              // Writes 2147483647 as an int32 at offset 28 (22 + 6).
                              PutAt<int32_t>(page, 22 + 6, 0x7FFFFFFF);
                            });
                          }},
               DamageCase{"LargeBlobUncompressedSizeNegative",
                          [](DiskFileSurgery& surgery, const Landmarks& marks) {
                            // Writes -1 as an int32 at offset 18.
                            surgery.EditPage(marks.large_blob.page_no,
                                             [](TABSPage& page) { PutAt<int32_t>(page, 18, -1); });
                          }},
               DamageCase{"SmallBlobEntrySizeAbsurd",
                          [](DiskFileSurgery& surgery, const Landmarks& marks) {
                            surgery.EditPage(marks.small_blob.page_no, [](TABSPage& page) {
                              // Writes 2^40 as an int64 at offset 8 (2 + 6) of row 1's BLOB page.
                              PutAt<int64_t>(page, 2 + 6, int64_t{1} << 40);
                            });
                          }},
               DamageCase{"SmallBlobPageEntryCountAbsurd",
                          [](DiskFileSurgery& surgery, const Landmarks& marks) {
                            surgery.EditPage(marks.small_blob.page_no, [](TABSPage& page) {
                              // Writes 60000 as a uint16 at offset 0.
                              PutAt<uint16_t>(page, 0, 60000);
                            });
                          }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tabshift::testing
