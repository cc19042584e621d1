// The file as a whole: what a new file holds, how an existing one is found and opened, and
// what the open reports about it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/base/ABSDecUtil.h"
#include "engine/disk/ABSCipher.h"
#include "engine/disk/DiskTestSupport.h"
#include "support/FaultInjectingEnv.h"

namespace tabshift::testing {
namespace {

int16_t Int16At(const std::string& bytes, size_t offset) {
  int16_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A new file with no pages is exactly 380 bytes: the 76-byte header, then an area from offset 76
// to 355 that opens with the 16-bit value 280 (2 + 278 bytes), then one from 356 to 379 that opens
// with 20 and is followed by 22 zero bytes.
TEST(DiskFileLayoutTest, NewUnencryptedFileHoldsTheAreasAtTheirOffsets) {
  TempDirectory dir;
  const std::string path = dir.File("new.abs");
  TABSDiskPageManager::Create(path, {}).reset();
  const std::string bytes = ReadWholeFile(path);
  ASSERT_EQ(bytes.size(), 380u);
  EXPECT_EQ(bytes.substr(0, 16), "ZAD0IDURIZOREVOD");
  // RawHeader parses the header from the file on disk, so these checks see what Create wrote
  // rather than any in-memory copy.
  const TABSFileHeader header = RawHeader(path);
  EXPECT_EQ(header.HeaderSize, 76);
  EXPECT_DOUBLE_EQ(header.Version, 6.09);
  EXPECT_EQ(header.PageSize, 4096);
  EXPECT_EQ(header.ExtentPageCount, 8);
  EXPECT_EQ(header.TotalPageCount, 0);
  // LastUsedPageNo is -1 while no page is in use, matching TotalPageCount 0.
  EXPECT_EQ(header.LastUsedPageNo, -1);
  EXPECT_EQ(header.CommitCounter, 0);
  EXPECT_EQ(header.FileState, 2);
  EXPECT_EQ(header.Encrypted, 0);
  // Bytes 44 to 75, the rest of the header after its fields, are written as zeros.
  EXPECT_EQ(bytes.substr(44, 32), std::string(32, '\0'));
  EXPECT_EQ(Int16At(bytes, 76), 280);
  EXPECT_EQ(bytes.substr(78, 278), std::string(278, '\0'));
  // The object id counter that later tests read and lock at offset 376 lies inside this second
  // area.
  EXPECT_EQ(Int16At(bytes, 356), 20);
  EXPECT_EQ(bytes.substr(358, 22), std::string(22, '\0'));
}

// The Encrypted flag is 255, and byte 78 holds the cipher id passed to Create. The 256 check bytes
// at 80..335 are stored encrypted, and the CRC at 336 covers their plain form.
TEST(DiskFileLayoutTest, EncryptedFileStoresCheckBytesEncryptedBesideTheirCrc) {
  TempDirectory dir;
  const std::string path = dir.File("enc.abs");
  TABSDiskPageManager::Create(path, {"secret", 5}).reset();
  const std::string bytes = ReadWholeFile(path);
  EXPECT_EQ(RawHeader(path).Encrypted, 255);
  EXPECT_EQ(static_cast<uint8_t>(bytes[78]), 5);
  std::array<uint8_t, 256> check{};
  std::memcpy(check.data(), bytes.data() + 80, check.size());
  uint32_t stored_crc;
  std::memcpy(&stored_crc, bytes.data() + 336, sizeof stored_crc);
  // Before decryption the CRC must not match; this proves the stored bytes are not plain text.
  EXPECT_NE(Crc32(check.data(), check.size()), stored_crc);
  DecryptPage(5, check.data(), check.size(), "secret");
  EXPECT_EQ(Crc32(check.data(), check.size()), stored_crc);
}

TEST(DiskFileLayoutTest, WrongPasswordFailsBeforeAnyPageIsRead) {
  TempDirectory dir;
  const std::string path = dir.File("enc.abs");
  {
    auto pages = TABSDiskPageManager::Create(path, {"secret", 0});
    AddFilledPage(*pages, 1);
    pages->CommitSessionPages(kSession);
  }
  // Both a wrong and an empty password must be refused with 30445.
  for (const std::string password : {"wrong", ""}) {
    FaultInjectingEnv env;
    int64_t page_reads = 0;
    // The hook counts every Read call on any file, whatever its offset. A count of exactly four
    // proves that no page was read before the refusal.
    env.SetHook([&](FileCall call, int64_t) {
      if (call == FileCall::Read) ++page_reads;
    });
    EXPECT_EQ(NativeErrorOf([&] { OpenDatabase(path, password, nullptr, {}, env); }), 30445)
        << password;
    // The writability probe's first byte, the header's start, the header under its lock and
    // the encryption block.
    EXPECT_EQ(page_reads, 4) << password;
  }
  // The right password still opens the file, so the refusals above come from the password alone.
  EXPECT_EQ(NativeErrorOf([&] { OpenDatabase(path, "secret"); }), 0);
}

// The open scans for the signature, and every page position is taken relative to the header it
// finds. The decoy at offset 5000 carries header size 0x4d (77), not 76, so the scan has to pass
// over it.
TEST(DiskFileLayoutTest, DatabaseAfterOtherBytesOpensRelativeToItsHeader) {
  TempDirectory dir;
  const std::string path = dir.File("inner.abs");
  int32_t page_no = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
    page_no = AddFilledPage(*pages, 77);
    pages->CommitSessionPages(kSession);
  }
  std::string prefix(100000, 'x');
  // A near miss: the signature followed by a header size that is not 76.
  std::memcpy(prefix.data() + 5000, "ZAD0IDURIZOREVOD\x4d\x00", 18);
  const std::string outer = dir.File("outer.bin");
  WriteWholeFile(outer, prefix + ReadWholeFile(path));
  auto pages = OpenDatabase(outer, "pw");
  EXPECT_EQ(pages->File().BaseOffset(), 100000);
  EXPECT_EQ(ReadSeed(*pages, page_no), 77);
  RewritePage(*pages, page_no, 78);
  pages->CommitSessionPages(kSession);
  pages.reset();
  // Writes through the inner database never touch the 100000 bytes before its header.
  EXPECT_EQ(ReadWholeFile(outer).substr(0, 100000), prefix);
  // Each commit adds one to the counter. Create leaves 0, and the two commits here raise it to 2.
  EXPECT_EQ(RawHeader(outer, 100000).CommitCounter, 2);
  EXPECT_EQ(ReadSeed(*OpenDatabase(outer, "pw"), page_no), 78);
}

TEST(DiskFileLayoutTest, FileWithoutAHeaderFailsWithTheSignatureMessage) {
  TempDirectory dir;
  const std::string path = dir.File("junk.bin");
  // A signature followed by the wrong header size, with no real header anywhere in the file, is
  // reported as a missing signature (10470).
  WriteWholeFile(path, "ZAD0IDURIZOREVOD\x4d\x00" + std::string(30000, 'y'));
  try {
    OpenDatabase(path);
    FAIL() << "opened";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 10470);
    EXPECT_NE(std::string(error.what()).find("expected: 'ZAD0IDURIZOREVOD'"), std::string::npos);
  }
}

// label names the instantiated test; file_state and version are written into the header;
// needs_repair is what the open must report.
struct RepairCase {
  const char* label;
  uint8_t file_state;
  double version;
  bool needs_repair;
};

class NeedsRepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(NeedsRepairTest, FollowsFileStateAndVersion) {
  TempDirectory dir;
  const std::string path = dir.File("r.abs");
  TABSDiskPageManager::Create(path, {}).reset();
  TABSFileHeader header = RawHeader(path);
  header.FileState = GetParam().file_state;
  header.Version = GetParam().version;
  const auto raw = header.Serialize();
  std::string bytes = ReadWholeFile(path);
  // The edited header is written over the start of the file and the rest is left as Create made
  // it.
  std::memcpy(bytes.data(), raw.data(), raw.size());
  WriteWholeFile(path, bytes);
  TABSDiskOpenResult result;
  OpenDatabase(path, "", &result);
  EXPECT_EQ(result.needs_repair, GetParam().needs_repair);
}

// Only state 2 with version 6.09 counts as consistent. A state of 1 or 0, or the older version
// 2.5, each calls for repair.
INSTANTIATE_TEST_SUITE_P(States, NeedsRepairTest,
                         ::testing::Values(RepairCase{"Consistent", 2, 6.09, false},
                                           RepairCase{"Committing", 1, 6.09, true},
                                           RepairCase{"OldVersion", 2, 2.5, true},
                                           RepairCase{"UnknownState", 0, 6.09, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DiskFileLayoutTest, FileTheProcessMayNotWriteOpensReadOnlyAndSingleUser) {
  TempDirectory dir;
  const std::string path = dir.File("ro.abs");
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    AddFilledPage(*pages, 5);
    pages->CommitSessionPages(kSession);
  }
  // The probe opens the file for writing: refused, the database opens read-only.
  FaultInjectingEnv env;
  // The injected EACCES refuses the probe's open for writing. This makes the database read-only
  // but, unlike the file mode below, leaves multi_user as requested.
  env.AddFault({FileCall::Open, 1, 1, EACCES, false});
  TABSDiskOpenResult result;
  auto pages = OpenDatabase(path, "", &result, {.multi_user = true}, env);
  EXPECT_TRUE(result.read_only);
  EXPECT_TRUE(result.multi_user);
  EXPECT_EQ(pages->File().File().AccessMode(), TABSDatabaseFile::kAccessRead);
  // Object ids of a read-only file are not stored.
  const int32_t first = pages->NextObjectID();
  // Ids handed out by a read-only open are not stored, so this check asks only that the id fall in
  // 1..10000.
  EXPECT_GE(first, 1);
  EXPECT_LT(first, 10001);
  pages.reset();
  // Root ignores permission bits, so the chmod path would not be refused there and is skipped.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    auto attribute = OpenDatabase(path, "", &result, {.multi_user = true});
    EXPECT_TRUE(result.read_only);
    EXPECT_FALSE(result.multi_user);
    EXPECT_EQ(ReadSeed(*attribute, 2), 5);
  }
  int32_t stored;
  // The counter at 376 is still 0, since none of the read-only opens wrote an id.
  std::memcpy(&stored, ReadWholeFile(path).data() + 376, sizeof stored);
  EXPECT_EQ(stored, 0);
}

TEST(DiskFileLayoutTest, NextObjectIdCountsUpInTheFile) {
  TempDirectory dir;
  const std::string path = dir.File("ids.abs");
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    EXPECT_EQ(pages->NextObjectID(), 1);
    EXPECT_EQ(pages->NextObjectID(), 2);
  }
  auto pages = OpenDatabase(path, "", nullptr, {.multi_user = true});
  EXPECT_EQ(pages->NextObjectID(), 3);
  // The counter has a lock of its own on its first byte.
  pages->File().SetLockRetry(2, 0);
  TABSDatabaseFile holder;
  holder.SetFileName(path);
  holder.SetShareMode(TABSDatabaseFile::kShareReadWrite);
  holder.Open();
  ASSERT_TRUE(holder.LockByte(376));
  // While another handle holds byte 376, NextObjectID fails with 30401.
  EXPECT_EQ(NativeErrorOf([&] { pages->NextObjectID(); }), 30401);
  holder.UnlockByte(376);
  // Once unlocked the count resumes at 4, so the failed call used up no id.
  EXPECT_EQ(pages->NextObjectID(), 4);
}

TEST(DiskFileLayoutTest, WriteCounterWrapsToZero) {
  // A counter near the int32 limit, such as 2147483644, wraps to 0 rather than counting on. The
  // freed marker also restarts at 0.
  EXPECT_EQ(page_layout::NextWriteCounter(2147483644), 0);
  EXPECT_EQ(page_layout::NextWriteCounter(7), 8);
  EXPECT_EQ(page_layout::NextWriteCounter(page_layout::kFreedWriteCounter), 0);
}

TEST(DiskFileLayoutTest, PageTypeNamesAndUnknownCode) {
  EXPECT_EQ(page_type::Name(3), "PFS Page");
  EXPECT_EQ(page_type::Name(12), "TableIndex Page");
  // A code with no name, such as 13, raises 30382 rather than returning an empty name.
  EXPECT_EQ(NativeErrorOf([] { page_type::Name(13); }), 30382);
}

}  // namespace
}  // namespace tabshift::testing
