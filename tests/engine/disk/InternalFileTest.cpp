// Internal files on real database files: the byte layout of their chains, round trips through
// close and reopen, rollback, byte locks seen from another process, and damaged chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DiskTestSupport.h"
#include "engine/core/ABSCompression.h"
#include "engine/disk/ABSInternalFile.h"
#include "support/ChildProcess.h"

namespace tabshift::testing {
namespace {

// Builds page-manager databases in temporary files, writes transacted and direct internal files
// through them, then checks both the raw file bytes and what the file classes return after
// reopening. The local helpers read the file image on the assumption of 4096-byte pages with a
// 40-byte header whose next-page field sits at offset 10, followed by a 10-byte stream header at
// the start of the first page's data. Transacted writes reach the file only through
// CommitSessionPages, and DiscardSessionPages drops them. Damage cases patch one int32 into the
// closed file with PatchInt and expect a given native error when the content is read back.
constexpr int32_t kPageSize = 4096;
// Bytes a page gives a chain after its 40-byte header; the first page also carries the 10-byte
// stream header, so it holds 4046 content bytes and every later page holds 4056.
constexpr int32_t kDataSize = kPageSize - 40;

// Deterministic bytes whose sequence depends on the seed, so contents written in one test differ
// and the same call rebuilds an expected content later.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>((seed * 2654435761u + i * 131) >> 7);
  return bytes;
}

// Reads a host-order int32 at an absolute offset of the file image without a bounds check, so the
// position must lie inside the file.
int32_t RawInt(const std::string& file, int64_t position) {
  int32_t value = 0;
  std::memcpy(&value, file.data() + position, sizeof value);
  return value;
}

// Page 0 starts at kFirstPageOffset and each later page kPageSize further on.
int64_t PageStart(int32_t page_no) {
  return kFirstPageOffset + int64_t{page_no} * kPageSize;
}

// The page numbers of a chain, read straight from the file.
std::vector<int32_t> RawChain(const std::string& file, int32_t first) {
  // Follows the next-page field at offset 10 of each page until -1; the cap of 100 stops a looping
  // chain from running forever, so a loop yields 100 entries.
  std::vector<int32_t> chain;
  for (int32_t page = first; page != -1 && chain.size() < 100;
       page = RawInt(file, PageStart(page) + 10)) {
    chain.push_back(page);
  }
  return chain;
}

// Rewrites the whole file with one int32 replaced; the tests call it only after the page manager
// that wrote the file is gone, so no cached page can overwrite the patch.
void PatchInt(const std::string& path, int64_t position, int32_t value) {
  std::string bytes = ReadWholeFile(path);
  std::memcpy(bytes.data() + position, &value, sizeof value);
  WriteWholeFile(path, bytes);
}

// Writes `content` into a new transacted file, commits and returns its first page.
int32_t WriteCommitted(TABSDiskPageManager& pages, const std::vector<uint8_t>& content,
                       uint8_t compression = 0) {
  // The file object lives only for this call; the chain persists by its first page number, which
  // callers pass to Open later.
  TABSInternalDBTransactedAccessFile file(pages, page_type::kTableMetaData);
  const int32_t first = file.Create(kSession);
  file.Write(kSession, content.data(), compression, 1, static_cast<int32_t>(content.size()));
  // Without this commit the chain would stay a pending session change, like the write that is
  // discarded in the rollback test.
  pages.CommitSessionPages(kSession);
  return first;
}

// Opens the chain by its first page and reads the whole plain content; errors in damaged chains
// surface from here.
std::vector<uint8_t> ReadBack(TABSDiskPageManager& pages, int32_t first) {
  TABSInternalDBTransactedAccessFile file(pages, page_type::kTableMetaData);
  file.Open(first);
  return file.ReadAll(kSession);
}

// label names the instance, size is the content length and pages is the chain length the layout
// must give.
struct SizeCase {
  const char* label;
  int32_t size;
  int32_t pages;
};

class TransactedSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TransactedSizeTest, ChainHoldsTheStreamAfterItsHeaderAndSurvivesReopen) {
  TempDirectory dir;
  const std::string path = dir.File("t.abs");
  const std::vector<uint8_t> content = Pattern(static_cast<size_t>(GetParam().size), 7);
  int32_t first = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    first = WriteCommitted(*pages, content);
  }
  const std::string raw = ReadWholeFile(path);
  const std::vector<int32_t> chain = RawChain(raw, first);
  // Chain length is ceil((size + 10) / 4056), and at least one page even for empty content: 4047
  // bytes need 4057 and so two pages, and 5 * 4056 bytes need 20290 and so six.
  ASSERT_EQ(static_cast<int32_t>(chain.size()), GetParam().pages);
  const int64_t data = PageStart(first) + 40;
  // The first data byte holds the stream header's own length 10; stored and plain size follow,
  // equal because nothing is compressed, and then the compression byte 0.
  EXPECT_EQ(static_cast<uint8_t>(raw[data]), 10);
  EXPECT_EQ(RawInt(raw, data + 1), GetParam().size);
  EXPECT_EQ(RawInt(raw, data + 5), GetParam().size);
  EXPECT_EQ(raw[data + 9], 0);
  // The stream continues from the first data byte of the second page.
  if (chain.size() > 1) {
    // content[4046] is the first byte that did not fit on page one.
    EXPECT_EQ(static_cast<uint8_t>(raw[PageStart(chain[1]) + 40]), content[kDataSize - 10]);
  }
  // Reopened so the checks below see only what reached the file.
  auto pages = OpenDatabase(path);
  TABSInternalDBTransactedAccessFile file(*pages, page_type::kTableMetaData);
  file.Open(first);
  // The first GetSize loads the header from the chain; the second must be answered from what the
  // first kept.
  EXPECT_TRUE(file.GetSize(kSession).read_from_file);
  EXPECT_FALSE(file.GetSize(kSession).read_from_file);
  EXPECT_EQ(file.ReadAll(kSession), content);
}

