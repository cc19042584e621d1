// Malformed files of every kind end in an EUdbError, never in a crash, a hang or a huge
// allocation. Runs under the sanitizer build too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "UdbFixture.h"
#include "support/CaseName.h"
#include "support/ProgramRun.h"

namespace tabshift::udb::testing {
namespace {

using low::kHeadSize;
using low::kIndexBlockSize;
using low::Put16;
using low::Put32;
using tabshift::testing::TempDirectory;

// Builds the one-table set the fixed cases damage: 200 rows of ID, a 300-byte DOC BLOB, DAY and an
// 84-byte PAD, with no page index block. The cases rely on this field order, writing a BLOB
// reference's length and start at bytes 6 + 4 and 6 + 8 of a data page and the DAY value at 6 +
// 12.
UdbDescription Sample() {
  UdbDescription description;
  description.password = "pw";
  TableSpec table{.name = "T",
                  .key_field_count = 1,
                  .fields = {Field("ID", UdbType::Int32), Field("DOC", UdbType::Blob),
                             Field("DAY", UdbType::Date), BytesField("PAD", 84)},
                  .page_index = PageIndexMode::Never};
  for (int i = 0; i < 200; ++i) {
    table.rows.push_back(Row{int64_t{i}, std::string(300, 'b'), Date{40000}, std::string(84, 'p')});
  }
  description.tables.push_back(table);
  return description;
}

// Gives a damage function the file and its layout by reference. It is built as a temporary in
// EndsInAnError and must not outlive that call's locals.
struct Fixture {
  const std::string& path;
  const UdbDescription& description;
  const TableLayout& table;
  // Applies the same edit to the primary and the back head, so the two copies still agree after
  // the damage.
  void Head(const std::function<void(std::vector<uint8_t>&)>& edit) const {
    EditUdbBlock(path, description, table.primary_head, 512, edit);
    EditUdbBlock(path, description, table.back_head, 512, edit);
  }
  // Edits a data page by its index in the layout; 4096 is the page length, since Sample sets no
  // page_size.
  void DataPage(uint32_t page, const std::function<void(std::vector<uint8_t>&)>& edit) const {
    EditUdbBlock(path, description, table.data_pages[page], 4096, edit);
  }
  // Keeps the first `size` bytes; every case passes a size below the file's, so this only cuts.
  void Truncate(uint64_t size) const {
    std::string bytes = tabshift::testing::ReadWholeFile(path);
    bytes.resize(size);
    tabshift::testing::WriteWholeFile(path, bytes);
  }
};

// One fixed damage: `name` also names the test through ByMember, and 0 in `codes` means reading
// ended without an EUdbError.
struct Case {
  const char* name;
  std::function<void(const Fixture&)> damage;
  std::set<int32_t> codes;  // the codes reading everything may end with
};

// Opens the set and reads every value of every table; the code of the EUdbError, 0 without.
int32_t ReadEverything(const std::string& path, TOpenMode mode = TOpenMode::Share) {
  try {
    OpenSet set(path, "pw", mode);
    for (int t = 0; t < set.file.TableCount(); ++t) {
      auto table = set.Table(set.file.GetTableInfo(t).name);
      // The guard stops after 100000 rows of one table, so a chain that loops back cannot hang the
      // test; Sample has only 200.
      for (int guard = 0; table->FetchNext() && guard < 100000; ++guard) {
        for (int f = 0; f < table->FieldCount(); ++f) {
          TUdbField& field = table->Fields(f);
          // Each value is decoded both as text and as a 64-bit integer, so every field of every
          // record goes through the decoders; the results are thrown away.
          field.AsString();
          field.AsLargeint();
          TMemoryStream stream;
          if (field.FieldType() == 6 || field.FieldType() == 7) field.ReadBlob(stream);
        }
      }
    }
  } catch (const EUdbError& error) {
    // The first EUdbError ends the whole read; any other exception is not caught here and fails
    // the test.
    return error.Code();
  }
  return 0;
}

class UdbMalformedTest : public ::testing::TestWithParam<Case> {};

// Each case damages a freshly written file, then reads it in the default Share mode and checks the
// code against the case's set.
TEST_P(UdbMalformedTest, EndsInAnError) {
  TempDirectory directory;
  const std::string path = directory.File("bad.udb");
  const UdbDescription description = Sample();
  const UdbFileLayout layout = WriteUdbFile(path, description);
  GetParam().damage(Fixture{path, description, layout.tables[0]});
  const int32_t code = ReadEverything(path);
  EXPECT_TRUE(GetParam().codes.count(code)) << "code " << code;
}

// Makes a damage function that writes a BLOB reference's length and start into the first record of
// data page 0. The outer lambda copies both numbers, so the returned function stays valid after
// kBlobAt returns. The inner one may capture by reference, since DataPage runs it at once.
const auto kBlobAt = [](uint32_t length, uint32_t start) {
  return [=](const Fixture& f) {
    f.DataPage(0, [&](std::vector<uint8_t>& page) {
      Put32(&page[6 + 4], length);
      Put32(&page[6 + 8], start);
    });
  };
};

// The last three cases accept only 0: with those head fields changed, every value must still read
// without an error.
INSTANTIATE_TEST_SUITE_P(
    Files, UdbMalformedTest,
    ::testing::Values(
        Case{"Empty", [](const Fixture& f) { f.Truncate(0); }, {2}},
        Case{"TruncatedHeader", [](const Fixture& f) { f.Truncate(0x7BFF); }, {2}},
        Case{"TruncatedInHeads", [](const Fixture& f) { f.Truncate(0x8000 + 100); }, {0, 18, 20}},
        Case{"TruncatedInJournalSlot",
             [](const Fixture& f) { f.Truncate(f.table.journal_slot + 1000); },
             {0, 18, 20}},
        Case{"TruncatedInDataPage",
             [](const Fixture& f) { f.Truncate(f.table.data_pages[2] + 100); },
             {20}},
        Case{"AbsurdRecordCount",
             [](const Fixture& f) { f.Head([](auto& h) { Put32(&h[18], 0x7FFFFFF0); }); },
             {20}},
        Case{"AbsurdPageCountsAndLoopingChain",
             [](const Fixture& f) {
               f.Head([](auto& h) {
                 Put32(&h[2], 0xFFFFFFFF);
                 Put32(&h[18], 0xFFFFFFFF);
               });
               // Byte 2 of data page 4 gets the file offset of data page 1, which loops the chain
               // back. ChainIntoNowhere writes the same place with an offset far past the file's
               // end.
               f.DataPage(4, [&](auto& page) { Put32(&page[2], f.table.data_pages[1]); });
             },
             {20}},
        Case{"ChainIntoNowhere",
             [](const Fixture& f) {
               f.DataPage(1, [](auto& page) { Put32(&page[2], 0x7FFFF000); });
             },
             {20}},
        Case{"FirstPageOffsetOutsideTheFile",
             [](const Fixture& f) { f.Head([](auto& h) { Put32(&h[10], 0xFFFFFE00); }); },
             {20}},
        Case{"BlobBeyondTheBlobSpace", kBlobAt(300, 0x7FFFFF00), {20}},
        Case{"BlobOfAbsurdLength", kBlobAt(0xFFFFFFFF, 0), {20}},
        Case{"BlobPageCountAbsurd",
             [](const Fixture& f) {
               // Reuses kBlobAt with length 0x7FFFFFFF, then sets head byte 6 in both heads;
               // either of two codes may come first.
               kBlobAt(0x7FFFFFFF, 0)(f);
               f.Head([](auto& h) { Put32(&h[6], 0xFFFFFFFF); });
             },
             {17, 20}},
        Case{"DateOutOfRange",
             [](const Fixture& f) {
               // 0x80000000 goes into the first record's DAY value, where Sample wrote
               // Date{40000}.
               f.DataPage(0, [](auto& page) { Put32(&page[6 + 12], 0x80000000); });
             },
             {23}},
        Case{"RecordLargerThanAPage",
             [](const Fixture& f) {
               // With one table, the field descriptors follow the single 29-byte table descriptor,
               // at 11 + 29 = 40. This case sets bytes 4 and 5 of the first one to 9000;
               // UnknownTypeCode sets its byte 3.
               EditUdbHeader(f.path, f.description, [](auto& h) { Put16(&h[11 + 29 + 4], 9000); });
             },
             {11}},
        Case{"UnknownTypeCode",
             [](const Fixture& f) {
               EditUdbHeader(f.path, f.description, [](auto& h) { h[11 + 29 + 3] = 9; });
             },
             {9}},
        Case{"DescriptorsPastTheHeader",
             [](const Fixture& f) {
               EditUdbHeader(f.path, f.description, [](auto& h) {
                 // The table count at byte 10 becomes 255 and each descriptor gets the name A, so
                 // the last descriptor ends at byte 11 + 29 * 255 = 7406.
                 h[10] = 255;
                 for (int t = 0; t < 255; ++t) {
                   uint8_t* entry = &h[11 + 29 * t];
                   entry[0] = 1;
                   entry[1] = 'A';
                   entry[25] = 0;
                   Put16(entry + 26, 0);
                   entry[28] = 255;
                 }
               });
             },
             {10}},
        Case{"PendingRemovalOfAbsurdSize",
             [](const Fixture& f) {
               f.Head([](auto& h) {
                 h[46] = 2;
                 Put32(&h[52], 0xFFFFFFF0);
                 Put32(&h[56], 0x7FFFFFFF);
               });
             },
             {0}},
        Case{"PendingWriteIntoTheHeader",
             [](const Fixture& f) {
               f.Head([](auto& h) {
                 h[46] = 1;
                 Put32(&h[60], 0);
               });
             },
             {0}},
        Case{"JournalIndexesOutOfRange",
             [](const Fixture& f) {
               f.Head([](auto& h) {
                 h[80] = 255;
                 h[81] = 255;
                 h[46] = 2;
                 Put32(&h[56], 0);
               });
             },
             {0}}),
    tabshift::testing::ByMember<&Case::name>());

// Seeded random damage with valid checksums, so that the damage reaches past the block checks
// into heads, catalogue, chains, page index blocks, records and BLOB references. Each round
// damages a fresh file in one to three places, reads everything twice in two of the open modes
// (the first read may repair) and must end cleanly or in an EUdbError. UDB_DAMAGE_ROUNDS sets
// the number of rounds.
class RandomDamage {
 public:
  // Keeps references to the caller's path, description and layout, which must outlive the object.
  // Seeding with the round number makes each round's damage the same on every run.
  RandomDamage(const std::string& path, const UdbDescription& description,
               const UdbFileLayout& layout, uint32_t seed)
      : path_(path), description_(description), layout_(layout), random_(seed) {}

