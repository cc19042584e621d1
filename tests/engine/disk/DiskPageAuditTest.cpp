// The page audit on real database files: a new one and one built through the table component
// audit clean with every kind of page reached, as does a file of small pages spanning two PFS
// ranges; each damage of the table in PageAuditTestData.h is named as the first fault; the
// audit writes nothing, and a header count beyond the file never sizes its walk; seeded random
// damage behind the page checks ends in a fault report or an engine error, never a crash or a
// hang (PAGE_AUDIT_DAMAGE_ROUNDS sets the number of rounds). A single-user writer's allocations
// that no commit follows never reach the maps in the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <regex>

#include "engine/base/ABSDecUtil.h"
#include "engine/disk/ABSCipher.h"
#include "engine/disk/ABSDiskSystemFiles.h"
#include "engine/disk/DiskTestSupport.h"
#include "engine/disk/PageAuditTestData.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {
namespace {

constexpr int64_t kFirstPage = 380;

class DiskPageAuditTest : public ::testing::Test {
 protected:
  // The database is built once; every test starts from a copy of it.
  static void SetUpTestSuite() {
    built_ = new TempDirectory();
    BuildAuditDatabase(built_->File("built.abs"));
    clean_bytes_ = new std::string(ReadWholeFile(built_->File("built.abs")));
  }
  static void TearDownTestSuite() {
    delete clean_bytes_;
    delete built_;
  }
  void SetUp() override { WriteWholeFile(file_, *clean_bytes_); }

  TABSPageAuditResult Audit() {
    auto pages = OpenAuditDatabase(file_, true);
    return AuditPages(*pages);
  }

  static TempDirectory* built_;
  static std::string* clean_bytes_;
  TempDirectory directory_;
  std::string file_ = directory_.File("audit.abs");
};

TempDirectory* DiskPageAuditTest::built_ = nullptr;
std::string* DiskPageAuditTest::clean_bytes_ = nullptr;

TEST_F(DiskPageAuditTest, TheCleanFileAuditsCleanWithEveryKindOfPageReached) {
  const TABSPageAuditResult audit = Audit();
  ASSERT_TRUE(audit.Clean()) << audit.faults.front();
  ASSERT_EQ(audit.tables.size(), 2u);
  EXPECT_EQ(audit.tables[0].name, "GOODS");
  EXPECT_EQ(audit.tables[0].rows, kAuditRows - (kAuditRows + 3) / 7);
  EXPECT_EQ(audit.tables[0].index_names, (std::vector<std::string>{"BYNAME", "BYQTY", "BYID"}));
  EXPECT_EQ(audit.tables[1].name, "NOTES");
  EXPECT_EQ(audit.tables[1].rows, 150);
  int64_t counted = 0;
  for (size_t kind = 0; kind < kAuditPageKindCount; ++kind) {
    const auto page_kind = static_cast<TABSAuditPageKind>(kind);
    counted += audit.Count(page_kind);
    if (page_kind == TABSAuditPageKind::kUnreached) continue;
    EXPECT_GT(audit.Count(page_kind), 0) << AuditPageKindName(page_kind);
  }
  const int64_t unreached =
      static_cast<int64_t>(audit.PagesOf(TABSAuditPageKind::kUnreached).size());
  EXPECT_EQ(counted + unreached, audit.total_pages);
  // Pages of the dropped table and of the deleted rows were freed.
  EXPECT_GT(unreached, 0);
  EXPECT_GT(audit.Count(TABSAuditPageKind::kLargeBlobPage), 100);
}

TEST_F(DiskPageAuditTest, TheAuditWritesNothing) {
  {
    auto pages = OpenAuditDatabase(file_);
    EXPECT_TRUE(AuditPages(*pages).Clean());
    pages->Close();
  }
  EXPECT_EQ(ReadWholeFile(file_), *clean_bytes_);
}

// A single-user writer keeps its free space changes back until it commits: killed with pages
// allocated and none committed, it leaves maps that match its last commit, so the file audits
// clean with the same size in its header.
TEST_F(DiskPageAuditTest, AWriterKilledBeforeItsCommitLeavesTheMapsOfTheLastCommit) {
  const TABSFileHeader before = RawHeader(file_);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      auto pages = OpenAuditDatabase(file_);
      for (int i = 0; i < 400; ++i) AddFilledPage(*pages, 7);
    } catch (...) {
      _exit(2);
    }
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(RawHeader(file_).TotalPageCount, before.TotalPageCount);
  EXPECT_EQ(RawHeader(file_).LastUsedPageNo, before.LastUsedPageNo);
  const TABSPageAuditResult audit = Audit();
  EXPECT_TRUE(audit.Clean()) << audit.faults.front();
}