// Cases cluster at the page boundary: 4046 fills page one exactly, 4047 spills one byte, and 3 *
// 4056 - 10 = 12158 fills three pages exactly.
INSTANTIATE_TEST_SUITE_P(Sizes, TransactedSizeTest,
                         ::testing::Values(SizeCase{"Empty", 0, 1}, SizeCase{"OneByte", 1, 1},
                                           SizeCase{"FillsFirstPage", kDataSize - 10, 1},
                                           SizeCase{"Stored3000", 3000, 1},
                                           SizeCase{"Stored4050", 4050, 2},
                                           SizeCase{"OneByteOver", kDataSize - 9, 2},
                                           SizeCase{"ThreePagesExactly", 3 * kDataSize - 10, 3},
                                           SizeCase{"Large", 5 * kDataSize, 6}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(InternalFileTest, CompressedContentTakesPagesByItsStoredSize) {
  TempDirectory dir;
  const std::string path = dir.File("c.abs");
  // Text that compresses well.
  std::string text;
  // Short repeating tokens until at least 60000 bytes, so the stored size ends up far below the
  // plain size.
  for (int i = 0; text.size() < 60000; ++i) text += "field" + std::to_string(i % 97) + ";";
  const std::vector<uint8_t> content(text.begin(), text.end());
  auto pages = TABSDiskPageManager::Create(path, {});
  const int32_t first = WriteCommitted(*pages, content, compression_algorithm::kZlib);
  TABSInternalDBTransactedAccessFile file(*pages, page_type::kTableMetaData);
  file.Open(first);
  const auto size = file.GetSize(kSession);
  EXPECT_EQ(size.compression, compression_algorithm::kZlib);
  EXPECT_EQ(size.plain_size, static_cast<int32_t>(content.size()));
  TABSMemoryBlock packed;
  size_t packed_size = 0;
  // Compresses the same bytes outside the file; the stored size must equal this result, so the
  // file keeps exactly the compressor's output.
  ASSERT_TRUE(CompressBuffer(1, 1, content.data(), content.size(), packed, packed_size));
  EXPECT_EQ(size.stored_size, static_cast<int32_t>(packed_size));
  pages->Close();
  pages = OpenDatabase(path);
  EXPECT_EQ(ReadBack(*pages, first), content);
  // The chain length on disk follows the stored size, not the plain one.
  EXPECT_EQ(RawChain(ReadWholeFile(path), first).size(),
            static_cast<size_t>(internal_file::PagesFor(size.stored_size, kDataSize)));
}

TEST(InternalFileTest, StoredSizesAtThePageBoundaryTakeOneOrTwoPages) {
  // PagesFor counts the 10-byte stream header: 3000 + 10 and 4046 + 10 fit in 4056 bytes, while
  // 4050 + 10 does not.
  EXPECT_EQ(internal_file::PagesFor(3000, kDataSize), 1);
  EXPECT_EQ(internal_file::PagesFor(4046, kDataSize), 1);
  EXPECT_EQ(internal_file::PagesFor(4050, kDataSize), 2);
}

TEST(InternalFileTest, ShrinkingCutsTheChainAndFreesTheCutPages) {
  TempDirectory dir;
  const std::string path = dir.File("s.abs");
  auto pages = TABSDiskPageManager::Create(path, {});
  const std::vector<uint8_t> big = Pattern(3 * kDataSize, 1);
  const std::vector<uint8_t> small = Pattern(100, 2);
  const int32_t first = WriteCommitted(*pages, big);
  pages->Close();
  const std::vector<int32_t> chain = RawChain(ReadWholeFile(path), first);
  // 3 * 4056 bytes plus the 10-byte header need four pages.
  ASSERT_EQ(chain.size(), 4u);
  pages = OpenDatabase(path);
  TABSInternalDBTransactedAccessFile file(*pages, page_type::kTableMetaData);
  file.Open(first);
  // Rewrites the same chain with 100 bytes, which fit on its first page.
  file.Write(kSession, small.data(), 0, 0, static_cast<int32_t>(small.size()));
  pages->CommitSessionPages(kSession);
  EXPECT_EQ(ReadBack(*pages, first), small);
  // The three cut pages are handed out to the next chain that needs pages.
  const int32_t other = WriteCommitted(*pages, Pattern(2 * kDataSize, 3));
  pages->Close();
  const std::string raw = ReadWholeFile(path);
  EXPECT_EQ(RawChain(raw, first), std::vector<int32_t>{first});
  std::vector<int32_t> reused = RawChain(raw, other);
  // Sorted because only the set of reused pages is checked, not the order they were handed out in.
  std::sort(reused.begin(), reused.end());
  EXPECT_EQ(reused, std::vector<int32_t>(chain.begin() + 1, chain.end()));
  pages = OpenDatabase(path);
  file.Close();
  TABSInternalDBTransactedAccessFile again(*pages, page_type::kTableMetaData);
  again.Open(first);
  // Growing the chain back must take pages without touching the chain of other.
  again.Write(kSession, big.data(), 0, 0, static_cast<int32_t>(big.size()));
  pages->CommitSessionPages(kSession);
  EXPECT_EQ(ReadBack(*pages, first), big);
  EXPECT_EQ(ReadBack(*pages, other), Pattern(2 * kDataSize, 3));
}

TEST(InternalFileTest, ShrinkingWithinOneSessionFreesThePagesItAdded) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("w.abs"), {});
  TABSInternalDBTransactedAccessFile file(*pages, page_type::kTableMetaData);
  const int32_t first = file.Create(kSession);
  const std::vector<uint8_t> big = Pattern(3 * kDataSize, 1);
  file.Write(kSession, big.data(), 0, 0, static_cast<int32_t>(big.size()));
  // Shrinks to 10 bytes before any commit, so the three pages the first write added were never
  // committed.
  file.Write(kSession, big.data(), 0, 0, 10);
  pages->CommitSessionPages(kSession);
  const int32_t other = WriteCommitted(*pages, Pattern(10, 2));
  // Passes only if page first + 1, which the big write took, is free again after the commit.
  EXPECT_EQ(other, first + 1);
}