  // Cutting the file comes last: the edits need their blocks.
  void Apply() {
    const int count = 1 + static_cast<int>(Below(3));
    for (int i = 0; i < count; ++i) ApplyOne();
    if (Below(6) == 0) Truncate();
  }

 private:
  // Reduces the next 32-bit draw modulo `bound`, giving 0 to bound - 1; `bound` must not be 0.
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }

  // Three ways with equal odds: a boundary number from kEdges, a number below the file size plus
  // 8192 so it can point just past the end, or a raw draw.
  uint32_t Value() {
    static constexpr uint32_t kEdges[] = {0,          1,          2,          0xFF,      0x1FF,
                                          0x200,      0x7FFF,     0x8000,     0xC000,    0x7FFFFFFF,
                                          0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x7FFFF000};
    switch (Below(3)) {
      case 0:
        return kEdges[Below(std::size(kEdges))];
      case 1:
        return Below(static_cast<uint32_t>(layout_.file_size) + 8192);
      default:
        return static_cast<uint32_t>(random_());
    }
  }

  // A 1-, 2- or 4-byte value at a random place from `from` to `to` of a decoded block.
  void Scribble(std::vector<uint8_t>& bytes, uint32_t from, uint32_t to) {
    // `at` runs from `from` to `to` - 5, so even a 4-byte write stays inside: with from 2 and to
    // 512, at is 2 to 507 and the last byte written is at most 510.
    to = std::min(to, static_cast<uint32_t>(bytes.size()));
    if (to <= from + 4) return;
    const uint32_t at = from + Below(to - from - 4);
    const uint32_t value = Value();
    switch (Below(3)) {
      case 0:
        bytes[at] = static_cast<uint8_t>(value);
        break;
      case 1:
        Put16(&bytes[at], static_cast<uint16_t>(value));
        break;
      default:
        Put32(&bytes[at], value);
    }
  }

