// Tables of real database files: their entries and internal files through create, close,
// reopen, rename, empty and drop; the database-tables lock held by another process; and
// damaged metadata and header files.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DiskTestSupport.h"
#include "engine/core/ABSCompression.h"
#include "engine/disk/ABSDiskTableCatalog.h"
#include "support/ChildProcess.h"

namespace tabshift::testing {
namespace {

// Runs the table catalog against real database files. The Database helper creates or reopens a
// file and builds the page manager, the system files and TABSDiskTableCatalog over it, in that
// order. Each table is a table list entry naming three pages: a metadata file with the field,
// index and constraint definitions and two root page numbers, a header file with the autoincrement
// counters and two counts, and a lock file. The tests check them through the catalog, in raw bytes
// after close, and across processes, and the damage cases patch single values in a closed file and
// expect the code OpenTable raises.
constexpr int32_t kPageSize = 4096;

int64_t PageStart(int32_t page_no) {
  return kFirstPageOffset + int64_t{page_no} * kPageSize;
}

int32_t RawInt(const std::string& file, int64_t position) {
  int32_t value = 0;
  std::memcpy(&value, file.data() + position, sizeof value);
  return value;
}

// Rewrites the whole file; the tests call it only on a closed database.
void PatchInt(const std::string& path, int64_t position, int32_t value) {
  std::string bytes = ReadWholeFile(path);
  std::memcpy(bytes.data() + position, &value, sizeof value);
  WriteWholeFile(path, bytes);
}

void AddField(TABSFieldDefs& fields, const std::string& name, AdvancedDataType type,
              int32_t size = 0) {
  TABSFieldDef& field = fields.AddNewItem();
  field.Name = name;
  field.ObjectID = fields.Count();
  field.SetDataType(type, size);
}

// Three fields, the first an autoincrement counter starting at 100.
const TABSDiskTableMetadata& SampleMetadata() {
  // Built once on first use and never freed, so every test compares against the same definitions.
  static const TABSDiskTableMetadata* const metadata = [] {
    auto* sample = new TABSDiskTableMetadata;
    AddField(sample->fields, "ID", adtAutoInc);
    // Only the counter field gets an initial value; the tests expect the counters {100, 0, 0}, one
    // per field.
    sample->fields.Item(0).AutoincInitialValue = 100;
    AddField(sample->fields, "Name", adtString, 40);
    AddField(sample->fields, "Amount", adtInteger);
    sample->record_root_page_no = 17;
    sample->blob_root_page_no = -1;
    return sample;
  }();
  return *metadata;
}

// A database with its system files and table catalog, reopened on demand.
class Database {
 public:
  // Creates the database file.
  explicit Database(std::string path, const std::string& password = "")
      : path_(std::move(path)), password_(password) {
    // The password is kept so that Reopen can pass it again.
    pages_ = TABSDiskPageManager::Create(path_, {password_, 0});
    system_ = TABSDiskSystemFiles::Create(*pages_);
    catalog_ = std::make_unique<TABSDiskTableCatalog>(*pages_, *system_);
  }
  // Opens an existing file.
  Database(std::string path, TABSDiskOpenOptions options) : path_(std::move(path)) {
    // password_ stays empty with this constructor, and Reopen passes it on as it is.
    Reopen(options);
  }
  void Close() {
    // Destroys in the reverse order of construction, since the catalog and the system files are
    // built over the page manager.
    catalog_.reset();
    system_.reset();
    pages_.reset();
  }
  void Reopen(TABSDiskOpenOptions options = {}) {
    // Closes first, so the file is no longer open through the old manager when the new one opens
    // it.
    Close();
    pages_ = OpenDatabase(path_, password_, nullptr, options);
    system_ = TABSDiskSystemFiles::Open(*pages_);
    catalog_ = std::make_unique<TABSDiskTableCatalog>(*pages_, *system_);
  }
  TABSDiskPageManager& Pages() { return *pages_; }
  TABSDiskSystemFiles& System() { return *system_; }
  TABSDiskTableCatalog& Catalog() { return *catalog_; }