TEST(InternalFileTest, RolledBackWriteLeavesTheCommittedContent) {
  TempDirectory dir;
  const std::string path = dir.File("r.abs");
  // With a password, so rollback is checked on an encrypted database too.
  auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
  const std::vector<uint8_t> committed = Pattern(200, 3);
  const int32_t first = WriteCommitted(*pages, committed);
  const int32_t page_count = pages->GetPageCount();
  TABSInternalDBTransactedAccessFile file(*pages, page_type::kTableMetaData);
  file.Open(first);
  const std::vector<uint8_t> changed = Pattern(2 * kDataSize, 4);
  file.Write(kSession, changed.data(), 0, 0, static_cast<int32_t>(changed.size()));
  // Before the discard the session reads its own uncommitted pages.
  EXPECT_EQ(file.ReadAll(kSession), changed);
  pages->DiscardSessionPages(kSession);
  // The same file object, not reopened, must give the committed bytes once the session's pages are
  // discarded.
  EXPECT_EQ(file.ReadAll(kSession), committed);
  pages->Close();
  pages = OpenDatabase(path, "pw");
  EXPECT_EQ(ReadBack(*pages, first), committed);
  // The pages added for the discarded write did not grow the file.
  EXPECT_EQ(pages->GetPageCount(), page_count);
}