// Pages a writer allocates and gives back again, between its commits and before closing, leave
// the maps clean both as the writer itself audits them and after a reopen.
TEST_F(DiskPageAuditTest, DiscardedAllocationsLeaveCleanMapsInTheWriterAndAfterReopening) {
  {
    auto pages = OpenAuditDatabase(file_);
    for (int i = 0; i < 400; ++i) AddFilledPage(*pages, 7);
    pages->DiscardSessionPages(kSession);
    const TABSPageAuditResult audit = AuditPages(*pages);
    EXPECT_TRUE(audit.Clean()) << audit.faults.front();
    pages->Close();
  }
  const TABSPageAuditResult audit = Audit();
  EXPECT_TRUE(audit.Clean()) << audit.faults.front();
}

// A new database holds its free space pages, the system directory, the session list and the
// table list, and nothing else.
TEST(DiskPageAuditNewFileTest, ANewDatabaseAuditsClean) {
  TempDirectory directory;
  auto pages = TABSDiskPageManager::Create(directory.File("new.abs"), {"pw", 0});
  TABSDiskSystemFiles::Create(*pages);
  const TABSPageAuditResult audit = AuditPages(*pages);
  ASSERT_TRUE(audit.Clean()) << audit.faults.front();
  EXPECT_TRUE(audit.tables.empty());
  EXPECT_EQ(audit.Count(TABSAuditPageKind::kFreeSpace), 2);
  EXPECT_EQ(audit.Count(TABSAuditPageKind::kSystemDirectory), 1);
  EXPECT_EQ(audit.pages[2].kind, TABSAuditPageKind::kSystemDirectory);
  EXPECT_EQ(audit.Count(TABSAuditPageKind::kSessionList), 1);
  EXPECT_EQ(audit.Count(TABSAuditPageKind::kTableList), 1);
}

// With 512-byte pages one PFS page covers 3776 pages; a file past that has a second one.
TEST(DiskPageAuditLargeFileTest, AFileOfTwoPfsRangesAuditsCleanAndNamesAFreeBitInTheSecond) {
  TempDirectory directory;
  const std::string file = directory.File("small-pages.abs");
  {
    TABSDatabase database;
    database.SetDatabaseName("AuditBuild");
    database.SetDatabaseFileName(file);
    database.SetPassword(kAuditPassword);
    database.SetSilentMode(true);
    database.SetPageSize(512);
    database.CreateDatabase();
    database.Open();
    TABSTable table;
    DefineAuditTable(table, "BIG", true);
    table.IndexDefs().push_back({"BYNAME", "NAME", "", "", 0});
    table.CreateTable();
    table.Open();
    const std::vector<uint8_t> blob(20000, 0x5A);
    for (int i = 0; i < 120; ++i) {
      table.Append();
      table.FieldByName("ID").SetAsInteger(i);
      table.FieldByName("NAME").SetAsString("row " + std::to_string(i));
      TMemoryStream stream;
      stream.WriteBuffer(blob.data(), blob.size());
      table.FieldByName("DOC").LoadFromStream(stream);
      table.Post();
    }
    table.First();
    table.Delete();
    table.Close();
    database.Close();
  }
  auto pages = OpenAuditDatabase(file);
  const TABSPageAuditResult clean = AuditPages(*pages);
  ASSERT_TRUE(clean.Clean()) << clean.faults.front();
  ASSERT_GT(clean.total_pages, 3776);
  EXPECT_EQ(clean.Count(TABSAuditPageKind::kFreeSpace), 3);
  EXPECT_EQ(clean.pages[3776].kind, TABSAuditPageKind::kFreeSpace);
  EXPECT_EQ(clean.tables[0].rows, 119);
  const int32_t used = clean.PagesOf(TABSAuditPageKind::kLargeBlobPage).back();
  ASSERT_GT(used, 3776);
  FlipPfsBit(*pages, used);
  const TABSPageAuditResult damaged = AuditPages(*pages);
  ASSERT_FALSE(damaged.Clean());
  EXPECT_EQ(damaged.faults.front(), "Page " + std::to_string(used) +
                                        " of a large BLOB of table \"BIG\" is marked free in "
                                        "the PFS page");
}

