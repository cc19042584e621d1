// The system directory, the session list and the table list of real database files: the layout
// a new database gets, the table list entries through close and reopen, and damaged structures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DiskTestSupport.h"
#include "engine/disk/ABSDiskSystemFiles.h"

namespace tabshift::testing {
namespace {

// Checks the system structures of new and changed database files, both through TABSDiskSystemFiles
// and by reading the raw bytes of their pages. A new database gets a directory on page 2 whose
// entries name the session list and table list pages. Each of these structures keeps its data 40
// bytes into its page, with a stored size at +1, a plain size at +5 and its contents from +10. The
// raw helpers locate and patch those bytes, and the damage cases reopen a patched file and expect
// the error code the fault raises.
constexpr int32_t kPageSize = 4096;

// Page 0 starts at kFirstPageOffset and every page takes kPageSize bytes, so page 2 starts at
// kFirstPageOffset + 8192.
int64_t PageStart(int32_t page_no) {
  return kFirstPageOffset + int64_t{page_no} * kPageSize;
}

// Reads an int32 at any byte offset; memcpy avoids an unaligned access.
int32_t RawInt(const std::string& file, int64_t position) {
  int32_t value = 0;
  std::memcpy(&value, file.data() + position, sizeof value);
  return value;
}

// The page type is a 16-bit value at byte 8 of the page header.
uint16_t RawPageType(const std::string& file, int32_t page_no) {
  uint16_t type = 0;
  std::memcpy(&type, file.data() + PageStart(page_no) + 8, sizeof type);
  return type;
}

// Reads and rewrites the whole file, so it is called only after the page manager that wrote the
// file has been destroyed.
void PatchInt(const std::string& path, int64_t position, int32_t value) {
  std::string bytes = ReadWholeFile(path);
  std::memcpy(bytes.data() + position, &value, sizeof value);
  WriteWholeFile(path, bytes);
}

// Puts one page number into all three page fields of the entry, enough for tests that never open
// the table.
TABSTableListEntry Entry(const std::string& name, int32_t id, int32_t page) {
  return {name, id, page, page, page};
}

struct NewDatabaseCase {
  const char* label;
  int32_t max_connections;
  int32_t session_list_pages;
};

class NewDatabaseTest : public ::testing::TestWithParam<NewDatabaseCase> {};

TEST_P(NewDatabaseTest, DirectoryAtPageTwoNamesSessionListThenTableList) {
  TempDirectory dir;
  const std::string path = dir.File("n.abs");
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    TABSDiskSystemFiles::Create(*pages, GetParam().max_connections);
  }
  const std::string raw = ReadWholeFile(path);
  ASSERT_EQ(RawPageType(raw, 2), page_type::kFileSystemDirectory);
  // The directory's data starts after the 40-byte page header; its stored size of 10 covers two
  // entries, each a tag byte followed by a page number.
  const int64_t directory = PageStart(2) + 40;
  ASSERT_EQ(RawInt(raw, directory + 1), 10);
  const int64_t entries = directory + 10;
  // The entry tagged 2 names the session list and the entry tagged 1 names the table list.
  EXPECT_EQ(raw[entries], 2);
  const int32_t session_list = RawInt(raw, entries + 1);
  EXPECT_EQ(raw[entries + 5], 1);
  const int32_t table_list = RawInt(raw, entries + 6);
  EXPECT_EQ(RawPageType(raw, session_list), page_type::kActiveSessionList);
  // The session list's stored size equals the connection count: 4046 bytes plus the 10 leading
  // bytes fill the 4056-byte data area of one page, while 6000 needs a second page.
  EXPECT_EQ(RawInt(raw, PageStart(session_list) + 41), GetParam().max_connections);
  EXPECT_EQ(RawPageType(raw, table_list), page_type::kTableList);
  EXPECT_EQ(RawInt(raw, PageStart(table_list) + 41), 0);
  // The table list is placed after every page of the session list.
  EXPECT_GE(table_list, session_list + GetParam().session_list_pages);

