// BLOB pages of a disk table on real pages of a database file: the BLOB header, entries of
// small BLOB pages, large BLOBs over whole pages, and damaged BLOBs that must end in an engine
// error with its code.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/disk/ABSLargeBlob.h"
#include "engine/disk/DiskTestSupport.h"

namespace tabshift::testing {
namespace {

// Checks how BLOBs of a disk table are kept on pages of a database file: the 22-byte BLOB header
// and 6-byte reference, the room rule and entry layout of a small BLOB page, large BLOBs spread
// over pages with a page list, and damaged pages that must end in a given engine error code. The
// BlobPageTest fixture owns a page manager over a file in a temporary directory. Its helpers add
// BLOB pages, view a page as a TABSSmallBlobPage, and rewrite raw page bytes. Each raw change is
// committed and the file reopened, so the read that follows goes through the file. Parameter
// tables drive the room, size and damage cases, and the damage functions reach the fixture only
// through its public ChangePage.
constexpr int32_t kTableId = 9;
constexpr int32_t kDataSize = 4096 - 40;

// Deterministic bytes that differ by seed: for seed 1, byte 0 is 31 >> 2 = 7 and byte 1 is 44 >> 2
// = 11, and larger values wrap in the cast to uint8_t.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((seed * 31 + i * 13) >> 2);
  return bytes;
}

// A header as a stored BLOB of `size` uncompressed bytes carries it; blob_id is left to AddEntry,
// which writes the id it hands out into the stored header.
TABSBlobHeader HeaderFor(size_t size) {
  TABSBlobHeader header;
  header.word1 = 3;
  header.stored_length = static_cast<int64_t>(size);
  header.word2 = static_cast<int32_t>(size);
  return header;
}

// Each test gets a fresh database file in its own temporary directory.
class BlobPageTest : public ::testing::Test {
 protected:
  void SetUp() override { pages_ = TABSDiskPageManager::Create(Path(), {}); }
  std::string Path() const { return dir_.File("blob.abs"); }

  // Commits the session's pages and destroys the manager before opening the file again, so later
  // reads come from what was written.
  void Reopen() {
    pages_->CommitSessionPages(kSession);
    pages_.reset();
    pages_ = OpenDatabase(Path());
  }

  // The page is released at once and only its number kept; it stays uncommitted until the next
  // Reopen.
  int32_t NewBlobPage() {
    TABSPage* page = pages_->AddPage(kSession, page_type::kTableBlob);
    const int32_t page_no = page->PageNo();
    pages_->ReleasePage(page);
    return page_no;
  }

  // Runs `body` on the page fetched with any type, then writes it back.
 public:
  // Public so that free functions and the damage lambdas, which only hold a BlobPageTest&, can
  // reach the protected Change.
  void ChangePage(int32_t page_no, const std::function<void(TABSPage&)>& body) {
    Change(page_no, body);
  }

 protected:
  // Fetching with any page type lets a damage run even on a page whose type it has changed; the
  // Reopen afterwards puts the damaged bytes in the file.
  void Change(int32_t page_no, const std::function<void(TABSPage&)>& body) {
    TABSPage* page = pages_->GetPage(kSession, page_no, true, page_header::kAnyPageType);
    body(*page);
    page->SetDirty(true);
    pages_->ReleasePage(page);
    Reopen();
  }

  // The page is released on both paths, so a constructor or body that throws, as in the damage
  // tests, does not leave it held.
  void WithBlobPage(int32_t page_no, const std::function<void(TABSSmallBlobPage&)>& body) {
    TABSPage* page = pages_->GetPage(kSession, page_no, true, page_type::kTableBlob);
    try {
      TABSSmallBlobPage blobs(*page);
      body(blobs);
    } catch (...) {
      pages_->ReleasePage(page);
      throw;
    }
    pages_->ReleasePage(page);
  }