TEST(InternalFileTest, DeleteFreesTheChainAtCommit) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("d.abs"), {});
  const int32_t first = WriteCommitted(*pages, Pattern(3 * kDataSize, 5));
  TABSInternalDBTransactedAccessFile file(*pages, page_type::kTableMetaData);
  file.Open(first);
  file.Delete(kSession);
  // Delete leaves the object closed; the pages are only freed at the commit.
  EXPECT_FALSE(file.IsOpen());
  pages->CommitSessionPages(kSession);
  // The freed pages are handed out again.
  TABSInternalDBTransactedAccessFile next(*pages, page_type::kTableMetaData);
  // The next new chain starts at the old first page, so the freed pages were handed out again.
  EXPECT_EQ(next.Create(kSession), first);
  // Drops the probe chain so no pending page is left behind.
  pages->DiscardSessionPages(kSession);
}

struct ClosedCase {
  const char* label;
  // Runs one operation on a file that was never opened; label must appear in the error text.
  std::function<void(TABSInternalDBTransactedAccessFile&)> call;
};

class ClosedTransactedTest : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedTransactedTest, FailsNamingTheOperation) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("c.abs"), {});
  TABSInternalDBTransactedAccessFile file(*pages, page_type::kTableMetaData);
  try {
    GetParam().call(file);
    // Reached only if the call returned normally.
    FAIL() << "no error";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), internal_file_error::kTransactedClosed);
    EXPECT_NE(std::string(error.what()).find(GetParam().label), std::string::npos) << error.what();
  }
}