 private:
  std::string path_;
  std::string password_;
  std::unique_ptr<TABSDiskPageManager> pages_;
  std::unique_ptr<TABSDiskSystemFiles> system_;
  std::unique_ptr<TABSDiskTableCatalog> catalog_;
};

TEST(TableCatalogTest, CreatedTableReadsBackAfterReopen) {
  TempDirectory dir;
  const std::string path = dir.File("c.abs");
  Database db(path);
  const TABSDiskTableMetadata& metadata = SampleMetadata();
  const int32_t id = db.Catalog().CreateTable("Orders", metadata);
  db.Reopen();
  auto table = db.Catalog().OpenTable("ORDERS");
  EXPECT_EQ(table->entry.table_id, id);
  EXPECT_EQ(table->entry.name, "Orders");
  EXPECT_TRUE(table->metadata.fields.Equals(metadata.fields));
  EXPECT_EQ(table->metadata.indexes.Count(), 0);
  EXPECT_EQ(table->metadata.record_root_page_no, 17);
  EXPECT_EQ(table->metadata.blob_root_page_no, -1);
  EXPECT_EQ(table->header.autoinc_counters, (std::vector<int64_t>{100, 0, 0}));
  // The lock file holds 12 bytes for each of the 500 default connections.
  EXPECT_EQ(table->files.LockFile().GetSize(), 12 * 500);
  db.Close();

  // The stored form: the metadata file holds the definitions and the two roots, zlib level 1;
  // the header file the counters and the two counts.
  const std::string raw = ReadWholeFile(path);
  // Metadata data area: byte 9 is 1 for this compressed file, +5 holds the plain size and +1 the
  // packed size, and the packed bytes start at +10.
  const int64_t meta = PageStart(table->entry.metadata_page_no) + 40;
  EXPECT_EQ(raw[meta + 9], 1);
  TMemoryStream expected;
  metadata.fields.SaveToStream(expected);
  metadata.indexes.SaveToStream(expected);
  metadata.constraints.SaveToStream(expected);
  // The two roots follow the three definition lists as two int32 values.
  const int32_t roots[2] = {17, -1};
  expected.Write(roots, sizeof roots);
  EXPECT_EQ(RawInt(raw, meta + 5), static_cast<int32_t>(expected.Size()));
  TABSMemoryBlock packed;
  size_t packed_size = 0;
  // Compressing the expected plain bytes again must reproduce the stored ones byte for byte.
  ASSERT_TRUE(CompressBuffer(1, 1, expected.Memory(), static_cast<size_t>(expected.Size()), packed,
                             packed_size));
  EXPECT_EQ(RawInt(raw, meta + 1), static_cast<int32_t>(packed_size));
  EXPECT_EQ(0, std::memcmp(raw.data() + meta + 10, packed.data(), packed_size));
  const int64_t header = PageStart(table->entry.header_page_no) + 40;
  // The header is stored uncompressed in 36 bytes: a 4-byte counter count, three 8-byte counters
  // and 8 bytes for the two counts.
  EXPECT_EQ(RawInt(raw, header + 1), 4 + 3 * 8 + 8);
  EXPECT_EQ(raw[header + 9], 0);
  EXPECT_EQ(RawInt(raw, header + 10), 3);
  // The first counter's low four bytes hold 100.
  EXPECT_EQ(RawInt(raw, header + 14), 100);
}

TEST(TableCatalogTest, RefusedCreationsCommitNothing) {
  TempDirectory dir;
  Database db(dir.File("r.abs"));
  db.Catalog().CreateTable("Orders", SampleMetadata());
  // Counted after the first table, so the check at the end shows that the later table reused
  // pages.
  const int32_t page_count = db.Pages().GetPageCount();
  EXPECT_EQ(NativeErrorOf([&] { db.Catalog().CreateTable("oRDERS", SampleMetadata()); }),
            system_directory_error::kTableExists);
  EXPECT_EQ(NativeErrorOf([&] { db.Catalog().CreateTable("Empty", TABSDiskTableMetadata{}); }),
            table_files_error::kNoFields);
  EXPECT_EQ(NativeErrorOf([&] {
              // The setup callback's error reaches the caller unchanged, and the table it was
              // given is not kept.
              db.Catalog().CreateTable("Failing", SampleMetadata(), [](TABSDiskOpenTable&) {
                RaiseEngineError(12345, "setup failed");
              });
            }),
            12345);
  EXPECT_EQ(db.Catalog().TableNames(), std::vector<std::string>{"Orders"});
  db.Reopen();
  EXPECT_EQ(db.Catalog().TableNames(), std::vector<std::string>{"Orders"});
  // The pages of the refused tables were given back and are handed out again.
  db.Catalog().CreateTable("Second", SampleMetadata());
  EXPECT_EQ(db.Pages().GetPageCount(), page_count);
}

TEST(TableCatalogTest, DroppedTableGivesItsPagesBackAndItsNameCanBeReused) {
  TempDirectory dir;
  Database db(dir.File("d.abs"));
  db.Catalog().CreateTable("Orders", SampleMetadata());
  const TABSTableListEntry first = db.System().TableList().Get("Orders");
  int released = 0;
  // Drop hands the open table to the callback exactly once.
  db.Catalog().DropTable("orders", [&](TABSDiskOpenTable& table) {
    EXPECT_EQ(table.entry.table_id, first.table_id);
    ++released;
  });
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(db.Catalog().TableNames().empty());
  EXPECT_EQ(NativeErrorOf([&] { db.Catalog().DropTable("Orders"); }),
            system_directory_error::kNoTableDrop);
  db.Catalog().CreateTable("Orders", SampleMetadata());
  const TABSTableListEntry second = db.System().TableList().Get("Orders");
  // The name comes back under a new table id, while the freed lock, metadata and header pages are
  // handed out again to the same roles.
  EXPECT_NE(second.table_id, first.table_id);
  EXPECT_EQ(second.lock_page_no, first.lock_page_no);
  EXPECT_EQ(second.metadata_page_no, first.metadata_page_no);
  EXPECT_EQ(second.header_page_no, first.header_page_no);
}

TEST(TableCatalogTest, DropThatFailsAfterOpeningStillRemovesTheEntry) {
  TempDirectory dir;
  Database db(dir.File("f.abs"));
  db.Catalog().CreateTable("Orders", SampleMetadata());
  // The callback's error propagates, yet the entry is already gone and stays gone after reopen.
  EXPECT_EQ(NativeErrorOf([&] {
              db.Catalog().DropTable(
                  "Orders", [](TABSDiskOpenTable&) { RaiseEngineError(12345, "release failed"); });
            }),
            12345);
  db.Reopen();
  EXPECT_TRUE(db.Catalog().TableNames().empty());
}

TEST(TableCatalogTest, RenamedTableOpensUnderItsNewNameOnly) {
  TempDirectory dir;
  Database db(dir.File("n.abs"));
  db.Catalog().CreateTable("Orders", SampleMetadata());
  db.Catalog().CreateTable("Items", SampleMetadata());
  EXPECT_EQ(NativeErrorOf([&] { db.Catalog().RenameTable("Absent", "X"); }),
            system_directory_error::kNoTableRename);
  // Rename refuses a target that differs from an existing name only in case.
  EXPECT_EQ(NativeErrorOf([&] { db.Catalog().RenameTable("Orders", "ITEMS"); }),
            system_directory_error::kTableExists);
  db.Catalog().RenameTable("orders", "Sales");
  db.Reopen();
  // The renamed table keeps its place ahead of Items.
  EXPECT_EQ(db.Catalog().TableNames(), (std::vector<std::string>{"Sales", "Items"}));
  EXPECT_EQ(db.Catalog().OpenTable("sales")->metadata.record_root_page_no, 17);
  EXPECT_EQ(NativeErrorOf([&] { db.Catalog().OpenTable("Orders"); }),
            system_directory_error::kNoTable);
}

TEST(TableCatalogTest, EmptyingResetsTheHeaderUnderTheSession) {
  TempDirectory dir;
  // The file is encrypted here, so Reopen must pass the password to read the header back.
  Database db(dir.File("e.abs"), "pw");
  db.Catalog().CreateTable("Orders", SampleMetadata());
  {
    auto table = db.Catalog().OpenTable("Orders");
    // Header values that differ from a new table's, so the reset below can be seen.
    table->header = {{250, 0, 0}, 9, 42};
    table->files.WriteHeader(kSession, table->header);
    db.Pages().CommitSessionPages(kSession);
  }
  EXPECT_EQ(db.Catalog().OpenTable("Orders")->header.record_count, 42);
  db.Catalog().EmptyTable(kSession, "Orders");
  db.Reopen();
  const auto table = db.Catalog().OpenTable("Orders");
  // Emptying sets the counters back to the fields' initial values rather than to zero: the ID
  // counter is 100 again.
  EXPECT_EQ(table->header.autoinc_counters, (std::vector<int64_t>{100, 0, 0}));
  EXPECT_EQ(table->header.change_counter, 0);
  EXPECT_EQ(table->header.record_count, 0);
}

TEST(TableCatalogTest, TablesLockedByAnotherProcessRefuseChanges) {
  TempDirectory dir;
  const std::string path = dir.File("l.abs");
  { Database created(path); }
  // Opened multi-user, so that the child process may open the same file at the same time.
  Database db(path, {.multi_user = true});
  db.Pages().File().SetLockRetry(2, 1);
  // One pipe tells the parent that the child holds the byte and the other tells the child when to
  // let go; without them the parent could call before the lock is taken or after it is gone.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int release_fds[2];
  ASSERT_EQ(pipe(release_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto other = OpenDatabase(path, "", nullptr, {.multi_user = true});
    const int64_t byte = other->File().LockAreaPosition() + 3;
    // The child locks byte 3 of the lock area and reports whether it got it.
    const char ok = other->File().File().LockByte(byte) ? 'y' : 'n';
    (void)!write(pipe_fds[1], &ok, 1);
    char done = 0;
    (void)!read(release_fds[0], &done, 1);
    // _exit ends the child without running destructors or exit handlers inherited from the parent
    // test process.
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(pipe_fds[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  // While the child holds the byte, both creating and opening tables raise kTablesLocked.
  EXPECT_EQ(NativeErrorOf([&] { db.Catalog().CreateTable("Orders", SampleMetadata()); }),
            table_catalog_error::kTablesLocked);
  EXPECT_EQ(NativeErrorOf([&] { db.Catalog().OpenTable("Orders"); }),
            table_catalog_error::kTablesLocked);
  (void)!write(release_fds[1], "x", 1);
  int status = 0;
  // Waits for the child to end before the same create is tried again.
  waitpid(child, &status, 0);
  db.Catalog().CreateTable("Orders", SampleMetadata());
  EXPECT_EQ(db.Catalog().TableNames(), std::vector<std::string>{"Orders"});
  for (int fd : {pipe_fds[0], pipe_fds[1], release_fds[0], release_fds[1]}) close(fd);
}

TEST(TableCatalogTest, AnotherProcessesNewTableIsSeenAfterReload) {
  TempDirectory dir;
  const std::string path = dir.File("p.abs");
  { Database created(path); }
  Database db(path, {.multi_user = true});
  ASSERT_EQ(RunInChild([&] {
              auto pages = OpenDatabase(path, "", nullptr, {.multi_user = true});
              auto system = TABSDiskSystemFiles::Open(*pages);
              TABSDiskTableCatalog catalog(*pages, *system);
              catalog.CreateTable("FromChild", SampleMetadata());
              return 0;
            }),
            0);
  // The parent's catalog was built before the child's table existed, yet it lists that table
  // without a reopen.
  EXPECT_EQ(db.Catalog().TableNames(), std::vector<std::string>{"FromChild"});
  EXPECT_EQ(db.Catalog().OpenTable("fromchild")->header.autoinc_counters[0], 100);
}

// ---- damage ----

struct DamageCase {
  const char* label;
  // Patches the file given the table's entry.
  std::function<void(const std::string& path, const TABSTableListEntry& entry)> damage;
  int32_t error;
};

class TableDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(TableDamageTest, OpeningRaisesItsCode) {
  TempDirectory dir;
  const std::string path = dir.File("x.abs");
  TABSTableListEntry entry;
  {
    Database db(path);
    db.Catalog().CreateTable("Orders", SampleMetadata());
    entry = db.System().TableList().Get("Orders");
  }
  GetParam().damage(path, entry);
  // The damaged file is opened without a password and with default options.
  Database db(path, TABSDiskOpenOptions{});
  EXPECT_EQ(NativeErrorOf([&] { db.Catalog().OpenTable("Orders"); }), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, TableDamageTest,
    ::testing::Values(DamageCase{"CompressedMetadataBytes",
                                 [](const auto& path, const auto& entry) {
                                   // Offset 54 lies four bytes into the compressed metadata, which
                                   // starts at data + 10 = page + 50.
                                   PatchInt(path, PageStart(entry.metadata_page_no) + 54,
                                            0x77777777);
                                 },
                                 internal_file_error::kDecompression},
                      DamageCase{"MetadataPlainSizeTooSmall",
                                 [](const auto& path, const auto& entry) {
                                   // A plain size of 20 is less than the definitions unpack to.
                                   PatchInt(path, PageStart(entry.metadata_page_no) + 45, 20);
                                 },
                                 internal_file_error::kDecompression},
                      DamageCase{"HeaderLongerThanItsFieldsAllow",
                                 [](const auto& path, const auto& entry) {
                                   // Both sizes say 4000, far more than the 36 bytes that three
                                   // counters and two counts take.
                                   PatchInt(path, PageStart(entry.header_page_no) + 41, 4000);
                                   PatchInt(path, PageStart(entry.header_page_no) + 45, 4000);
                                 },
                                 table_files_error::kBadHeader},
                      DamageCase{"HeaderCounterCountTooLarge",
                                 [](const auto& path, const auto& entry) {
                                   // The counter count at page + 50 no longer matches a
                                   // three-field table; both a count that is too large and a
                                   // negative one raise kBadHeader.
                                   PatchInt(path, PageStart(entry.header_page_no) + 50, 1000000);
                                 },
                                 table_files_error::kBadHeader},
                      DamageCase{"HeaderCounterCountNegative",
                                 [](const auto& path, const auto& entry) {
                                   PatchInt(path, PageStart(entry.header_page_no) + 50, -1);
                                 },
                                 table_files_error::kBadHeader},
                      DamageCase{"LockFileOfWrongType",
                                 [](const auto& path, const auto& entry) {
                                   // A lock page whose type field reads 9 is not accepted as the
                                   // lock file.
                                   PatchInt(path, PageStart(entry.lock_page_no) + 8, 9);
                                 },
                                 internal_file_error::kWrongPageType},
                      DamageCase{"MetadataPageIsTheHeaderPage",
                                 [](const auto& path, const auto& entry) {
                                   const std::string raw = ReadWholeFile(path);
                                   // Page 2's directory data holds the table list page at +16, and
                                   // the first entry's metadata page number sits at +50 + 260 in
                                   // that page.
                                   const int32_t list = RawInt(raw, PageStart(2) + 40 + 16);
                                   // Pointing the metadata page at the header page makes OpenTable
                                   // read a page of the wrong type.
                                   PatchInt(path, PageStart(list) + 50 + 260, entry.header_page_no);
                                 },
                                 page_error::kInvalidPageType}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tabshift::testing

namespace tabshift::testing {
namespace {

// The page manager checks, in builds with assertions, that each call comes under the lock its
// callers share; every step of the catalog runs within the caller's hold of it.
TEST(TableCatalogTest, WorksUnderTheCallersLock) {
  TempDirectory dir;
  const std::string path = dir.File("k.abs");
  // Declared before pages, so it outlives the page manager that points at it.
  platform::CriticalSection lock;
  auto pages = TABSDiskPageManager::Create(path, {});
  // From here on each page manager call is checked against this lock, so the hold must come before
  // any further step.
  pages->SetCallerLock(&lock);
  // Declared after pages and before the system files, so it is still held while the catalog and
  // the system files are destroyed, and is released before the page manager is.
  std::lock_guard hold(lock);
  auto system = TABSDiskSystemFiles::Create(*pages);
  TABSDiskTableCatalog catalog(*pages, *system);
  catalog.CreateTable("Orders", SampleMetadata());
  catalog.RenameTable("Orders", "Sales");
  catalog.EmptyTable(kSession, "Sales");
  EXPECT_EQ(catalog.OpenTable("Sales")->header.record_count, 0);
  catalog.DropTable("Sales");
  EXPECT_TRUE(catalog.TableNames().empty());
}

}  // namespace
}  // namespace tabshift::testing