  // Declared before pages_, so the manager is destroyed first and the directory object after it.
  TempDirectory dir_;
  std::unique_ptr<TABSDiskPageManager> pages_;
};

// Field order and widths: blob_id 2, word1 4, stored_length 8, word2 4, word3 4 bytes;
// UncompressedSize puts word3 in the high half and word2 in the low half, and a negative word3
// makes CheckBlobSize fail with 20248.
TEST(BlobHeaderTest, IsTwentyTwoLittleEndianBytes) {
  TABSBlobHeader header{0x0102, 0x03040506, 0x0708090A0B0C0D0ELL, 0x11121314, 0x21222324};
  std::vector<uint8_t> bytes(TABSBlobHeader::kSize);
  header.Encode(bytes.data());
  const std::vector<uint8_t> expected{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D,
                                      0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x14, 0x13,
                                      0x12, 0x11, 0x24, 0x23, 0x22, 0x21};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(TABSBlobHeader::Decode(bytes.data()), header);
  EXPECT_EQ(header.UncompressedSize(), 0x2122232411121314LL);
  EXPECT_EQ(NativeErrorOf([&] { CheckBlobSize(header); }), 0);
  header.word3 = -1;
  EXPECT_EQ(NativeErrorOf([&] { CheckBlobSize(header); }), 20248);
}

// A blob_id of -1 on a nonzero page marks a large BLOB; page 0 names no BLOB whatever the id, and
// the 6 encoded bytes are the page number then the id, each little-endian.
TEST(BlobReferenceTest, NamesNoBlobForMinusOnesAndPageZero) {
  EXPECT_TRUE((TABSBlobReference{-1, -1}).IsNull());
  EXPECT_TRUE((TABSBlobReference{0, 3}).IsNull());
  EXPECT_FALSE((TABSBlobReference{5, -1}).IsNull());
  EXPECT_TRUE((TABSBlobReference{5, -1}).IsLarge());
  std::vector<uint8_t> bytes(6);
  TABSBlobReference{0x01020304, 0x0506}.Encode(bytes.data());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{4, 3, 2, 1, 6, 5}));
}

struct RoomCase {
  const char* label;
  int32_t used;
  int32_t entry;
  bool room;
};

class BlobRoomTest : public ::testing::TestWithParam<RoomCase> {};

