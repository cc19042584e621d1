// The udbdump program run as a binary on damaged, interrupted, crafted and unreadable file sets:
// it shows what a writing reader sees after its repairs without changing a byte, reports each
// repair, writes them only with --repair, and prints values and names safely.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>

#include "CsvExport.h"
#include "SyntheticSet.h"
#include "UdbFixture.h"
#include "UpgradePassword.h"
#include "support/ProgramRun.h"

namespace tabshift::udb::testing {
namespace {

using tabshift::testing::ProgramResult;
using tabshift::testing::ReadWholeFile;
using tabshift::testing::TempDirectory;
using tabshift::testing::WriteWholeFile;

constexpr uint32_t kRows = 400;  // 100-byte records, 40 to a 4096-byte page: 10 data pages

// Runs udbdump with the temporary directory as its working directory and returns its output, error
// text and exit code.
ProgramResult Dump(const TempDirectory& directory, std::vector<std::string> arguments) {
  return tabshift::testing::RunProgram(UDBDUMP_BINARY, arguments, directory.path());
}

// The damaged table sits between two intact one-row tables, so the checks also cover the tables
// read before and after it.
UdbDescription DamagedSet(const TableDamage& damage, PageIndexMode index) {
  UdbDescription description;
  description.password = "pw";
  description.tables.push_back(
      TableSpec{.name = "FIRST", .fields = {Field("A", UdbType::Int32)}, .rows = {{int64_t{1}}}});
  description.tables.push_back(DamageTestTable(damage, index, kRows));
  description.tables.push_back(
      TableSpec{.name = "LAST", .fields = {Field("B", UdbType::Int32)}, .rows = {{int64_t{2}}}});
  return description;
}

// What a Share-mode reader (the converter's) meets reading every value the way udbdump reads
// it, table after table: the journal events of its repairs and how the reading ended.
struct ReaderRun {
  // The events appear in the order the listener received them.
  std::vector<uint16_t> events;
  // The code of the EUdbError that ended the reading, or 0 if every table was read to its end.
  int32_t code = 0;
  // The tables whose reading started, the failing one included; this matches the number of headers
  // udbdump prints.
  int tables_begun = 0;
  // The rows read in full over all tables; a row whose reading throws is not counted.
  int rows = 0;
};

// The file is opened in Share mode, in which the reader writes its repairs into the file, so
// callers pass a copy they may lose.
ReaderRun ReadAsTheConverter(const std::string& path) {
  ReaderRun run;
  try {
    OpenSet set(path, "pw", TOpenMode::Share, false);
    // The listener is set before Open so that no repair made from Open onward goes unrecorded.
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
          // The buffer is sized from FieldSize for GetData to fill.
          std::vector<uint8_t> bytes(field.FieldSize());
          // Types 6 and 7 are read as raw bytes and as a BLOB stream. Every other type is read as
          // a string, and type 3 is also read as a float.
          if (field.FieldType() == 3) field.AsFloat();
          if (field.FieldType() == 6) field.GetData(bytes.data());
          if (field.FieldType() == 7) field.ReadBlob(stream);
          if (field.FieldType() != 6 && field.FieldType() != 7) field.AsString();
        }
        ++run.rows;
      }
    }
  } catch (const EUdbError& error) {
    // The counts stay where the failure left them, so they show how far the reading got.
    run.code = error.Code();
  }
  return run;
}