  auto pages = OpenDatabase(path);
  auto files = TABSDiskSystemFiles::Open(*pages);
  EXPECT_EQ(files->MaxConnections(), GetParam().max_connections);
  EXPECT_EQ(files->SessionList().FirstPageNo(), session_list);
  EXPECT_EQ(files->TableList().FirstPageNo(), table_list);
  EXPECT_TRUE(files->TableList().Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Connections, NewDatabaseTest,
                         ::testing::Values(NewDatabaseCase{"Default500", 500, 1},
                                           NewDatabaseCase{"OnePageFull", 4046, 1},
                                           NewDatabaseCase{"TwoPages", 6000, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SystemFilesTest, EncryptedDatabaseOpensItsStructuresWithThePassword) {
  TempDirectory dir;
  const std::string path = dir.File("e.abs");
  {
    auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
    auto files = TABSDiskSystemFiles::Create(*pages);
    files->TableList().Add(Entry("Secret", 1, 3));
    files->TableList().Write(kSession);
    pages->CommitSessionPages(kSession);
  }
  // The table name must not appear as plain text in the encrypted file; opening with the password
  // finds it, and Get matches "SECRET" to "Secret".
  EXPECT_EQ(ReadWholeFile(path).find("Secret"), std::string::npos);
  auto pages = OpenDatabase(path, "pw");
  auto files = TABSDiskSystemFiles::Open(*pages);
  // A database created without a count gets 500 connections.
  EXPECT_EQ(files->MaxConnections(), 500);
  EXPECT_EQ(files->TableList().Get("SECRET").table_id, 1);
}

TEST(SystemFilesTest, TableListEntriesAreStoredWholeAndFoundWithoutRegardToCase) {
  TempDirectory dir;
  const std::string path = dir.File("t.abs");
  // 255 characters is the longest name a one-byte length can hold.
  const std::string long_name(255, 'n');
  int32_t list_page = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    auto files = TABSDiskSystemFiles::Create(*pages);
    TABSTableListFile& list = files->TableList();
    list.Add({"Orders", 7, 3, 4, 5});
    list.Add(Entry(long_name, 8, 3));
    EXPECT_EQ(NativeErrorOf([&] { list.Add(Entry("ORDERS", 9, 3)); }),
              system_directory_error::kTableExists);
    // A 256-character name that begins with the stored 255-character one is refused as an existing
    // table.
    EXPECT_EQ(NativeErrorOf([&] { list.Add(Entry(long_name + "x", 9, 3)); }),
              system_directory_error::kTableExists);
    list.Write(kDatabaseSessionId);
    pages->CommitSessionPages(kDatabaseSessionId);
    list_page = list.FirstPageNo();
  }
  const std::string raw = ReadWholeFile(path);
  const int64_t data = PageStart(list_page) + 40;
  // Each entry takes 272 bytes: a length byte, 255 name bytes, the table id at 256, then the
  // metadata, header and lock page numbers at 260, 264 and 268, so two entries store 544.
  EXPECT_EQ(RawInt(raw, data + 1), 2 * 272);
  // The second entry starts 272 bytes after the first, at data + 10 + 272.
  const int64_t second = data + 10 + 272;
  EXPECT_EQ(static_cast<uint8_t>(raw[second]), 255);
  EXPECT_EQ(raw.substr(static_cast<size_t>(second + 1), 255), long_name);
  EXPECT_EQ(RawInt(raw, second + 256), 8);
  EXPECT_EQ(RawInt(raw, data + 10 + 256), 7);
  EXPECT_EQ(RawInt(raw, data + 10 + 260), 3);
  EXPECT_EQ(RawInt(raw, data + 10 + 264), 4);
  EXPECT_EQ(RawInt(raw, data + 10 + 268), 5);

  auto pages = OpenDatabase(path);
  auto files = TABSDiskSystemFiles::Open(*pages);
  TABSTableListFile& list = files->TableList();
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"Orders", long_name}));
  const TABSTableListEntry& orders = list.Get("oRdErS");
  EXPECT_EQ(orders.header_page_no, 4);
  EXPECT_EQ(orders.lock_page_no, 5);
  // Rename and Get ignore case, and the renamed entry keeps its place ahead of the re-added long
  // name.
  list.Rename("orders", "Sales");
  list.Delete(long_name);
  // A deleted name can be used again at once.
  list.Add(Entry(long_name, 10, 3));
  list.Write(kDatabaseSessionId);
  pages->CommitSessionPages(kDatabaseSessionId);
  // Opening one TABSTableListFile object a second time raises kListOpen.
  EXPECT_EQ(NativeErrorOf([&] {
              TABSTableListFile again(*pages);
              again.Open(list.FirstPageNo());
              again.Open(list.FirstPageNo());
            }),
            system_directory_error::kListOpen);
  // A new list object sees the committed entries only after Open and then Load.
  TABSTableListFile reread(*pages);
  reread.Open(list.FirstPageNo());
  reread.Load(kSession);
  EXPECT_EQ(reread.Names(), (std::vector<std::string>{"Sales", long_name}));
  EXPECT_EQ(reread.Get(long_name).table_id, 10);
}

struct MissingCase {
  const char* label;
  std::function<void(TABSTableListFile&)> call;
  int32_t error;
};

class MissingTableTest : public ::testing::TestWithParam<MissingCase> {};