// An entry fits only when used + entry leaves the 2-byte count and one more byte: on a 4056-byte
// area, 0 + 4053 fits and 0 + 4054 does not; 2000 + 2000 = 4000 fits; 2000 + 2054 = 4054 does not.
TEST_P(BlobRoomTest, LeavesTheCountAndOneByte) {
  EXPECT_EQ(TABSSmallBlobPage::HasRoom(GetParam().used, GetParam().entry, kDataSize),
            GetParam().room);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlobRoomTest,
                         ::testing::Values(RoomCase{"EmptyPageLargestEntry", 0, kDataSize - 3,
                                                    true},
                                           RoomCase{"EmptyPageTooLarge", 0, kDataSize - 2, false},
                                           RoomCase{"HalfFull", 2000, 2000, true},
                                           RoomCase{"JustOver", 2000, 2054, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(BlobPageTest, EntriesLieBackToBackAndFreeingCompacts) {
  const int32_t page_no = NewBlobPage();
  const auto a = Pattern(10, 1);
  const auto b = Pattern(0, 2);
  const auto c = Pattern(300, 3);
  WithBlobPage(page_no, [&](TABSSmallBlobPage& blobs) {
    // The last argument is where the entry starts after the count, counted by the caller: 0, then
    // 22 + 10 = 32, then 32 + 22 = 54.
    EXPECT_EQ(blobs.AddEntry(HeaderFor(a.size()), a.data(), 0), 0);
    EXPECT_EQ(blobs.AddEntry(HeaderFor(b.size()), b.data(), 32), 1);
    EXPECT_EQ(blobs.AddEntry(HeaderFor(c.size()), c.data(), 54), 2);
    // Each entry takes 22 header bytes plus its data: 32 + 22 + 322 = 376.
    EXPECT_EQ(blobs.UsedBytes(), 32 + 22 + 322);
  });
  Reopen();
  TABSPage* page = pages_->GetPage(kSession, page_no, true, page_type::kTableBlob);
  const uint8_t* data = page->Data();
  // The first two bytes of the data area hold the entry count, little-endian.
  EXPECT_EQ(data[0], 3);
  EXPECT_EQ(data[1], 0);
  // Entry 1 (no bytes) starts after entry 0's 22 + 10 bytes; entry 2 after another 22.
  EXPECT_EQ(TABSBlobHeader::Decode(data + 2 + 32).blob_id, 1);
  EXPECT_EQ(TABSBlobHeader::Decode(data + 2 + 54), (TABSBlobHeader{2, 3, 300, 300, 0}));
  EXPECT_EQ(std::vector<uint8_t>(data + 2 + 54 + 22, data + 2 + 54 + 322), c);
  pages_->ReleasePage(page);
  WithBlobPage(page_no, [&](TABSSmallBlobPage& blobs) {
    // Removing returns the freed bytes, 22 + 10, and the later entries move down to fill the gap
    // while keeping their ids.
    EXPECT_EQ(blobs.RemoveEntry(0), 32);
    EXPECT_EQ(blobs.Ids(), (std::vector<int16_t>{1, 2}));
    EXPECT_EQ(blobs.ReadEntry(2).bytes, c);
    EXPECT_EQ(blobs.ReadEntry(1).bytes, b);
    // Both an id already removed and one never added fail with 20171.
    EXPECT_EQ(NativeErrorOf([&] { blobs.RemoveEntry(0); }), 20171);
    EXPECT_EQ(NativeErrorOf([&] { blobs.ReadEntry(7); }), 20171);
  });
  Reopen();
  WithBlobPage(page_no, [&](TABSSmallBlobPage& blobs) {
    // 376 - 32 = 344 bytes remain after the commit and reopen.
    EXPECT_EQ(blobs.UsedBytes(), 22 + 322);
    EXPECT_EQ(blobs.ReadEntry(2).bytes, c);
  });
}

TEST_F(BlobPageTest, NextIdStartsAtTheEntryCount) {
  const int32_t page_no = NewBlobPage();
  const auto bytes = Pattern(5, 4);
  WithBlobPage(page_no, [&](TABSSmallBlobPage& blobs) {
    blobs.AddEntry(HeaderFor(5), bytes.data(), 0);
    // The second entry starts after 22 + 5 = 27 bytes; after the removal compacts the page, the
    // new entry lands at 27 again.
    blobs.AddEntry(HeaderFor(5), bytes.data(), 27);
    blobs.RemoveEntry(0);
    // One entry left: the search starts at 1, which is taken, and gives 2.
    EXPECT_EQ(blobs.AddEntry(HeaderFor(5), bytes.data(), 27), 2);
    EXPECT_EQ(blobs.EntryCount(), 2);
  });
}

TEST_F(BlobPageTest, EntryPastTheDataAreaIsRefusedWithItsNumbers) {
  const int32_t page_no = NewBlobPage();
  const auto big = Pattern(3000, 5);
  WithBlobPage(page_no, [&](TABSSmallBlobPage& blobs) {
    blobs.AddEntry(HeaderFor(big.size()), big.data(), 0);
    try {
      // The first entry takes 22 + 3000 = 3022 bytes, so a second would end at 2 + 6044, past the
      // 4056-byte area.
      blobs.AddEntry(HeaderFor(big.size()), big.data(), 3022);
      FAIL() << "no error";
    } catch (const EABSException& error) {
      // The message gives the offset from the start of the data area, 2-byte count plus 3022 =
      // 3024.
      EXPECT_EQ(error.NativeError(), 20290);
      EXPECT_NE(std::string(error.what())
                    .find("BlobCount=1, BlobOffset=3024, BlobSize=3022, PageDataSize=4056, "
                          "SizeInBlobPageIndex=3022"),
                std::string::npos)
          << error.what();
    }
    // The refused entry leaves the page as it was.
    EXPECT_EQ(blobs.EntryCount(), 1);
  });
}

struct SmallDamageCase {
  const char* label;
  std::function<void(uint8_t*)> damage;
};

class SmallBlobDamageTest : public BlobPageTest,
                            public ::testing::WithParamInterface<SmallDamageCase> {};

// Two 122-byte entries, at 0 and at 22 + 100 = 122 after the count.
TEST_P(SmallBlobDamageTest, EndsInCannotRead) {
  const int32_t page_no = NewBlobPage();
  const auto bytes = Pattern(100, 6);
  WithBlobPage(page_no, [&](TABSSmallBlobPage& blobs) {
    blobs.AddEntry(HeaderFor(bytes.size()), bytes.data(), 0);
    blobs.AddEntry(HeaderFor(bytes.size()), bytes.data(), 122);
  });
  // The damage is written through Change, so it is committed and read back from the file.
  Change(page_no, [&](TABSPage& page) { GetParam().damage(page.Data()); });
  // Viewing the page as a small BLOB page, with no entry read, is enough to fail with 20162.
  EXPECT_EQ(NativeErrorOf([&] { WithBlobPage(page_no, [](TABSSmallBlobPage&) {}); }), 20162);
}

// Writes stored_length, which follows the 2-byte blob_id and 4-byte word1; entry_offset counts
// from the start of the data area, so it includes the 2-byte count.
void PutLength(uint8_t* data, size_t entry_offset, int64_t length) {
  std::memcpy(data + entry_offset + 6, &length, sizeof length);
}

// A length of 4040 makes the first entry end at 2 + 22 + 4040 = 4064, past the 4056-byte area; the
// huge length is put on the second entry, at 2 + 122.
INSTANTIATE_TEST_SUITE_P(
    Damage, SmallBlobDamageTest,
    ::testing::Values(
        SmallDamageCase{"CountTooHigh", [](uint8_t* data) { data[0] = 0xFF, data[1] = 0xFF; }},
        SmallDamageCase{"NegativeLength", [](uint8_t* data) { PutLength(data, 2, -5); }},
        SmallDamageCase{"LengthPastThePage", [](uint8_t* data) { PutLength(data, 2, 4040); }},
        SmallDamageCase{"HugeLength",
                        [](uint8_t* data) { PutLength(data, 2 + 122, int64_t{1} << 62); }}),
    [](const auto& info) { return std::string(info.param.label); });

struct SizeCase {
  const char* label;
  size_t size;
  bool large;
};

class BlobSizeTest : public BlobPageTest, public ::testing::WithParamInterface<SizeCase> {
 protected:
  // Stores the bytes as a record's BLOB would be: on a shared page or over pages of their own.
  TABSBlobReference Store(const std::vector<uint8_t>& bytes) {
    // With 4056-byte pages, 4031 bytes still fit as one entry on an empty page (22 + 4031 = 4053)
    // and 4032 do not, so they go over pages of their own.
    if (IsLargeBlob(static_cast<int64_t>(bytes.size()), pages_->PageDataSize())) {
      return {WriteLargeBlob(*pages_, kSession, kTableId, HeaderFor(bytes.size()), bytes.data()),
              -1};
    }
    const int32_t page_no = NewBlobPage();
    TABSBlobReference reference{page_no, -1};
    WithBlobPage(page_no, [&](TABSSmallBlobPage& blobs) {
      reference.blob_id = blobs.AddEntry(HeaderFor(bytes.size()), bytes.data(), 0);
    });
    return reference;
  }

  TABSStoredBlob Load(const TABSBlobReference& reference) {
    // A large reference keeps only its first page; a small one needs the page and the entry id.
    if (reference.IsLarge()) return ReadLargeBlob(*pages_, kSession, kTableId, reference.page_no);
    TABSStoredBlob blob;
    WithBlobPage(reference.page_no,
                 [&](TABSSmallBlobPage& blobs) { blob = blobs.ReadEntry(reference.blob_id); });
    return blob;
  }
};

TEST_P(BlobSizeTest, RoundTripsAndFreesItsPages) {
  const SizeCase& c = GetParam();
  const auto bytes = Pattern(c.size, 7);
  const TABSBlobReference reference = Store(bytes);
  EXPECT_EQ(reference.IsLarge(), c.large);
  // Readable inside the session that wrote it, and from the file.
  EXPECT_TRUE(Load(reference).bytes == bytes);
  Reopen();
  const TABSStoredBlob blob = Load(reference);
  EXPECT_EQ(blob.header.stored_length, static_cast<int64_t>(c.size));
  EXPECT_EQ(blob.header.word2, static_cast<int32_t>(c.size));
  EXPECT_EQ(blob.header.word1, 3);
  EXPECT_TRUE(blob.bytes == bytes);
  if (!c.large) return;
  // The pages: the first, the data pages in order, the list after the last stored byte.
  const int32_t count = LargeBlobDataPageCount(static_cast<int64_t>(c.size), kDataSize);
  EXPECT_GT(static_cast<int64_t>(count) * kDataSize, static_cast<int64_t>(c.size));
  EXPECT_LE(static_cast<int64_t>(count - 2) * kDataSize, static_cast<int64_t>(c.size));
  TABSPage* first = pages_->GetPage(kSession, reference.page_no, true, page_type::kTableBlob);
  // The first page starts with a header whose blob_id is -1, then list page at 22, list offset at
  // 26, data page count at 28, and the BLOB's bytes from 32.
  EXPECT_EQ(TABSBlobHeader::Decode(first->Data()).blob_id, -1);
  EXPECT_EQ(page_layout::TableId(first->Buffer()), kTableId);
  int32_t stored_count = 0;
  std::memcpy(&stored_count, first->Data() + 28, 4);
  EXPECT_EQ(stored_count, count);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 64, first->Data() + 32));
  pages_->ReleasePage(first);

  // After the free and reopen, the first page carries the freed write counter and reading the BLOB
  // there fails with 20291.
  FreeLargeBlob(*pages_, kSession, kTableId, reference.page_no);
  Reopen();
  TABSPage* freed = pages_->GetPage(kSession, reference.page_no, true, page_header::kAnyPageType);
  EXPECT_EQ(freed->WriteCounter(), page_layout::kFreedWriteCounter);
  pages_->ReleasePage(freed);
  EXPECT_EQ(NativeErrorOf([&] { ReadLargeBlob(*pages_, kSession, kTableId, reference.page_no); }),
            20291);
}

// The first page spends 32 bytes before the data, so 2 * 4056 - 32 bytes fill two pages exactly
// and the list begins on a third page; 2 bytes fewer leave room for only half of the first 4-byte
// list entry.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BlobSizeTest,
    ::testing::Values(SizeCase{"Empty", 0, false}, SizeCase{"OneByte", 1, false},
                      SizeCase{"LargestSmall", kDataSize - 25, false},
                      SizeCase{"SmallestLarge", kDataSize - 24, true},
                      SizeCase{"ThreeFullPages", 3 * kDataSize - 32, true},
                      SizeCase{"ListStartsOnANewPage", 2 * kDataSize - 32, true},
                      SizeCase{"ListSplitsAnEntry", 2 * kDataSize - 34, true},
                      SizeCase{"SeveralMegabytes", 5 * 1024 * 1024 + 17, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Where a damage is done to a stored large BLOB.
struct LargeBlobPlaces {
  // The page that holds the BLOB header and list fields.
  int32_t first_page;
  // The page where the page list begins.
  int32_t list_page;
  // Offset of the list within that page's data area.
  uint16_t list_offset;
};

struct LargeDamageCase {
  const char* label;
  std::function<void(BlobPageTest&, const LargeBlobPlaces&)> damage;
  // The engine error code the read must end in.
  int32_t error;
};

class LargeBlobDamageTest : public BlobPageTest,
                            public ::testing::WithParamInterface<LargeDamageCase> {};

// Declared ahead so that the lambda in OnFirstPage can call it.
template <typename T>
void PutAt(BlobPageTest& test, int32_t page_no, size_t offset, T value);

template <typename T>
std::function<void(BlobPageTest&, const LargeBlobPlaces&)> OnFirstPage(size_t offset, T value) {
  // Captures by copy, since the lambda lives on in the parameter table after this call returns.
  return [=](BlobPageTest& test, const LargeBlobPlaces& places) {
    PutAt(test, places.first_page, offset, value);
  };
}

// A BLOB of 30 pages whose last data page ends 100 bytes before its end: the 120-byte page
// list starts there and ends on a page of its own.
constexpr size_t kDamagedSize = 30 * kDataSize - 32 - 100;

TEST_P(LargeBlobDamageTest, EndsInAnEngineError) {
  const auto bytes = Pattern(kDamagedSize, 8);
  LargeBlobPlaces places{};
  places.first_page =
      WriteLargeBlob(*pages_, kSession, kTableId, HeaderFor(bytes.size()), bytes.data());
  TABSPage* first = pages_->GetPage(kSession, places.first_page, true, page_type::kTableBlob);
  // List page and offset are read from the fields at 22 and 26 of the first page.
  std::memcpy(&places.list_page, first->Data() + 22, 4);
  std::memcpy(&places.list_offset, first->Data() + 26, 2);
  pages_->ReleasePage(first);
  // The layout the damage cases rely on: 30 * 4056 - 132 bytes plus the 32 leading bytes end 100
  // bytes before the end of the thirtieth page.
  ASSERT_EQ(places.list_offset, kDataSize - 100);
  Reopen();
  GetParam().damage(*this, places);
  EXPECT_EQ(NativeErrorOf([&] { ReadLargeBlob(*pages_, kSession, kTableId, places.first_page); }),
            GetParam().error);
  // A BLOB that cannot be read for these reasons must also refuse to be freed, with the same code.
  if (GetParam().error == 20291) {
    EXPECT_EQ(NativeErrorOf([&] { FreeLargeBlob(*pages_, kSession, kTableId, places.first_page); }),
              20291);
  }
}

template <typename T>
void PutAt(BlobPageTest& test, int32_t page_no, size_t offset, T value) {
  test.ChangePage(page_no,
                  [&](TABSPage& page) { std::memcpy(page.Data() + offset, &value, sizeof value); });
}

// First-page offsets: 6 length, 18 word3, 22 list page, 26 list offset, 28 data page count; 30 *
// 4056 + 1 is more than 30 pages hold, 100 would fit a small BLOB, and offset 5000 is past the
// 4056-byte area.
INSTANTIATE_TEST_SUITE_P(
    Damage, LargeBlobDamageTest,
    ::testing::Values(
        LargeDamageCase{"NegativeLength", OnFirstPage<int64_t>(6, -1), 20291},
        LargeDamageCase{"LengthBeyondItsPages", OnFirstPage<int64_t>(6, 30 * kDataSize + 1), 20291},
        LargeDamageCase{"HugeLength", OnFirstPage<int64_t>(6, int64_t{1} << 62), 20291},
        LargeDamageCase{"LengthOfASmallBlob", OnFirstPage<int64_t>(6, 100), 20291},
        LargeDamageCase{"NegativeSizeWord", OnFirstPage<int32_t>(18, -1), 20248},
        LargeDamageCase{"ListPageMinusOne", OnFirstPage<int32_t>(22, -1), 20291},
        LargeDamageCase{"ListPageBeyondTheFile", OnFirstPage<int32_t>(22, 1 << 30), 20291},
        LargeDamageCase{"ListOffsetPastThePage", OnFirstPage<uint16_t>(26, 5000), 20291},
        LargeDamageCase{"NoDataPages", OnFirstPage<int32_t>(28, 0), 20291},
        LargeDamageCase{"TooFewDataPages", OnFirstPage<int32_t>(28, 29), 20291},
        LargeDamageCase{"HugePageCount", OnFirstPage<int32_t>(28, 0x7FFFFFFF), 20291},
        LargeDamageCase{"FirstPageIsARecordPage",
                        [](BlobPageTest& test, const LargeBlobPlaces& places) {
                          test.ChangePage(places.first_page, [](TABSPage& page) {
                            // Only the page type changes; the BLOB bytes stay as written.
                            page.SetPageType(page_type::kTableRecord);
                          });
                        },
                        20291},
        LargeDamageCase{"ListLinkBroken",
                        [](BlobPageTest& test, const LargeBlobPlaces& places) {
                          test.ChangePage(places.list_page, [](TABSPage& page) {
                            // Cuts the link from the list page to the page that holds the list's
                            // last 20 bytes.
                            page_layout::SetNextPageNo(page.Buffer(), -1);
                          });
                        },
                        20291},
        LargeDamageCase{"ListLinkLoops",
                        [](BlobPageTest& test, const LargeBlobPlaces& places) {
                          test.ChangePage(places.list_page, [&](TABSPage& page) {
                            // The link points back to the list page itself, and the read must
                            // still stop with 20291.
                            page_layout::SetNextPageNo(page.Buffer(), places.list_page);
                          });
                        },
                        20291},
        LargeDamageCase{"ListDoesNotStartAtTheFirstPage",
                        [](BlobPageTest& test, const LargeBlobPlaces& places) {
                          // The first list entry must name the first page; here it names the page
                          // after it.
                          PutAt<int32_t>(test, places.list_page, places.list_offset,
                                         places.first_page + 1);
                        },
                        20291},
        LargeDamageCase{"DataPageBeyondTheFile",
                        [](BlobPageTest& test, const LargeBlobPlaces& places) {
                          // List entries are 4-byte page numbers, so offset + 8 is the third
                          // entry.
                          PutAt<int32_t>(test, places.list_page, places.list_offset + 8, 1 << 30);
                        },
                        20291}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tabshift::testing