  void EditBlock(uint32_t offset, uint32_t length) {
    EditUdbBlock(path_, description_, offset, length,
                 [&](std::vector<uint8_t>& bytes) { Scribble(bytes, 2, length); });
  }

  void ApplyOne() {
    // Data pages take two of the eight edits, so they are hit twice as often as any other kind of
    // block.
    const TableLayout& table = layout_.tables[Below(layout_.tables.size())];
    switch (Below(8)) {
      case 0:
        EditBlock(table.primary_head, kHeadSize);
        break;
      case 1:
        EditBlock(table.back_head, kHeadSize);
        break;
      case 2: {
        // The same value goes to the same place, within the first 103 bytes, of both heads, so
        // neither copy differs from the other.
        const uint32_t head_offset = Below(100);
        const uint32_t value = Value();
        for (uint32_t head : {table.primary_head, table.back_head}) {
          EditUdbBlock(path_, description_, head, kHeadSize,
                       [&](std::vector<uint8_t>& bytes) { Put32(&bytes[head_offset], value); });
        }
        break;
      }
      // Scribbles from byte 8 up to 11 + 29 * 8 + 64 = 307: eight 29-byte table descriptors from
      // byte 11, then 64 bytes more.
      case 3:
        // The catalogue: table count and descriptors, then the field descriptors.
        EditUdbHeader(path_, description_,
                      [&](std::vector<uint8_t>& bytes) { Scribble(bytes, 8, 11 + 29 * 8 + 64); });
        break;
      case 4:
      case 5:
        EditBlock(table.data_pages[Below(table.data_pages.size())], table.page_size);
        break;
      case 6:
        // A table may have no BLOB pages, and Below(0) would take a modulo by zero.
        if (!table.blob_pages.empty()) {
          EditBlock(table.blob_pages[Below(table.blob_pages.size())], table.page_size);
        }
        break;
      default:
        // A page_index of 0 means the table has no index block, as with WIDE, whose spec sets
        // Never.
        if (table.page_index != 0) EditBlock(table.page_index, kIndexBlockSize);
    }
  }