// SetSize and Write get dummy arguments, so the closed check has to fail before those arguments
// are used.
INSTANTIATE_TEST_SUITE_P(
    Operations, ClosedTransactedTest,
    ::testing::Values(ClosedCase{"GetSize", [](auto& file) { file.GetSize(kSession); }},
                      ClosedCase{"SetSize", [](auto& file) { file.SetSize(kSession, 1, 0, 1); }},
                      ClosedCase{"ReadFile", [](auto& file) { file.ReadAll(kSession); }},
                      ClosedCase{"WriteFile",
                                 [](auto& file) { file.Write(kSession, nullptr, 0, 0, 0); }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(InternalFileTest, CreatingAnOpenFileAndReadingPastThePlainSizeFail) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("e.abs"), {});
  TABSInternalDBTransactedAccessFile file(*pages, page_type::kTableMetaData);
  file.Create(kSession);
  EXPECT_EQ(NativeErrorOf([&] { file.Create(kSession); }), internal_file_error::kTransactedExists);
  uint8_t byte = 0;
  // The new file is empty, so even one byte is past its plain size.
  EXPECT_EQ(NativeErrorOf([&] { file.Read(kSession, &byte, 1); }),
            internal_file_error::kReadBeyondSize);
  // Drops the uncommitted chain that Create made.
  pages->DiscardSessionPages(kSession);
}

// ---- damage ----

struct DamageCase {
  const char* label;
  // Offset from the start of the first page, and the int32 written there.
  int64_t offset;
  int32_t value;
  // Native error code ReadBack must raise after the patch.
  int32_t error;
};

class TransactedDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(TransactedDamageTest, ReadingRaisesItsErrorCode) {
  TempDirectory dir;
  const std::string path = dir.File("x.abs");
  int32_t first = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    // A four-page chain, so cutting or redirecting its first link leaves pages it needs out of
    // reach.
    first = WriteCommitted(*pages, Pattern(3 * kDataSize, 9));
    // Adds a page of another type, so a next link can point at a page that is not of the chain's
    // kind.
    TABSPage* other = pages->AddPage(kSession, page_type::kTableRecord);
    pages->ReleasePage(other);
    pages->CommitSessionPages(kSession);
  }
  // Patched after the page manager was destroyed at the end of the block above.
  PatchInt(path, PageStart(first) + GetParam().offset, GetParam().value);
  auto pages = OpenDatabase(path);
  EXPECT_EQ(NativeErrorOf([&] { ReadBack(*pages, first); }), GetParam().error);
}

// Offset 10 hits the first page's next-page field; 40, 41, 45 and 46 hit the stream header's
// length byte, stored size and plain size. Each patch writes a full int32, so neighbouring header
// bytes change too: on a little-endian host, 0x09000000 at 46 zeroes three plain-size bytes and
// puts 9 into the compression byte at 49.
INSTANTIATE_TEST_SUITE_P(
    Damage, TransactedDamageTest,
    ::testing::Values(
        DamageCase{"ChainCutShort", 10, -1, internal_file_error::kMissingPage},
        DamageCase{"NextPageBeyondFile", 10, 1000000, internal_file_error::kMissingPage},
        DamageCase{"NextPageLoopsToItself", 10, 2, internal_file_error::kMissingPage},
        DamageCase{"NextPageOfOtherType", 10, 6, page_error::kInvalidPageType},
        DamageCase{"HeaderLengthByte", 40, 0x7f, internal_file_error::kDecompression},
        DamageCase{"NegativeStoredSize", 41, -5, internal_file_error::kDecompression},
        DamageCase{"HugeStoredSize", 41, 0x7fffffff, internal_file_error::kDecompression},
        DamageCase{"HugePlainSize", 45, 0x7fffffff, internal_file_error::kDecompression},
        DamageCase{"UnknownCompression", 46, 0x09000000, internal_file_error::kDecompression}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(InternalFileTest, DamagedCompressedBytesRaiseTheDecompressionError) {
  TempDirectory dir;
  const std::string path = dir.File("z.abs");
  int32_t first = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    // 20000 equal bytes compress to a short stream.
    std::string text(20000, 'a');
    first = WriteCommitted(*pages, std::vector<uint8_t>(text.begin(), text.end()),
                           compression_algorithm::kZlib);
  }
  // Overwrites four bytes starting two bytes into the compressed stream, past the 10-byte header,
  // so only the compressed data is damaged.
  PatchInt(path, PageStart(first) + 40 + 10 + 2, 0x5a5a5a5a);
  auto pages = OpenDatabase(path);
  EXPECT_EQ(NativeErrorOf([&] { ReadBack(*pages, first); }), internal_file_error::kDecompression);
}

TEST(InternalFileTest, ResetInRepairModeMakesADamagedFileEmpty) {
  TempDirectory dir;
  const std::string path = dir.File("reset.abs");
  int32_t first = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    first = WriteCommitted(*pages, Pattern(100, 1));
  }
  PatchInt(path, PageStart(first) + 8, 0x0000ffff);  // page type
  PatchInt(path, PageStart(first) + 41, -9);         // stored size
  auto pages = OpenDatabase(path);
  TABSInternalDBTransactedAccessFile file(*pages, page_type::kTableMetaData);
  // Reset on a file that was never opened fails with its own code.
  EXPECT_EQ(NativeErrorOf([&] { file.Reset(kSession); }), internal_file_error::kResetClosed);
  // Open is expected to succeed here even though the page type and stored size were patched.
  file.Open(first);
  // Repair mode is on only around Reset, so the commit and the reopen run in normal mode.
  pages->SetRepairMode(true);
  file.Reset(kSession);
  pages->SetRepairMode(false);
  pages->CommitSessionPages(kSession);
  pages->Close();
  pages = OpenDatabase(path);
  // The reset chain reads back as empty content.
  EXPECT_TRUE(ReadBack(*pages, first).empty());
}

