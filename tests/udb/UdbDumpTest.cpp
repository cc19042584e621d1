// The udbdump program run as a binary on damaged, interrupted, crafted and unreadable file sets:
// it shows what a writing reader sees after its repairs without changing a byte, reports each
// repair, writes them only with --repair, and prints values and names safely.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <regex>

#include "CsvExport.h"
#include "UdbFixture.h"
#include "support/ProgramRun.h"

namespace tabshift::udb::testing {
namespace {

using tabshift::testing::ProgramResult;
using tabshift::testing::ReadWholeFile;
using tabshift::testing::TempDirectory;
using tabshift::testing::WriteWholeFile;

constexpr uint32_t kRows = 300;  // 100-byte records, 40 to a 4096-byte page: 8 data pages

ProgramResult Dump(const TempDirectory& directory, std::vector<std::string> arguments) {
  return tabshift::testing::RunProgram(UDBDUMP_BINARY, arguments, directory.path());
}

UdbDescription DamagedSet(const TableDamage& damage, PageIndexMode index) {
  UdbDescription description;
  description.password = "pw";
  description.tables.push_back(
      TableSpec{.name = "FIRST", .fields = {Field("A", UdbType::Int32)}, .rows = {{int64_t{1}}}});
  TableSpec& damaged = description.tables.emplace_back();
  damaged.name = "T";
  damaged.key_field_count = 1;
  damaged.fields = {Field("ID", UdbType::Int32), Field("DOC", UdbType::Blob),
                    BytesField("PAD", 88)};
  damaged.version = 40;
  damaged.page_index = index;
  damaged.damage = damage;
  for (uint32_t i = 0; i < kRows; ++i) {
    damaged.rows.push_back({int64_t{i}, std::string(500, static_cast<char>('a' + i % 26)),
                            std::string(88, static_cast<char>(i))});
  }
  description.tables.push_back(
      TableSpec{.name = "LAST", .fields = {Field("B", UdbType::Int32)}, .rows = {{int64_t{2}}}});
  return description;
}

// What a Share-mode reader (the converter's) meets reading every value the way udbdump reads
// it, table after table: the journal events of its repairs and how the reading ended.
struct ReaderRun {
  std::vector<uint16_t> events;
  int32_t code = 0;
  int tables_begun = 0;
  int rows = 0;
};

ReaderRun ReadAsTheConverter(const std::string& path) {
  ReaderRun run;
  try {
    OpenSet set(path, "pw", TOpenMode::Share, false);
    set.file.SetRepairListener(
        [&](const TUdbRepairNote& note) { run.events.push_back(note.event); });
    set.file.Open();
    for (int t = 0; t < set.file.TableCount(); ++t) {
      auto table = set.Table(set.file.GetTableInfo(t).name);
      ++run.tables_begun;
      while (table->FetchNext()) {
        for (int f = 0; f < table->FieldCount(); ++f) {
          TUdbField& field = table->Fields(f);
          TMemoryStream stream;
          std::vector<uint8_t> bytes(field.FieldSize());
          if (field.FieldType() == 3) field.AsFloat();
          if (field.FieldType() == 6) field.GetData(bytes.data());
          if (field.FieldType() == 7) field.ReadBlob(stream);
          if (field.FieldType() != 6 && field.FieldType() != 7) field.AsString();
        }
        ++run.rows;
      }
    }
  } catch (const EUdbError& error) {
    run.code = error.Code();
  }
  return run;
}

// The journal event codes named by lines of standard error that carry `marker`.
std::vector<uint16_t> ReportedEvents(const std::string& errors, const std::string& marker) {
  std::vector<uint16_t> events;
  const std::regex line("udbdump: " + marker + ".*\\(journal event (\\d+)\\)");
  for (auto it = std::sregex_iterator(errors.begin(), errors.end(), line);
       it != std::sregex_iterator(); ++it) {
    events.push_back(static_cast<uint16_t>(std::stoi((*it)[1])));
  }
  return events;
}

struct DamageCase {
  const char* label;
  TableDamage damage;
  PageIndexMode index = PageIndexMode::Always;
  bool keeps_all_rows = false;  // the repaired view equals the intact file's
};

void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.label;
}

class UdbDumpDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(UdbDumpDamageTest, ShowsTheRepairedViewWithoutWritingAndRepairWritesTheSame) {
  const DamageCase& c = GetParam();
  TempDirectory directory;
  const std::string clean = directory.File("clean.udb");
  const std::string looked_at = directory.File("a.udb");
  const std::string repaired = directory.File("b.udb");
  const std::string reference = directory.File("c.udb");
  WriteUdbFile(clean, DamagedSet({}, c.index));
  WriteUdbFile(looked_at, DamagedSet(c.damage, c.index));
  const std::string damaged = ReadWholeFile(looked_at);
  WriteWholeFile(repaired, damaged);
  WriteWholeFile(reference, damaged);
  const ReaderRun converter = ReadAsTheConverter(reference);
  ASSERT_FALSE(converter.events.empty());