// The journal event codes named by lines of standard error that carry `marker`.
std::vector<uint16_t> ReportedEvents(const std::string& errors, const std::string& marker) {
  std::vector<uint16_t> events;
  // The greedy .* cannot cross a line end, because '.' in std::regex's default grammar excludes
  // line terminators, so each match stays within one line. The marker is inserted unescaped and
  // must hold no regex metacharacters.
  const std::regex line("udbdump: " + marker + ".*\\(journal event (\\d+)\\)");
  for (auto it = std::sregex_iterator(errors.begin(), errors.end(), line);
       it != std::sregex_iterator(); ++it) {
    // Capture group 1 is the event number.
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

// Lets gtest print a case by its label rather than as the struct's raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.label;
}

class UdbDumpDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(UdbDumpDamageTest, ShowsTheRepairedViewWithoutWritingAndRepairWritesTheSame) {
  const DamageCase& c = GetParam();
  TempDirectory directory;
  // clean is the same set without damage. a.udb is only looked at, and b.udb gets --repair. c.udb
  // is repaired by the converter's reader and becomes the reference for the bytes --repair must
  // write.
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
  // Every case must make the reader repair something; otherwise the comparisons below would prove
  // nothing.
  ASSERT_FALSE(converter.events.empty());
  // Without a page index, completing a pending removal appends to the file, so the reference copy
  // must have grown.
  if (c.index == PageIndexMode::Never && c.damage.pending_removal) {
    ASSERT_GT(ReadWholeFile(reference).size(), damaged.size());
  }

  const ProgramResult look = Dump(directory, {looked_at, "--password", "pw", "--all"});
  // Without --repair, udbdump must not change a byte.
  EXPECT_EQ(ReadWholeFile(looked_at), damaged) << "the file set was changed";
  // udbdump fails exactly when the converter's reader failed.
  EXPECT_EQ(look.exit_code, converter.code == 0 ? 0 : 1) << look.errors;
  // Each repair is reported as kept in memory, with the reader's events in the same order.
  EXPECT_EQ(ReportedEvents(look.errors, "repair kept in memory, file unchanged: table "),
            converter.events)
      << look.errors;
  EXPECT_NE(look.errors.find("udbdump: the file set needs the repairs above"), std::string::npos);
  const long lines = std::count(look.output.begin(), look.output.end(), '\n');
  // Each table begun prints a header line, then one line per row, and tables are separated by a
  // blank line. For example, two tables of one row each give 2 + 2*2 - 1 = 5 lines.
  EXPECT_EQ(lines, converter.rows + 2 * converter.tables_begun - 1);
  if (c.keeps_all_rows) {
    // For these cases the repairs restore every row, so the output equals that of the undamaged
    // set.
    EXPECT_EQ(look.output, Dump(directory, {clean, "--password", "pw", "--all"}).output);
  }

  const ProgramResult repair = Dump(directory, {repaired, "--password", "pw", "--all", "--repair"});
  EXPECT_EQ(repair.output, look.output);
  EXPECT_EQ(repair.exit_code, look.exit_code);
  // Each repair is announced before it is written and reported after it, with the reader's events
  // both times.
  EXPECT_EQ(ReportedEvents(repair.errors, "will repair table "), converter.events);
  EXPECT_EQ(ReportedEvents(repair.errors, "repaired table "), converter.events) << repair.errors;
  // The first announcement comes before the first report.
  EXPECT_LT(repair.errors.find("will repair"), repair.errors.find("repaired"));
  // --repair must write exactly the bytes that the Share-mode reader wrote into the reference
  // copy.
  EXPECT_TRUE(ReadWholeFile(repaired) == ReadWholeFile(reference))
      << "--repair wrote other bytes than the reader's own repairs";

  // Repaired once, the file set needs nothing more; a BLOB space cut short still fails the
  // records whose BLOBs lay beyond its new end, for the converter's reader as for udbdump.
  const std::string after_repair = ReadWholeFile(repaired);
  // A fresh copy keeps the reader's own writes away from the file that udbdump reads next.
  const std::string second = directory.File("d.udb");
  WriteWholeFile(second, after_repair);
  const ReaderRun converter_again = ReadAsTheConverter(second);
  EXPECT_TRUE(converter_again.events.empty());
  const ProgramResult again = Dump(directory, {repaired, "--password", "pw", "--all"});
  EXPECT_EQ(again.exit_code, converter_again.code == 0 ? 0 : 1) << again.errors;
  // The errors must not mention any repair at all.
  EXPECT_EQ(again.errors.find("repair"), std::string::npos) << again.errors;
  // The plain run leaves the repaired file unchanged.
  EXPECT_TRUE(ReadWholeFile(repaired) == after_repair);
}

// Data page 9 is the last of the table's ten data pages. As the labels show, pending-write chain 0
// is the data chain and chain 1 the BLOB chain. PendingRemovalOfAll removes all kRows rows.
// keeps_all_rows is true only where the repair gives back the intact view.
INSTANTIATE_TEST_SUITE_P(
    States, UdbDumpDamageTest,
    ::testing::Values(
        DamageCase{"PrimaryHead", {.primary_head = true}, PageIndexMode::Always, true},
        DamageCase{"BackHead", {.back_head = true}, PageIndexMode::Always, true},
        DamageCase{"BothHeads", {.primary_head = true, .back_head = true}},
        DamageCase{"DataPageLinkedAround", {.data_page = 3}},
        DamageCase{"DataPageEndsTheChain", {.data_page = 3}, PageIndexMode::Never},
        DamageCase{"LastDataPage", {.data_page = 9}}, DamageCase{"BlobPage", {.blob_page = 2}},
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
        // Completing the removal walks more than 8 pages: the reader appends a page index
        // block past the end of the file.
        DamageCase{"PendingRemovalWithoutIndex",
                   {.pending_removal = PendingRemoval{.first = 50, .count = 30}},
                   PageIndexMode::Never},
        DamageCase{"PendingRemovalOfAll",
                   {.pending_removal = PendingRemoval{.first = 0, .count = kRows}}}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

// The reader itself, opened ReadOnly: repairs reach the listener and what it reads, not the file.
TEST(UdbReadOnlyRepairTest, RepairsAreKeptInMemoryNotedAndReadBack) {
  TempDirectory directory;
  const std::string path = directory.File("r.udb");
  // Two repairs are needed at once: a damaged primary head copy and an interrupted page write on
  // page 2.
  const UdbDescription description =
      DamagedSet({.primary_head = true, .pending_write = PendingPageWrite{.chain = 0, .page = 2}},
                 PageIndexMode::Always);
  const UdbFileLayout layout = WriteUdbFile(path, description);
  const std::string before = ReadWholeFile(path);
  std::vector<TUdbRepairNote> notes;
  OpenSet set(path, "pw", TOpenMode::ReadOnly, false);
  set.file.SetRepairListener([&](const TUdbRepairNote& note) { notes.push_back(note); });
  set.file.Open();
  // The table is opened twice. Both passes must read the intact rows and version, while the
  // repairs are noted only once, for two notes in all.
  for (int pass = 0; pass < 2; ++pass) {
    auto table = set.Table("T");
    ExpectRows(*table, description.tables[1].fields, layout.tables[1].stored_rows);
    EXPECT_EQ(table->TableVersion(), layout.tables[1].expected.version);
  }
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].event, low::kEventHeadRepaired);
  EXPECT_EQ(notes[0].count, low::kPrimaryRestored);
  EXPECT_EQ(notes[1].event, low::kEventRecoveryStarted);
  // The recovery note names the page of the interrupted write.
  EXPECT_EQ(notes[1].page, 2u);
  for (const TUdbRepairNote& note : notes) {
    EXPECT_EQ(note.table_name, "T");
    EXPECT_TRUE(note.in_memory);
  }
  set.file.Close();
  // After Close the file is still byte for byte what it was.
  EXPECT_TRUE(ReadWholeFile(path) == before);
}

// Compares doubles by bit pattern, so -0.0 and 0.0 differ and the check is exact.
uint64_t Bits(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The values of a column as udbdump prints them, read back as doubles.
std::vector<double> ReadBack(const std::vector<std::string>& texts) {
  std::vector<double> values;
  for (const std::string& text : texts) {
    // The value starts at 1, which is not among the test values, so a parse that leaves it
    // untouched cannot match by chance.
    double value = 1;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so trailing characters fail the check.
    EXPECT_EQ(parsed.ptr, text.data() + text.size()) << text;
    values.push_back(value);
  }
  return values;
}

// Returns the first capture group of each match, in order.
std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

TEST(UdbDumpTest, ExtremeDoublesRoundTripThroughCsvAndJson) {
  using limits = std::numeric_limits<double>;
  // The values are the largest and smallest normal and subnormal magnitudes, both zeros, 0.1 and
  // its two neighbours, a sum with a rounding error, and some large and small magnitudes.
  const std::vector<double> values = {limits::max(),
                                      -limits::max(),
                                      limits::min(),
                                      limits::denorm_min(),
                                      -limits::denorm_min(),
                                      -0.0,
                                      0.0,
                                      0.1,
                                      std::nextafter(0.1, 0.0),
                                      std::nextafter(0.1, 1.0),
                                      0.1 + 0.2,
                                      1e15,
                                      123456789012345.67,
                                      0.00001,
                                      -2.5e-7};
  TempDirectory directory;
  const std::string path = directory.File("f.udb");
  UdbDescription description;
  description.password = UnscramblePassword(kScrambledPassword);  // udbdump's default
  TableSpec table{.name = "F",
                  .fields = {Field("ID", UdbType::Int32), Field("X", UdbType::Double)}};
  for (size_t i = 0; i < values.size(); ++i) {
    table.rows.push_back({int64_t(i), values[i]});
  }
  description.tables.push_back(table);
  WriteUdbFile(path, description);

  const ProgramResult csv = Dump(directory, {path, "--table", "F"});
  ASSERT_EQ(csv.exit_code, 0) << csv.errors;
  // The CSV must equal the text that the writer's own CsvHeader and CsvLine produce for the same
  // rows.
  std::string expected = CsvHeader(table.fields);
  for (const Row& row : table.rows) expected += CsvLine(table.fields, row);
  EXPECT_EQ(csv.output, expected) << "udbdump and the writer's CSV differ";
  const ProgramResult json = Dump(directory, {path, "--table", "F", "--format", "json"});
  ASSERT_EQ(json.exit_code, 0) << json.errors;
  // Each form must give back every value bit for bit. The CSV pattern skips the header line
  // because it needs a newline and digits before the comma.
  for (const auto& [form, doubles] :
       {std::pair{"csv", ReadBack(Matches(csv.output, R"(\n\d+,([^\n]*))"))},
        std::pair{"json", ReadBack(Matches(json.output, R"("X":([^}]*)\})"))}}) {
    SCOPED_TRACE(form);
    ASSERT_EQ(doubles.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(Bits(doubles[i]), Bits(values[i])) << i;
  }
  // Row 0 holds the largest double, printed in shortest round-trip digits with an upper-case E.
  EXPECT_NE(csv.output.find("\n0,1.7976931348623157E308\n"), std::string::npos);
  // Row 3 holds the smallest subnormal, printed as 5E-324.
  EXPECT_NE(csv.output.find("\n3,5E-324\n"), std::string::npos);
}

TEST(UdbDumpTest, JsonHoldsOneObjectPerRowAndEveryTableOnce) {
  TempDirectory directory;
  const std::string path = directory.File("j.udb");
  UdbDescription description;
  description.password = UnscramblePassword(kScrambledPassword);  // udbdump's default
  // The ID is -(2^53 + 1), which a double cannot hold, so it must be printed as an exact integer.
  // NAME holds a quote, a backslash and the byte \xE4.
  description.tables.push_back(TableSpec{
      .name = "P",
      .fields = {Field("ID", UdbType::Int64), TextField("NAME", 20), Field("DAY", UdbType::Date),
                 BytesField("CODE", 2), Field("DOC", UdbType::Blob)},
      .rows = {{int64_t{-9007199254740993}, std::string("a \"q\" \\ \xE4"), DateOf(2000, 1, 1),
                std::string("\x01\xFF"), std::string("xyz")},
               {int64_t{2}, std::string("b,c"), DateOf(1999, 12, 31), std::string("AB"),
                std::string()}}});
  // A table without rows still gets its own object, with an empty rows array.
  description.tables.push_back(TableSpec{.name = "EMPTY", .fields = {Field("A", UdbType::Double)}});
  WriteUdbFile(path, description);
  const ProgramResult json = Dump(directory, {path, "--all", "--format", "json"});
  ASSERT_EQ(json.exit_code, 0) << json.errors;
  EXPECT_EQ(
      json.output,
      "[\n"
      "{\"table\":\"P\",\"rows\":[\n"
      "{\"ID\":-9007199254740993,\"NAME\":\"a \\\"q\\\" \\\\ \\u00E4\",\"DAY\":\"01.01.2000\","
      "\"CODE\":\"01FF\",\"DOC\":3},\n"
      "{\"ID\":2,\"NAME\":\"b,c\",\"DAY\":\"31.12.1999\",\"CODE\":\"4142\",\"DOC\":0}\n"
      "]},\n"
      "{\"table\":\"EMPTY\",\"rows\":[]}\n"
      "]\n");
  // The lowercase "p" still finds table "P", and --blobs hex prints the BLOB's bytes, so "xyz"
  // gives 78797A.
  const ProgramResult hex =
      Dump(directory, {path, "--table", "p", "--format", "json", "--blobs", "hex"});
  EXPECT_NE(hex.output.find("\"DOC\":\"78797A\"}"), std::string::npos) << hex.output;
}

// A crafted catalogue: names that would move the cursor, ring the bell or retitle the window.
TEST(UdbDumpTest, ControlCharactersInNamesAreShownEscaped) {
  TempDirectory directory;
  const std::string path = directory.File("c.udb");
  const std::string name = "T\x1B[2J\x07";
  UdbDescription description;
  description.password = "pw";
  TableSpec table{.name = name,
                  .fields = {Field("I\tD", UdbType::Int32), BytesField("PAD", 96)},
                  .page_index = PageIndexMode::Always};
  // Each record is 4 + 96 = 100 bytes, so the 100 rows fill more than two pages and the damaged
  // data page 1 lies inside the table.
  for (uint32_t i = 0; i < 100; ++i) table.rows.push_back({int64_t(i), std::string(96, 'x')});
  table.damage.data_page = 1;
  table.damage.primary_head = true;
  description.tables.push_back(table);
  WriteUdbFile(path, description);
  // Every output must show each control byte as \xHH.
  const std::string shown = "T\\x1B[2J\\x07";

  // Without --all only the catalogue is printed and the run succeeds. The head repair still shows
  // in the errors, with the escaped name.
  const ProgramResult catalogue = Dump(directory, {path, "--password", "pw"});
  EXPECT_EQ(catalogue.exit_code, 0) << catalogue.errors;
  EXPECT_NE(catalogue.output.find("Table " + shown + ": key fields 0"), std::string::npos)
      << catalogue.output;
  EXPECT_NE(catalogue.output.find("  I\\x09D type 2 size 4\n"), std::string::npos);
  EXPECT_NE(catalogue.errors.find("table " + shown + ": primary head copy corrupted"),
            std::string::npos)
      << catalogue.errors;

  const ProgramResult csv = Dump(directory, {path, "--password", "pw", "--all"});
  // Reading every row runs into the damaged page, so the run fails with the reader's message last.
  EXPECT_EQ(csv.exit_code, 1);
  EXPECT_EQ(csv.output.substr(0, csv.output.find('\n')), "I\\x09D,PAD");
  EXPECT_TRUE(csv.errors.ends_with("Page is corrupted, file: " + path + ", table: " + shown + "\n"))
      << csv.errors;
  const ProgramResult json =
      Dump(directory, {path, "--password", "pw", "--all", "--format", "json"});
  EXPECT_NE(json.output.find("{\"table\":\"T\\u001B[2J\\u0007\",\"rows\":[\n{\"I\\u0009D\":0,"),
            std::string::npos)
      << json.output;
  // No raw escape, bell or tab byte reaches either stream in any of the three runs.
  for (const ProgramResult* run : {&catalogue, &csv, &json}) {
    EXPECT_EQ((run->output + run->errors).find_first_of("\x1B\x07\t"), std::string::npos);
  }
}

// BLOB files are named after table and field; a crafted name cannot place one elsewhere.
TEST(UdbDumpTest, BlobFilesStayInTheirDirectoryWhateverTheNames) {
  TempDirectory directory;
  const std::string path = directory.File("b.udb");
  UdbDescription description;
  description.password = UnscramblePassword(kScrambledPassword);  // udbdump's default
  // The table name climbs upward with ../, and the field name holds a slash and a control byte.
  description.tables.push_back(TableSpec{.name = "../../X",
                                         .fields = {Field("D/\x07", UdbType::Blob)},
                                         .rows = {{std::string("blob")}}});
  WriteUdbFile(path, description);
  ASSERT_TRUE(std::filesystem::create_directory(directory.File("out")));
  const ProgramResult run = Dump(directory, {path, "--all", "--blobs", directory.File("out")});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  // Slashes and the control byte become '_', and the row number 0 sits between the table and field
  // parts, so the file lands directly in out.
  const std::string written = directory.File("out/.._.._X.0.D__.bin");
  // The output is the escaped field name as a header, followed by the path of the row's BLOB file.
  EXPECT_EQ(run.output, "D/\\x07\n" + written + "\n");
  EXPECT_EQ(ReadWholeFile(written), "blob");
}

struct UnreadableCase {
  const char* label;
  // Spoils the freshly written file in place.
  std::function<void(const std::string& path)> spoil;
  std::string message;  // the reader's message, without the file name
  // Whether udbdump adds its line saying the password may be wrong or the header damaged.
  bool password_hint = false;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
  *out << c.label;
}

class UdbDumpUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UdbDumpUnreadableTest, EndsWithTheReadersMessageAndExitCode1) {
  const UnreadableCase& c = GetParam();
  TempDirectory directory;
  const std::string path = directory.File("u.udb");
  UdbDescription description;
  description.password = "pw";
  description.tables.push_back(
      TableSpec{.name = "A", .fields = {Field("A", UdbType::Int32)}, .rows = {{int64_t{1}}}});
  WriteUdbFile(path, description);
  c.spoil(path);
  const std::string before = ReadWholeFile(path);
  // The catalogue only, all tables, and all tables with --repair must each fail the same way and
  // leave the file untouched.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"--all"}, {"--all", "--repair"}}) {
    std::vector<std::string> arguments = {path, "--password", "pw"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ProgramResult run = Dump(directory, arguments);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, "");
    const std::string hint =
        c.password_hint ? "udbdump: the password is wrong or the file header is damaged\n" : "";
    EXPECT_TRUE(run.errors.ends_with(hint + c.message + path + "\n")) << run.errors;
    EXPECT_EQ(ReadWholeFile(path), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UdbDumpUnreadableTest,
    ::testing::Values(UnreadableCase{"WrongPassword",
                                     [](const std::string& path) {
                                       // Rewrites the set with another password, so "pw" no longer
                                       // opens it.
                                       UdbDescription other;
                                       other.password = "other";
                                       other.tables.push_back(TableSpec{.name = "A"});
                                       WriteUdbFile(path, other);
                                     },
                                     "Wrong password, file: ", true},
                      UnreadableCase{"DamagedHeader",
                                     [](const std::string& path) {
                                       std::string bytes = ReadWholeFile(path);
                                       // Flipping bits of one header byte is reported like a wrong
                                       // password, with the same hint.
                                       bytes[100] = static_cast<char>(bytes[100] ^ 0x5A);
                                       WriteWholeFile(path, bytes);
                                     },
                                     "Wrong password, file: ", true},
                      UnreadableCase{"BadMagic",
                                     [](const std::string& path) {
                                       std::string bytes = ReadWholeFile(path);
                                       bytes[0] = 'X';
                                       WriteWholeFile(path, bytes);
                                     },
                                     "This file is not UDB: "},
                      UnreadableCase{"Truncated",
                                     [](const std::string& path) {
                                       // A file cut to its first 20000 bytes is reported as not
                                       // UDB.
                                       WriteWholeFile(path, ReadWholeFile(path).substr(0, 20000));
                                     },
                                     "This file is not UDB: "}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.label; });

TEST(UdbDumpTest, APassThroughSetIsSaidOnceToCarryNoChecksums) {
  TempDirectory directory;
  const std::string path = directory.File("p.udb");
  UdbDescription description;
  // This set uses the plain decoder and has no password.
  description.decoder = DecoderKind::Plain;
  for (const char* name : {"A", "B"}) {
    description.tables.push_back(
        TableSpec{.name = name, .fields = {Field("A", UdbType::Int32)}, .rows = {{int64_t{1}}}});
  }
  WriteUdbFile(path, description);
  // With -aqtime udbdump reads the pass-through set; without it, the same file is refused (see
  // below).
  const ProgramResult run = Dump(directory, {path, "-aqtime", "--all"});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  // Each table prints header A and row 1, and a blank line separates the two tables.
  EXPECT_EQ(run.output, "A\n1\n\nA\n1\n");
  // The warning appears once for the whole set, not once per table.
  EXPECT_EQ(run.errors,
            "udbdump: this file set is in the pass-through format, which has no checksums: "
            "damage cannot be detected\n");
  EXPECT_EQ(Dump(directory, {path, "--all"}).errors,
            "Unknown decoder version, file: " + path + "\n");
}

}  // namespace
}  // namespace tabshift::udb::testing
