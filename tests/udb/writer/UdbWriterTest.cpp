/*
 * Checks what WriteUdbFile, the streaming writer and the fixture-editing helpers put on disk. The
 * format test writes every field type in each format version and decoder, then reads back the
 * header, the table catalogue, the field descriptors and the fixed head and journal regions at
 * their expected offsets. Smaller tests cover the header checksum under another password,
 * key-ordered storage, the page index block, BLOB placement at a given raw start, rejection of
 * values the format cannot hold, block and header edits, and DateOf.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "UdbFileChecks.h"
#include "UdbStreamWriter.h"
#include "UdbWriter.h"
#include "support/CaseName.h"
#include "support/TempDirectory.h"

namespace tabshift::udbgen {
namespace {

using testing::ExpectFileHolds;
using testing::Get16;
using testing::Get32;
using testing::UdbFileView;

// Stored, these nine fields take 4 + 21 + 1 + 2 + 8 + 4 + 5 + 8 + 8 = 61 bytes: the text field
// takes one byte more than its declared length, and the BLOB field takes eight.
std::vector<FieldSpec> AllTypeFields() {
  return {Field("ID", UdbType::Int32),    TextField("NAME", 20),
          Field("SMALL", UdbType::UInt8), Field("SHORT", UdbType::Int16),
          Field("REAL", UdbType::Double), Field("DAY", UdbType::Date),
          BytesField("RAW", 5),           Field("DOC", UdbType::Blob),
          Field("BIG", UdbType::Int64)};
}

// Every value stays within what the writer accepts: the day is below 401769, the raw bytes are at
// most 5 long and the UInt8 is below 256. The double is an int32 divided by 64, so it is exact.
Row AllTypeRow(int id, std::mt19937& random) {
  const size_t blob_sizes[] = {0, 1, 5, 1017, 1018, 3000, 70000};
  // random() % 7 picks one of the seven sizes, from an empty BLOB up to 70000 bytes.
  std::string blob(blob_sizes[random() % 7], '\0');
  for (char& c : blob) c = static_cast<char>(random());
  return {int64_t{id},
          std::to_string(random() % 1000).insert(0, "name"),
          int64_t(random() % 256),
          int64_t(static_cast<int16_t>(random())),
          static_cast<double>(static_cast<int32_t>(random())) / 64.0,
          Date{static_cast<int32_t>(random() % 401769)},
          std::string(random() % 6, static_cast<char>(random())),
          BlobValue{blob, {}},
          int64_t(static_cast<int64_t>(random()) << 31 | random())};
}

struct FormatCase {
  uint16_t version;
  DecoderKind decoder;
};

class UdbWriterFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Seeding with the format version makes the rows repeatable for each case. The 120 rows carry IDs
// 119 down to 60 twice, so IDs repeat within the two-field key.
TEST_P(UdbWriterFormatTest, WritesHeaderCatalogueRowsAndBlobsOfAllTypes) {
  tabshift::testing::TempDirectory directory;
  UdbDescription description;
  description.format_version = GetParam().version;
  description.decoder = GetParam().decoder;
  description.password = "secret";
  std::mt19937 random(GetParam().version);
  // reserve(2) keeps the references all and empty valid across the second emplace_back.
  description.tables.reserve(2);
  TableSpec& all = description.tables.emplace_back();
  all.name = "ALLTYPES";
  all.page_size = 1024;
  all.key_field_count = 2;
  all.fields = AllTypeFields();
  for (int i = 0; i < 120; ++i) all.rows.push_back(AllTypeRow(119 - i % 60, random));
  all.version = 7;
  TableSpec& empty = description.tables.emplace_back();
  empty.name = "E";
  // Page size 0 is stored as 0, and the layout reads it as 4096.
  empty.page_size = 0;
  empty.fields = {Field("X", UdbType::UInt8)};
  const std::string path = directory.File("all.udb");
  const UdbFileLayout layout = WriteUdbFile(path, description);
  const UdbFileView view(path, description);

  const std::string bytes = view.Bytes();
  // The first four bytes are a fixed signature, and the edit test checks that they are unchanged
  // after EditUdbHeader.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x69\xC3\x52\xAF"));
  // Bytes 4 and 5 name the decoder: 0 for Plain, 1 for Cipher.
  EXPECT_EQ(Get16(reinterpret_cast<const uint8_t*>(&bytes[4])),
            description.decoder == DecoderKind::Plain ? 0 : 1);
  EXPECT_EQ(bytes.size(), layout.file_size);
  bool checksum_ok = false;
  const std::vector<uint8_t> header = view.Header(checksum_ok);
  EXPECT_TRUE(checksum_ok);
  EXPECT_EQ(Get16(&header[8]), description.format_version);
  // The format version is at 8 and the table count at 10. From 11 comes one 29-byte entry per
  // table: a length byte and 24 bytes of name, then the key field count at +25, a 16-bit page size
  // at +26 and the field count at +28.
  EXPECT_EQ(header[10], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&header[12]), header[11]), "ALLTYPES");
  EXPECT_EQ(header[11 + 25], 2);
  EXPECT_EQ(Get16(&header[11 + 26]), 1024);
  EXPECT_EQ(header[11 + 28], 9);
  EXPECT_EQ(Get16(&header[11 + 29 + 26]), 0);  // stored as given, read as 4096
  // Field descriptors: 36 bytes each up to format version 2, name length + 4 in version 3.
  const uint8_t* descriptor = &header[11 + 2 * 29];
  for (const FieldSpec& field : all.fields) {
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(descriptor + 1), descriptor[0]),
              field.name);
    // For example, NAME takes 36 bytes before version 3 and 1 + 4 + 3 = 8 bytes from version 3 on.
    const size_t name_room = description.format_version < 3 ? 33 : 1 + field.name.size();
    EXPECT_EQ(descriptor[name_room], static_cast<uint8_t>(field.type));
    EXPECT_EQ(Get16(descriptor + name_room + 1), DeclaredSize(field));
    descriptor += name_room + 3;
  }
  // The descriptors of all tables run on in order, so the nine of ALLTYPES are followed directly
  // by E's single field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(descriptor + 1), descriptor[0]), "X");

  // Fixed regions: the head array, then per table its journal slot and its back head.
  EXPECT_EQ(layout.tables[0].primary_head, 0x8000u);
  // Heads are 512 bytes each from 0x8000, so table 1's head is at 0x8200 and the array ends at
  // 0x8400. Each table then takes a journal slot of its page size and a 512-byte back head. Table
  // 0 uses 1024 + 512 bytes, which puts table 1's slot at 0x8A00 and its back head 4096 bytes
  // later, at 0x9A00.
  EXPECT_EQ(layout.tables[1].primary_head, 0x8200u);
  EXPECT_EQ(layout.tables[0].journal_slot, 0x8400u);
  EXPECT_EQ(layout.tables[0].back_head, 0x8400u + 1024);
  EXPECT_EQ(layout.tables[1].journal_slot, 0x8400u + 1024 + 512);
  EXPECT_EQ(layout.tables[1].back_head, 0x8400u + 1024 + 512 + 4096);
  EXPECT_EQ(layout.tables[0].record_size, 4 + 21 + 1 + 2 + 8 + 4 + 5 + 8 + 8);
  // Each page keeps 6 bytes for its checksum and link, so a 1024-byte page holds (1024 - 6) / 61 =
  // 16 records.
  EXPECT_EQ(layout.tables[0].records_per_page, (1024u - 6) / 61);
  EXPECT_EQ(layout.tables[1].page_size, 4096u);
  EXPECT_TRUE(layout.tables[1].data_pages.empty());
  ExpectFileHolds(view, description, layout);
}

// Five cases cover versions 0 to 3, with version 3 in both decoders; each name joins the version
// number and the decoder.
INSTANTIATE_TEST_SUITE_P(AllVersions, UdbWriterFormatTest,
                         ::testing::Values(FormatCase{0, DecoderKind::Cipher},
                                           FormatCase{1, DecoderKind::Plain},
                                           FormatCase{2, DecoderKind::Cipher},
                                           FormatCase{3, DecoderKind::Cipher},
                                           FormatCase{3, DecoderKind::Plain}),
                         [](const auto& info) {
                           return tabshift::testing::NumberName("Version", info.param.version) +
                                  (info.param.decoder == DecoderKind::Plain ? "Plain" : "Cipher");
                         });

// Reopening the same file with another password makes the header fail its checksum, so the
// password takes part in reading or checking the header.
TEST(UdbWriterTest, AnotherPasswordFailsTheHeaderChecksum) {
  tabshift::testing::TempDirectory directory;
  UdbDescription description;
  description.password = "right";
  description.tables.push_back(TableSpec{.name = "T", .fields = {Field("A", UdbType::Int32)}});
  WriteUdbFile(directory.File("p.udb"), description);
  description.password = "wrong";
  bool checksum_ok = true;
  UdbFileView(directory.File("p.udb"), description).Header(checksum_ok);
  EXPECT_FALSE(checksum_ok);
}

// Rows sort by A, then by B: "a" sorts before "ab" and "b", and -3.0 before 2.0 within "a". The
// equal keys ("a", 2.0) keep rows 1 and 3 in input order, which gives 4, 1, 3, 2, 0. With
// keep_row_order set, row 0 stays first.
TEST(UdbWriterTest, StoresRowsSortedByTheirKeyFieldsKeepingTheOrderOfEqualKeys) {
  TableSpec table{
      .name = "K",
      .key_field_count = 2,
      .fields = {TextField("A", 5), Field("B", UdbType::Double), Field("C", UdbType::Int32)}};
  table.rows = {{std::string("b"), 1.5, int64_t{0}},
                {std::string("a"), 2.0, int64_t{1}},
                {std::string("ab"), -1.0, int64_t{2}},
                {std::string("a"), 2.0, int64_t{3}},
                {std::string("a"), -3.0, int64_t{4}}};
  std::vector<int64_t> order;
  for (const Row& row : StoredRows(table)) order.push_back(std::get<int64_t>(row[2]));
  EXPECT_EQ(order, (std::vector<int64_t>{4, 1, 3, 2, 0}));
  table.keep_row_order = true;
  EXPECT_EQ(std::get<int64_t>(StoredRows(table)[0][2]), 0);
}

// An equal key is accepted; only a key smaller than the previous row's throws.
TEST(UdbWriterTest, StreamingRejectsRowsOutOfKeyOrder) {
  tabshift::testing::TempDirectory directory;
  UdbDescription catalogue;
  catalogue.tables.push_back(
      TableSpec{.name = "S", .key_field_count = 1, .fields = {Field("A", UdbType::Int32)}});
  UdbStreamWriter writer(directory.File("s.udb"), catalogue);
  writer.AddRow(0, {int64_t{1}});
  writer.AddRow(0, {int64_t{1}});
  EXPECT_THROW(writer.AddRow(0, {int64_t{0}}), std::invalid_argument);
}

// Records are 96 + 4 = 100 bytes, 40 to a page. Auto adds an index at 321 rows (9 pages) but not
// at 320 (8 pages). Always needs at least one row. Never adds none, even at 2000 rows (50 pages).
TEST(UdbWriterTest, PageIndexBlockListsTheDataPagesAsAskedFor) {
  struct Case {
    PageIndexMode mode;
    int rows;
    bool indexed;
  };
  for (const Case& c :
       {Case{PageIndexMode::Auto, 8 * 40, false}, Case{PageIndexMode::Auto, 8 * 40 + 1, true},
        Case{PageIndexMode::Always, 1, true}, Case{PageIndexMode::Always, 0, false},
        Case{PageIndexMode::Never, 2000, false}}) {
    tabshift::testing::TempDirectory directory;
    UdbDescription description;
    description.tables.push_back(TableSpec{.name = "A", .fields = {Field("N", UdbType::Int32)}});
    description.tables.reserve(2);
    TableSpec& table = description.tables.emplace_back();
    table.name = "B";
    table.fields = {BytesField("R", 96), Field("N", UdbType::Int32)};
    table.page_index = c.mode;
    for (int i = 0; i < c.rows; ++i) table.rows.push_back({std::string("r"), int64_t{i}});
    const UdbFileLayout layout = WriteUdbFile(directory.File("i.udb"), description);
    const TableLayout& written = layout.tables[1];
    ASSERT_EQ(written.page_index != 0, c.indexed) << c.rows;
    EXPECT_EQ(written.records_per_page, 40u);
    if (!c.indexed) continue;
    // The index block starts on a 512-byte boundary. It holds 1 at bytes 2 and 3, the page count
    // at 4 to 7, then each data page's offset in chain order, ended by a zero.
    EXPECT_EQ(written.page_index % 512, 0u);
    const std::vector<uint8_t> block =
        UdbFileView(directory.File("i.udb"), description).Block(written.page_index, 0xC000);
    EXPECT_EQ(Get16(&block[2]), 1);
    ASSERT_EQ(Get32(&block[4]), written.data_pages.size());
    for (size_t i = 0; i < written.data_pages.size(); ++i) {
      EXPECT_EQ(Get32(&block[8 + 4 * i]), written.data_pages[i]);
    }
    EXPECT_EQ(Get32(&block[8 + 4 * written.data_pages.size()]), 0u);
  }
}

TEST(UdbWriterTest, PlacesABlobAtAGivenRawStartByTheRawPositionRule) {
  tabshift::testing::TempDirectory directory;
  UdbDescription description;
  TableSpec& table = description.tables.emplace_back();
  table.name = "B";
  table.fields = {Field("DOC", UdbType::Blob)};
  std::string bytes(6000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  table.rows = {{BlobValue{bytes, 4097}}, {std::string("next")}};
  const std::string path = directory.File("b.udb");
  const UdbFileLayout layout = WriteUdbFile(path, description);
  const TableLayout& written = layout.tables[0];
  const UdbFileView view(path, description);
  // Raw position 4097 lies in the header of BLOB page 1: the BLOB starts at its byte 6, and
  // its byte 4999 lies in BLOB page 2 at byte 915.
  ASSERT_EQ(written.blob_pages.size(), 3u);
  EXPECT_EQ(view.Block(written.blob_pages[1], 4096)[6], static_cast<uint8_t>(bytes[0]));
  // Each BLOB page carries 4090 bytes after its 6-byte header, so BLOB bytes 0 to 4089 fill page
  // 1. Byte 4999 is then byte 909 of page 2's content, at 6 + 909 = 915.
  EXPECT_EQ(view.Block(written.blob_pages[2], 4096)[915], static_cast<uint8_t>(bytes[4999]));
  const std::vector<uint8_t> first = view.Record(written, 0);
  // A BLOB field holds the length at bytes 0 to 3 and the raw start at bytes 4 to 7.
  EXPECT_EQ(Get32(&first[0]), 6000u);
  EXPECT_EQ(Get32(&first[4]), 4097u);
  const std::vector<uint8_t> second = view.Record(written, 1);
  // The four bytes of "next" end the BLOB space, so their raw start is blob_end - 4.
  EXPECT_EQ(Get32(&second[4]), written.blob_end - 4);
  EXPECT_EQ(view.Blob(written, 4, Get32(&second[4])), "next");
}

// Each case must throw: page size 1000, a 25-character table name, 256 in a UInt8, day 401769,
// four characters in a three-character text field, and a 507-byte record where a 512-byte page
// leaves only 506 bytes after its header.
TEST(UdbWriterTest, RejectsWhatTheFormatCannotHold) {
  tabshift::testing::TempDirectory directory;
  const auto write = [&](TableSpec table) {
    UdbDescription description;
    description.format_version = 2;
    description.tables.push_back(std::move(table));
    WriteUdbFile(directory.File("r.udb"), description);
  };
  const std::vector<FieldSpec> one = {Field("A", UdbType::UInt8)};
  EXPECT_THROW(write(TableSpec{.name = "P", .page_size = 1000, .fields = one}),
               std::invalid_argument);
  EXPECT_THROW(write(TableSpec{.name = std::string(25, 'N'), .fields = one}),
               std::invalid_argument);
  EXPECT_THROW(write(TableSpec{.name = "V", .fields = one, .rows = {{int64_t{256}}}}),
               std::invalid_argument);
  EXPECT_THROW(write(TableSpec{
                   .name = "D", .fields = {Field("D", UdbType::Date)}, .rows = {{Date{401769}}}}),
               std::invalid_argument);
  EXPECT_THROW(
      write(TableSpec{.name = "T", .fields = {TextField("T", 3)}, .rows = {{std::string("four")}}}),
      std::invalid_argument);
  EXPECT_THROW(write(TableSpec{.name = "L",
                               .page_size = 512,
                               .fields = {BytesField("B", 507)},
                               .rows = {{std::string("x")}}}),
               std::invalid_argument);
  // 36-byte descriptors: 900 fields do not fit in the header.
  TableSpec wide{.name = "W"};
  // At version 2, four tables of 255 fields need 4 × 255 × 36 = 36720 descriptor bytes. At version
  // 3 the names F0 to F254 take 10 × 6 + 90 × 7 + 155 × 8 = 1930 bytes per table, or 7720 in all.
  for (int i = 0; i < 255; ++i) {
    std::string name = "F";
    name += std::to_string(i);
    wide.fields.push_back(Field(name, UdbType::UInt8));
  }
  UdbDescription many;
  many.format_version = 2;
  for (int t = 0; t < 4; ++t) many.tables.push_back(wide);
  EXPECT_THROW(WriteUdbFile(directory.File("w.udb"), many), std::invalid_argument);
  many.format_version = 3;  // names of 2 to 4 characters take 6 to 8 bytes
  EXPECT_NO_THROW(WriteUdbFile(directory.File("w.udb"), many));
}

// With 1000-byte records, a 4096-byte page holds four, so 20 rows make five data pages. The page
// index is forced so that it can be corrupted at the end.
TEST(UdbWriterTest, EditsBlocksAndTheHeaderForMalformedFixtures) {
  tabshift::testing::TempDirectory directory;
  UdbDescription description;
  description.password = "edit";
  TableSpec& table = description.tables.emplace_back();
  table.name = "LOOP";
  table.fields = {BytesField("R", 1000)};
  table.page_index = PageIndexMode::Always;
  for (int i = 0; i < 20; ++i) table.rows.push_back({std::string(1000, 'r')});
  const std::string path = directory.File("e.udb");
  const TableLayout written = WriteUdbFile(path, description).tables[0];
  ASSERT_EQ(written.data_pages.size(), 5u);
  // A chain that loops: page 3 links back to page 1.
  EditUdbBlock(path, description, written.data_pages[3], 4096, [&](std::vector<uint8_t>& page) {
    // Bytes 2 to 5 of a data page hold the link to the next page. Content starts at byte 6, which
    // the edit leaves untouched.
    std::memcpy(&page[2], &written.data_pages[1], 4);
  });
  // The view is built once and reused after the later edits; the expectations rely on its reads
  // seeing the file as each edit left it.
  const UdbFileView view(path, description);
  EXPECT_EQ(Get32(&view.Block(written.data_pages[3], 4096)[2]), written.data_pages[1]);
  EXPECT_EQ(view.Block(written.data_pages[3], 4096)[6], 'r');
  // An absurd record count in an intact head.
  EditUdbBlock(path, description, written.primary_head, 512,
               [](std::vector<uint8_t>& head) { std::memset(&head[18], 0xFF, 4); });
  EXPECT_EQ(Get32(&view.Block(written.primary_head, 512)[18]), 0xFFFFFFFFu);
  // A header of format version 4 that still passes its checksum.
  EditUdbHeader(path, description, [](std::vector<uint8_t>& header) { header[8] = 4; });
  bool checksum_ok = false;
  EXPECT_EQ(view.Header(checksum_ok)[8], 4);
  // EditUdbHeader leaves the header checksum valid and the signature unchanged.
  EXPECT_TRUE(checksum_ok);
  EXPECT_EQ(view.Bytes().substr(0, 4), std::string("\x69\xC3\x52\xAF"));
  // Corrupting the index block fails only its own checksum; data page 4 stays intact.
  CorruptUdbBlock(path, description, written.page_index, 0xC000);
  EXPECT_FALSE(view.BlockIntact(written.page_index, 0xC000));
  EXPECT_TRUE(view.BlockIntact(written.data_pages[4], 4096));
}

// Day 0 is 1899-12-30, and 1900 counts as a common year, so 1900-03-01 is 2 + 31 + 28 = 61 days
// on. Day 401768 (2999-12-31) is one below the 401769 that the writer rejects.
TEST(UdbWriterTest, DateOfCountsDaysFromTheLastDaysOf1899) {
  EXPECT_EQ(DateOf(1899, 12, 30).day, 0);
  EXPECT_EQ(DateOf(2000, 1, 1).day, 36526);
  EXPECT_EQ(DateOf(2999, 12, 31).day, 401768);
  EXPECT_EQ(DateOf(1900, 3, 1).day, 61);
}

}  // namespace
}  // namespace tabshift::udbgen