// ---- direct ----

int32_t CreateDirect(TABSDiskPageManager& pages, int32_t size) {
  // Direct files are created with a fixed size under kDatabaseSessionId, and that session is
  // committed at once.
  TABSInternalDBDirectAccessFile file(pages, page_type::kTableLocks);
  const int32_t first = file.Create(kDatabaseSessionId, size);
  pages.CommitSessionPages(kDatabaseSessionId);
  return first;
}

TEST(DirectFileTest, BytesLieWhereTheTransactedLayoutPutsThemAndAreStoredPlain) {
  TempDirectory dir;
  const std::string path = dir.File("d.abs");
  // 6000 + 10 bytes need two pages.
  constexpr int32_t kSize = 6000;
  int32_t first = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {"secret", 0});
    first = CreateDirect(*pages, kSize);
    TABSInternalDBDirectAccessFile file(*pages, page_type::kTableLocks);
    file.Open(first);
    EXPECT_EQ(file.GetSize(), kSize);
    const std::vector<uint8_t> content = Pattern(kSize, 11);
    // Written at offset 0 with no commit; the bytes are expected on disk once the page manager
    // goes out of scope.
    file.Write(0, kSize, content.data());
  }
  const std::string raw = ReadWholeFile(path);
  const std::vector<int32_t> chain = RawChain(raw, first);
  ASSERT_EQ(chain.size(), 2u);
  const std::vector<uint8_t> content = Pattern(kSize, 11);
  // Same 10-byte header as a transacted file: the stored size is at 41 and the data starts at 50.
  EXPECT_EQ(RawInt(raw, PageStart(first) + 41), kSize);
  // The raw bytes equal the content even though the database has a password.
  EXPECT_EQ(static_cast<uint8_t>(raw[PageStart(first) + 50]), content[0]);
  EXPECT_EQ(static_cast<uint8_t>(raw[PageStart(chain[1]) + 40]), content[kDataSize - 10]);
  auto pages = OpenDatabase(path, "secret");
  TABSInternalDBDirectAccessFile file(*pages, page_type::kTableLocks);
  file.Open(first);
  std::vector<uint8_t> back(kSize);
  file.Read(0, kSize, back.data());
  EXPECT_EQ(back, content);
  uint8_t middle[100];
  // Reads content bytes 3996 to 4095, which cross the end of page one at 4046: 50 bytes come from
  // each page.
  file.Read(kDataSize - 60, 100, middle);
  EXPECT_EQ(0, std::memcmp(middle, content.data() + kDataSize - 60, 100));
}