// The open refuses a header that counts pages the file lacks; a count grown since then is
// reported and never sizes the walk.
TEST_F(DiskPageAuditTest, AHeaderCountBeyondTheFileIsAFaultAndNeverSizesTheWalk) {
  auto pages = OpenAuditDatabase(file_);
  const int32_t total = pages->File().Header().TotalPageCount;
  pages->File().Header().TotalPageCount = 2147480000;
  pages->File().WriteHeader();
  const TABSPageAuditResult audit = AuditPages(*pages);
  ASSERT_FALSE(audit.Clean());
  EXPECT_EQ(audit.faults.front(),
            "The file header counts 2147480000 pages, the file holds " + std::to_string(total));
  EXPECT_EQ(audit.total_pages, total);
  EXPECT_EQ(audit.fault_count, 1);
}

class DiskPageAuditDamageTest : public DiskPageAuditTest,
                                public ::testing::WithParamInterface<AuditDamage> {};

TEST_P(DiskPageAuditDamageTest, TheFirstFaultNamesTheDamage) {
  DamageAuditDatabase(file_, GetParam());
  const TABSPageAuditResult audit = Audit();
  ASSERT_FALSE(audit.Clean());
  EXPECT_TRUE(std::regex_search(audit.faults.front(), std::regex(GetParam().fault)))
      << audit.faults.front();
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskPageAuditDamageTest, ::testing::ValuesIn(AuditDamages()),
                         [](const ::testing::TestParamInfo<AuditDamage>& info) {
                           return info.param.label;
                         });

// Damage behind the page checks: a page is decrypted, a 1-, 2- or 4-byte value written into it,
// its DataCrc fixed up and the page encrypted again.
void DamagePage(std::string& bytes, size_t page_size, std::mt19937& random) {
  const size_t pages = (bytes.size() - kFirstPage) / page_size;
  auto* page = reinterpret_cast<uint8_t*>(bytes.data()) + kFirstPage +
               (2 + random() % (pages - 2)) * page_size;
  const bool encrypted = page_layout::CipherId(page) != 0;
  const size_t data_size = page_size - page_header::kSize;
  if (encrypted) {
    DecryptPage(page_layout::CipherId(page), page + page_header::kSize, data_size, kAuditPassword);
  }
  static constexpr uint32_t kValues[] = {0, 1, 2, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
  const size_t width = size_t{1} << random() % 3;
  // The page header, the first data bytes (B-tree and internal file headers), or anywhere.
  const size_t span[] = {page_header::kSize, 64, data_size};
  const size_t area = random() % 3;
  const size_t at = (area == 0 ? 0 : page_header::kSize) + random() % (span[area] - width);
  const uint32_t value =
      random() % 2 == 0 ? kValues[random() % 8] : static_cast<uint32_t>(random());
  std::memcpy(page + at, &value, width);
  if (encrypted) {
    page_layout::SetDataCrc(page, Crc32(page + page_header::kSize, data_size));
    EncryptPage(page_layout::CipherId(page), page + page_header::kSize, data_size, kAuditPassword);
  }
}

TEST_F(DiskPageAuditTest, RandomDamageEndsInFaultsOrAnEngineError) {
  const char* rounds_setting = std::getenv("PAGE_AUDIT_DAMAGE_ROUNDS");
  const int kRounds = rounds_setting != nullptr ? std::atoi(rounds_setting) : 150;
  std::mt19937 random(15);
  int faulted = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bytes = *clean_bytes_;
    for (int i = 0; i < 3; ++i) DamagePage(bytes, 4096, random);
    WriteWholeFile(file_, bytes);
    try {
      faulted += Audit().Clean() ? 0 : 1;
    } catch (const Exception&) {
      ++faulted;
    }
  }
  // Some damage reaches something the audit looks at; the rest lies in stored bytes.
  EXPECT_GT(faulted, 0);
}

}  // namespace
}  // namespace tabshift::testing