  void Truncate() {
    std::string bytes = tabshift::testing::ReadWholeFile(path_);
    bytes.resize(Below(static_cast<uint32_t>(bytes.size())));
    tabshift::testing::WriteWholeFile(path_, bytes);
  }

  const std::string& path_;
  const UdbDescription& description_;
  const UdbFileLayout& layout_;
  std::mt19937 random_;
};

// Builds two tables for random damage. SMALLPAGES has 512-byte pages and a page index block. WIDE
// has a 200-byte PAD and no page index. SMALLPAGES BLOBs are i * 37 % 700 bytes, so row 19 gets
// 703 % 700 = 3 and row 18 gets 666. WIDE gives every fifth row 5000 bytes and the rest 10.
UdbDescription DamageSample() {
  UdbDescription description;
  description.password = "pw";
  TableSpec small{.name = "SMALLPAGES",
                  .page_size = 512,
                  .key_field_count = 1,
                  .fields = {Field("ID", UdbType::Int32), TextField("NAME", 20),
                             Field("DOC", UdbType::Blob), Field("DAY", UdbType::Date)},
                  .page_index = PageIndexMode::Always};
  TableSpec wide{
      .name = "WIDE",
      .fields = {Field("N", UdbType::Int64), BytesField("PAD", 200), Field("LOB", UdbType::Blob)},
      .page_index = PageIndexMode::Never};
  for (int i = 0; i < 150; ++i) {
    small.rows.push_back(Row{int64_t{i}, "row " + std::to_string(i),
                             std::string(static_cast<size_t>(i * 37 % 700), 'd'), Date{40000 + i}});
    wide.rows.push_back(Row{int64_t{i} * 7, std::string(200, 'w'),
                            std::string(static_cast<size_t>(i % 5 == 0 ? 5000 : 10), 'l')});
  }
  description.tables = {small, wide};
  return description;
}

// Writes `rounds` randomly damaged copies of the damage sample, one after the other, to the same
// path and runs `check` on each; the environment variable `rounds_variable` overrides the count.
void ForEachRandomDamage(const char* rounds_variable, int default_rounds,
                         const std::function<void(const std::string& path, int round)>& check) {
  const char* rounds_setting = std::getenv(rounds_variable);
  // A setting that is not a number makes atoi return 0, and then no rounds run.
  const int rounds = rounds_setting != nullptr ? std::atoi(rounds_setting) : default_rounds;
  TempDirectory directory;
  const std::string clean = directory.File("clean.udb");
  const std::string path = directory.File("bad.udb");
  const UdbDescription description = DamageSample();
  // The clean file is written once. Each round copies its bytes back to bad.udb, so damage never
  // builds up across rounds.
  const UdbFileLayout layout = WriteUdbFile(clean, description);
  const std::string clean_bytes = tabshift::testing::ReadWholeFile(clean);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tabshift::testing::WriteWholeFile(path, clean_bytes);
    RandomDamage(path, description, layout, static_cast<uint32_t>(round)).Apply();
    check(path, round);
    // An ASSERT in `check` returns only from the lambda; this check ends the rounds after the
    // first fatal failure.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(UdbRandomDamageTest, EndsCleanlyOrInAnError) {
  ForEachRandomDamage("UDB_DAMAGE_ROUNDS", 120, [](const std::string& path, int round) {
    constexpr TOpenMode kModes[] = {TOpenMode::Share, TOpenMode::Exclusive, TOpenMode::ReadOnly,
                                    TOpenMode::DenyWrite};
    // The modes are round % 4, then round / 4 % 4. Round 6 reads ReadOnly then Exclusive; round 5
    // reads Exclusive twice. The codes are ignored, so only a crash, a hang or an exception other
    // than EUdbError fails.
    ReadEverything(path, kModes[round % 4]);
    ReadEverything(path, kModes[round / 4 % 4]);
  });
}

// udbdump on the same random damage, as a process of its own: it ends with 0 or 1, never in a
// signal, leaves every byte of the file set as it was, and shows what --repair shows.
TEST(UdbRandomDamageTest, UdbDumpNeverChangesTheFileNorCrashes) {
  ForEachRandomDamage("UDB_DUMP_DAMAGE_ROUNDS", 24, [](const std::string& path, int) {
    const std::string directory = std::filesystem::path(path).parent_path().string();
    const std::string damaged = tabshift::testing::ReadWholeFile(path);
    for (const char* format : {"csv", "json"}) {
      const auto run = tabshift::testing::RunProgram(
          UDBDUMP_BINARY, {path, "--password", "pw", "--all", "--format", format}, directory);
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.exit_code << run.errors;
      // The error output holds no escape byte 0x1B, so no control sequence reaches the terminal.
      EXPECT_EQ(run.errors.find('\x1B'), std::string::npos);
      ASSERT_TRUE(tabshift::testing::ReadWholeFile(path) == damaged) << "the file was changed";
    }
    // The repairs kept in memory give the rows the writing reader gives.
    const auto look = tabshift::testing::RunProgram(UDBDUMP_BINARY,
                                                    {path, "--password", "pw", "--all"}, directory);
    const auto repair = tabshift::testing::RunProgram(
        UDBDUMP_BINARY, {path, "--password", "pw", "--all", "--repair"}, directory);
    EXPECT_EQ(look.output, repair.output);
    EXPECT_EQ(look.exit_code, repair.exit_code) << look.errors << repair.errors;
  });
}

}  // namespace
}  // namespace tabshift::udb::testing