TEST(DirectFileTest, OnePageFileKeepsItsSizeAndMayUseTheWholePage) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("o.abs"), {});
  const int32_t first = CreateDirect(*pages, 500);
  TABSInternalDBDirectAccessFile file(*pages, page_type::kActiveSessionList);
  // Opening with a page type other than the one the file was created with is refused.
  EXPECT_EQ(NativeErrorOf([&] { file.Open(first); }), internal_file_error::kWrongPageType);
  TABSInternalDBDirectAccessFile locks(*pages, page_type::kTableLocks);
  locks.Open(first);
  EXPECT_EQ(locks.GetSize(), 500);
  const uint8_t last = 0x42;
  // Offset 4045 is the last byte of page one; the write passes even though the size is 500, so the
  // bound here is the page, not the size.
  locks.Write(kDataSize - 11, 1, &last);
  // Offset 4046 would need a second page, which this file does not have.
  EXPECT_EQ(NativeErrorOf([&] { locks.Write(kDataSize - 10, 1, &last); }),
            internal_file_error::kWriteBeyondEnd);
  uint8_t byte = 0;
  EXPECT_EQ(NativeErrorOf([&] { locks.Read(kDataSize, 1, &byte); }),
            internal_file_error::kSeekBeyondEnd);
  // -1 and 4046 lie outside the single page, so locking them fails too.
  for (const int32_t outside : {-1, kDataSize - 10}) {
    EXPECT_EQ(NativeErrorOf([&] { locks.LockByte(outside); }), internal_file_error::kSeekBeyondEnd)
        << outside;
  }
}

TEST(DirectFileTest, LocksAreSeenByAnotherProcess) {
  TempDirectory dir;
  const std::string path = dir.File("l.abs");
  int32_t first = 0;
  {
    auto created = TABSDiskPageManager::Create(path, {});
    first = CreateDirect(*created, 6000);
  }
  // Opened in multi-user mode, since a second process opens the same file.
  auto pages = OpenDatabase(path, "", nullptr, {.multi_user = true});
  TABSInternalDBDirectAccessFile file(*pages, page_type::kTableLocks);
  file.Open(first);
  ASSERT_TRUE(file.LockFile());
  ASSERT_TRUE(file.LockByte(5000));
  // The child builds its own page manager on the same file; exit code 0 means every probe gave the
  // expected answer.
  const int seen = RunInChild([&] {
    auto other = OpenDatabase(path, "", nullptr, {.multi_user = true});
    TABSInternalDBDirectAccessFile view(*other, page_type::kTableLocks);
    view.Open(first);
    other->File().SetLockRetry(1, 0);
    // Byte 5000 is held and 4999 is not; the region 4000 to 5499 contains 5000 while 0 to 3999
    // does not; LockFile fails because the parent holds the file lock.
    const bool ok = view.IsByteLocked(5000) && !view.IsByteLocked(4999) &&
                    view.IsRegionLocked(4000, 1500) && !view.IsRegionLocked(0, 4000) &&
                    !view.LockFile();
    return ok ? 0 : 1;
  });
  EXPECT_EQ(seen, 0);
  EXPECT_TRUE(file.UnlockByte(5000));
  EXPECT_TRUE(file.UnlockFile());
}

TEST(DirectFileTest, ClosedFileAndDamagedChainFail) {
  TempDirectory dir;
  const std::string path = dir.File("x.abs");
  int32_t first = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    TABSInternalDBDirectAccessFile closed(*pages, page_type::kTableLocks);
    EXPECT_EQ(NativeErrorOf([&] { closed.LockFile(); }), internal_file_error::kDirectClosed);
    EXPECT_EQ(NativeErrorOf([&] { closed.GetSize(); }), internal_file_error::kDirectClosed);
    first = CreateDirect(*pages, 6000);
  }
  // Points the first page's next link at itself.
  PatchInt(path, PageStart(first) + 10, first);
  auto pages = OpenDatabase(path);
  TABSInternalDBDirectAccessFile file(*pages, page_type::kTableLocks);
  // Open walks the chain, so the loop is found there and the object stays closed.
  EXPECT_EQ(NativeErrorOf([&] { file.Open(first); }), internal_file_error::kMissingPage);
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
}  // namespace tabshift::testing