  const ProgramResult look = Dump(directory, {looked_at, "--password", "pw", "--all"});
  EXPECT_EQ(ReadWholeFile(looked_at), damaged) << "the file set was changed";
  EXPECT_EQ(look.exit_code, converter.code == 0 ? 0 : 1) << look.errors;
  EXPECT_EQ(ReportedEvents(look.errors, "repair kept in memory, file unchanged: table "),
            converter.events)
      << look.errors;
  EXPECT_NE(look.errors.find("udbdump: the file set needs the repairs above"), std::string::npos);
  const long lines = std::count(look.output.begin(), look.output.end(), '\n');
  EXPECT_EQ(lines, converter.rows + 2 * converter.tables_begun - 1);
  if (c.keeps_all_rows) {
    EXPECT_EQ(look.output, Dump(directory, {clean, "--password", "pw", "--all"}).output);
  }

  const ProgramResult repair = Dump(directory, {repaired, "--password", "pw", "--all", "--repair"});
  EXPECT_EQ(repair.output, look.output);
  EXPECT_EQ(repair.exit_code, look.exit_code);
  EXPECT_EQ(ReportedEvents(repair.errors, "will repair table "), converter.events);
  EXPECT_EQ(ReportedEvents(repair.errors, "repaired table "), converter.events) << repair.errors;
  EXPECT_LT(repair.errors.find("will repair"), repair.errors.find("repaired"));
  EXPECT_TRUE(ReadWholeFile(repaired) == ReadWholeFile(reference))
      << "--repair wrote other bytes than the reader's own repairs";

  // Repaired once, the file set needs nothing more; a BLOB space cut short still fails the
  // records whose BLOBs lay beyond its new end, for the converter's reader as for udbdump.
  const std::string after_repair = ReadWholeFile(repaired);
  const std::string second = directory.File("d.udb");
  WriteWholeFile(second, after_repair);
  const ReaderRun converter_again = ReadAsTheConverter(second);
  EXPECT_TRUE(converter_again.events.empty());
  const ProgramResult again = Dump(directory, {repaired, "--password", "pw", "--all"});
  EXPECT_EQ(again.exit_code, converter_again.code == 0 ? 0 : 1) << again.errors;
  EXPECT_EQ(again.errors.find("repair"), std::string::npos) << again.errors;
  EXPECT_TRUE(ReadWholeFile(repaired) == after_repair);
}

INSTANTIATE_TEST_SUITE_P(
    States, UdbDumpDamageTest,
    ::testing::Values(
        DamageCase{"PrimaryHead", {.primary_head = true}, PageIndexMode::Always, true},
        DamageCase{"BackHead", {.back_head = true}, PageIndexMode::Always, true},
        DamageCase{"BothHeads", {.primary_head = true, .back_head = true}},
        DamageCase{"DataPageLinkedAround", {.data_page = 3}},
        DamageCase{"DataPageEndsTheChain", {.data_page = 3}, PageIndexMode::Never},
        DamageCase{"LastDataPage", {.data_page = 7}}, DamageCase{"BlobPage", {.blob_page = 2}},
        DamageCase{"PendingWrite",
                   {.pending_write = PendingPageWrite{.chain = 0, .page = 2}},
                   PageIndexMode::Always,
                   true},
        DamageCase{"PendingWriteTorn",
                   {.pending_write =
                        PendingPageWrite{.chain = 0, .page = 2, .target = PendingTarget::Torn}},
                   PageIndexMode::Always,
                   true},
        DamageCase{
            "PendingWriteJournalCorrupted",
            {.pending_write = PendingPageWrite{.chain = 0, .page = 2, .journal_intact = false}}},
        DamageCase{"PendingWriteTornJournalCorrupted",
                   {.pending_write = PendingPageWrite{.chain = 0,
                                                      .page = 2,
                                                      .journal_intact = false,
                                                      .target = PendingTarget::Torn}}},
        DamageCase{"PendingBlobWrite",
                   {.pending_write = PendingPageWrite{.chain = 1, .page = 1}},
                   PageIndexMode::Always,
                   true},
        DamageCase{"PendingRemoval", {.pending_removal = PendingRemoval{.first = 50, .count = 30}}},
        DamageCase{
            "PendingRemovalHalfRebuilt",
            {.pending_removal = PendingRemoval{.first = 50, .count = 30, .rebuilt_pages = 1}}},
        DamageCase{"PendingRemovalCursorAhead",
                   {.pending_removal =
                        PendingRemoval{
                            .first = 50, .count = 30, .rebuilt_pages = 1, .cursor_ahead = true}}},
        DamageCase{"PendingRemovalOfAll",
                   {.pending_removal = PendingRemoval{.first = 0, .count = kRows}}}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tabshift::udb::testing