// Each operation on a name that is not in the list gives the same message but its own code.
TEST_P(MissingTableTest, RaisesTheCodeOfTheOperation) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("m.abs"), {});
  auto files = TABSDiskSystemFiles::Create(*pages);
  files->TableList().Add(Entry("Present", 1, 3));
  try {
    GetParam().call(files->TableList());
    FAIL() << "no error";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), GetParam().error);
    EXPECT_NE(std::string(error.what()).find("Table 'Absent' not exists."), std::string::npos)
        << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, MissingTableTest,
    ::testing::Values(MissingCase{"Get", [](auto& list) { list.Get("Absent"); },
                                  system_directory_error::kNoTable},
                      MissingCase{"Rename", [](auto& list) { list.Rename("Absent", "X"); },
                                  system_directory_error::kNoTableRename},
                      MissingCase{"Delete", [](auto& list) { list.Delete("Absent"); },
                                  system_directory_error::kNoTableDrop}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- damage ----

struct DamageCase {
  const char* label;
  // Patches the file of a database whose table list holds one entry.
  std::function<void(const std::string& path, int32_t table_list)> damage;
  int32_t error;
};

class SystemFilesDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(SystemFilesDamageTest, OpeningAndLookingUpRaiseTheirCodes) {
  TempDirectory dir;
  const std::string path = dir.File("x.abs");
  int32_t table_list = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    auto files = TABSDiskSystemFiles::Create(*pages);
    files->TableList().Add(Entry("T", 1, 3));
    files->TableList().Write(kDatabaseSessionId);
    pages->CommitSessionPages(kDatabaseSessionId);
    table_list = files->TableList().FirstPageNo();
  }
  // The file is patched while closed; either opening the system files or looking up T may raise,
  // and only the code is checked.
  GetParam().damage(path, table_list);
  auto pages = OpenDatabase(path);
  EXPECT_EQ(NativeErrorOf([&] {
              auto files = TABSDiskSystemFiles::Open(*pages);
              files->TableList().Get("T");
            }),
            GetParam().error);
}

// Start of page 2's directory data: the stored size is at +1, the session list entry's tag at +10
// and page at +11, and the table list entry's tag at +15 and page at +16.
const int64_t kDirectoryData = PageStart(2) + 40;

// A stored size of 9 is no whole number of five-byte directory entries, and writing 7 over the
// table list's tag leaves the directory without one; 271 is one byte short of a 272-byte table
// list entry.
INSTANTIATE_TEST_SUITE_P(
    Damage, SystemFilesDamageTest,
    ::testing::Values(
        DamageCase{"DirectoryNotWholeEntries",
                   [](const auto& path, int32_t) { PatchInt(path, kDirectoryData + 1, 9); },
                   internal_file_error::kDecompression},
        DamageCase{"DirectoryWithoutTableList",
                   [](const auto& path, int32_t) { PatchInt(path, kDirectoryData + 15, 7); },
                   internal_file_error::kDecompression},
        DamageCase{"DirectoryPageOfOtherType",
                   [](const auto& path, int32_t) { PatchInt(path, PageStart(2) + 8, 10); },
                   page_error::kInvalidPageType},
        DamageCase{"SessionListBeyondFile",
                   [](const auto& path, int32_t) { PatchInt(path, kDirectoryData + 11, 99999); },
                   internal_file_error::kMissingPage},
        DamageCase{"SessionListEmpty",
                   [](const auto& path, int32_t) {
                     const std::string raw = ReadWholeFile(path);
                     PatchInt(path, PageStart(RawInt(raw, kDirectoryData + 11)) + 41, 0);
                     // Both sizes of the session list are zeroed, so it holds no slots at all.
                     PatchInt(path, PageStart(RawInt(raw, kDirectoryData + 11)) + 45, 0);
                   },
                   internal_file_error::kDecompression},
        DamageCase{"TableListNotWholeEntries",
                   [](const auto& path, int32_t list) {
                     PatchInt(path, PageStart(list) + 41, 271);
                     PatchInt(path, PageStart(list) + 45, 271);
                   },
                   internal_file_error::kDecompression},
        DamageCase{"EntryPageBeyondFile",
                   [](const auto& path, int32_t list) {
                     // The first table list entry starts at page + 50, so +50 + 264 is its header
                     // page and +50 + 260 its metadata page; a page past the end or below zero
                     // counts as damage.
                     PatchInt(path, PageStart(list) + 50 + 264, 123456);
                   },
                   internal_file_error::kDecompression},
        DamageCase{
            "EntryPageNegative",
            [](const auto& path, int32_t list) { PatchInt(path, PageStart(list) + 50 + 260, -7); },
            internal_file_error::kDecompression}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tabshift::testing
