#include "engine/disk/ABSDiskFileLayout.h"

#include <bit>
#include <cstring>

#include "engine/base/ABSExcept.h"

namespace tabshift {
namespace {

static_assert(std::endian::native == std::endian::little, "the file layout is little-endian");

constexpr int32_t kUnknownPageType = 30382;

template <typename T>
T Get(const uint8_t* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

template <typename T>
void Put(uint8_t* bytes, size_t offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof(T));
}

// Field offsets of the file header.
constexpr size_t kHeaderSizeAt = 16;
constexpr size_t kVersionAt = 18;
constexpr size_t kPageSizeAt = 26;
constexpr size_t kExtentPageCountAt = 28;
constexpr size_t kTotalPageCountAt = 30;
constexpr size_t kLastUsedPageNoAt = 34;
constexpr size_t kCommitCounterAt = 38;
constexpr size_t kFileStateAt = 42;
constexpr size_t kEncryptedAt = 43;

// Field offsets of the encryption block.
constexpr size_t kCipherIdAt = 2;
constexpr size_t kCheckBytesAt = 4;
constexpr size_t kCheckCrcAt = 260;

}  // namespace

TABSFileHeader TABSFileHeader::New(uint16_t page_size, uint16_t extent_page_count, bool encrypted) {
  TABSFileHeader header;
  std::memcpy(header.Signature.data(), disk_layout::kSignature.data(), header.Signature.size());
  header.PageSize = page_size;
  header.ExtentPageCount = extent_page_count;
  header.Encrypted = encrypted ? disk_layout::kEncryptedMark : 0;
  return header;
}

TABSFileHeader::Bytes TABSFileHeader::Serialize() const {
  Bytes bytes{};
  std::memcpy(bytes.data(), Signature.data(), Signature.size());
  Put(bytes.data(), kHeaderSizeAt, HeaderSize);
  Put(bytes.data(), kVersionAt, Version);
  Put(bytes.data(), kPageSizeAt, PageSize);
  Put(bytes.data(), kExtentPageCountAt, ExtentPageCount);
  Put(bytes.data(), kTotalPageCountAt, TotalPageCount);
  Put(bytes.data(), kLastUsedPageNoAt, LastUsedPageNo);
  Put(bytes.data(), kCommitCounterAt, CommitCounter);
  Put(bytes.data(), kFileStateAt, FileState);
  Put(bytes.data(), kEncryptedAt, Encrypted);
  return bytes;
}

TABSFileHeader TABSFileHeader::Parse(const Bytes& bytes) {
  TABSFileHeader header;
  std::memcpy(header.Signature.data(), bytes.data(), header.Signature.size());
  header.HeaderSize = Get<int16_t>(bytes.data(), kHeaderSizeAt);
  header.Version = Get<double>(bytes.data(), kVersionAt);
  header.PageSize = Get<uint16_t>(bytes.data(), kPageSizeAt);
  header.ExtentPageCount = Get<uint16_t>(bytes.data(), kExtentPageCountAt);
  header.TotalPageCount = Get<int32_t>(bytes.data(), kTotalPageCountAt);
  header.LastUsedPageNo = Get<int32_t>(bytes.data(), kLastUsedPageNoAt);
  header.CommitCounter = Get<int32_t>(bytes.data(), kCommitCounterAt);
  header.FileState = Get<uint8_t>(bytes.data(), kFileStateAt);
  header.Encrypted = Get<uint8_t>(bytes.data(), kEncryptedAt);
  return header;
}

bool TABSFileHeader::HasSignature() const {
  return std::string_view(Signature.data(), Signature.size()) == disk_layout::kSignature;
}

TABSEncryptionBlock::Bytes TABSEncryptionBlock::Serialize() const {
  Bytes bytes{};
  Put(bytes.data(), 0, Size);
  Put(bytes.data(), kCipherIdAt, CipherId);
  std::memcpy(bytes.data() + kCheckBytesAt, CheckBytes.data(), CheckBytes.size());
  Put(bytes.data(), kCheckCrcAt, CheckCrc);
  return bytes;
}

TABSEncryptionBlock TABSEncryptionBlock::Parse(const Bytes& bytes) {
  TABSEncryptionBlock block;
  block.Size = Get<int16_t>(bytes.data(), 0);
  block.CipherId = Get<uint8_t>(bytes.data(), kCipherIdAt);
  std::memcpy(block.CheckBytes.data(), bytes.data() + kCheckBytesAt, block.CheckBytes.size());
  block.CheckCrc = Get<uint32_t>(bytes.data(), kCheckCrcAt);
  return block;
}

namespace page_layout {

void Initialize(uint8_t* page, uint16_t page_type, int32_t write_counter) {
  std::memset(page, 0, 40);
  std::memcpy(page + kSignatureOffset, kSignature.data(), kSignature.size());
  SetWriteCounter(page, write_counter);
  SetPageType(page, page_type);
  SetNextPageNo(page, -1);
  SetTableId(page, -1);
  Put<int32_t>(page, kReservedMinusOneOffset, -1);
}

int32_t WriteCounter(const uint8_t* page) {
  return Get<int32_t>(page, kWriteCounterOffset);
}
void SetWriteCounter(uint8_t* page, int32_t counter) {
  Put(page, kWriteCounterOffset, counter);
}
int32_t NextWriteCounter(int32_t counter) {
  // Counters read from a damaged page may be anything; the result stays in 0..kWrapAt - 1.
  if (counter < 0 || counter >= kWrapAt - 1) return 0;
  return counter + 1;
}
uint16_t PageType(const uint8_t* page) {
  return Get<uint16_t>(page, kPageTypeOffset);
}
void SetPageType(uint8_t* page, uint16_t page_type) {
  Put(page, kPageTypeOffset, page_type);
}
int32_t NextPageNo(const uint8_t* page) {
  return Get<int32_t>(page, kNextPageNoOffset);
}
void SetNextPageNo(uint8_t* page, int32_t page_no) {
  Put(page, kNextPageNoOffset, page_no);
}
uint32_t DataCrc(const uint8_t* page) {
  return Get<uint32_t>(page, kDataCrcOffset);
}
void SetDataCrc(uint8_t* page, uint32_t crc) {
  Put(page, kDataCrcOffset, crc);
}
uint8_t CipherId(const uint8_t* page) {
  return page[kCipherIdOffset];
}
void SetCipherId(uint8_t* page, uint8_t cipher_id) {
  page[kCipherIdOffset] = cipher_id;
}
int32_t TableId(const uint8_t* page) {
  return Get<int32_t>(page, kTableIdOffset);
}
void SetTableId(uint8_t* page, int32_t table_id) {
  Put(page, kTableIdOffset, table_id);
}

}  // namespace page_layout

namespace page_type {

std::string_view Name(uint16_t code) {
  static constexpr std::string_view kNames[] = {"Unknown Page",
                                                "Empty Page",
                                                "EAM Page",
                                                "PFS Page",
                                                "FileSystemDirectory Page",
                                                "ActiveSessionList Page",
                                                "TableList Page",
                                                "TableLocks Page",
                                                "TableMetaData Page",
                                                "TableMostUpdated Page",
                                                "TableRecord Page",
                                                "TableBlob Page",
                                                "TableIndex Page"};
  if (code > kTableIndex) RaiseEngineErrorFmt(kUnknownPageType, "Unknown Page Type: (%d)", {code});
  return kNames[code];
}

}  // namespace page_type

}  // namespace tabshift
