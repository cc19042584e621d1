/*
 * Converts the file header and the encryption block between their structs and little-endian byte
 * arrays at fixed field offsets, and reads and writes the fields in the first 40 bytes of each
 * page. Serialize and Parse map the same field list in opposite directions; bytes between fields
 * are zero when written and ignored when read. Parse checks nothing, so callers validate the
 * result. Page-type codes are mapped to display names.
 */
#include "engine/disk/ABSDiskFileLayout.h"

#include <cstring>

#include "engine/base/ABSExcept.h"
#include "framework/LittleEndian.h"

namespace tabshift {
namespace {

// Raised by page_type::Name for a code past the name table.
constexpr int32_t kUnknownPageType = 30382;

// Field offsets of the file header.
constexpr size_t kHeaderSizeAt = 16;
// Version is an 8-byte double at 18 to 25, so PageSize follows at 26.
constexpr size_t kVersionAt = 18;
constexpr size_t kPageSizeAt = 26;
constexpr size_t kExtentPageCountAt = 28;
constexpr size_t kTotalPageCountAt = 30;
constexpr size_t kLastUsedPageNoAt = 34;
constexpr size_t kCommitCounterAt = 38;
// FileState and Encrypted are one byte each.
constexpr size_t kFileStateAt = 42;
constexpr size_t kEncryptedAt = 43;

// Field offsets of the encryption block.
constexpr size_t kCipherIdAt = 2;
constexpr size_t kCheckBytesAt = 4;
// The check bytes run from offset 4 up to the CRC at 260.
constexpr size_t kCheckCrcAt = 260;

}  // namespace

TABSFileHeader TABSFileHeader::New(uint16_t page_size, uint16_t extent_page_count, bool encrypted) {
  TABSFileHeader header;
  // Only the signature and the three arguments are set; every other field keeps the struct's own
  // initial value.
  std::memcpy(header.Signature.data(), disk_layout::kSignature.data(), header.Signature.size());
  header.PageSize = page_size;
  header.ExtentPageCount = extent_page_count;
  // Stores the mark value; Encrypted() tests only for nonzero.
  header.Encrypted = encrypted ? disk_layout::kEncryptedMark : 0;
  return header;
}

TABSFileHeader::Bytes TABSFileHeader::Serialize() const {
  // Zero-initialised, so gaps between fields are written as zeros.
  Bytes bytes{};
  std::memcpy(bytes.data(), Signature.data(), Signature.size());
  StoreLE(bytes.data(), kHeaderSizeAt, HeaderSize);
  StoreLE(bytes.data(), kVersionAt, Version);
  StoreLE(bytes.data(), kPageSizeAt, PageSize);
  StoreLE(bytes.data(), kExtentPageCountAt, ExtentPageCount);
  StoreLE(bytes.data(), kTotalPageCountAt, TotalPageCount);
  StoreLE(bytes.data(), kLastUsedPageNoAt, LastUsedPageNo);
  StoreLE(bytes.data(), kCommitCounterAt, CommitCounter);
  StoreLE(bytes.data(), kFileStateAt, FileState);
  StoreLE(bytes.data(), kEncryptedAt, Encrypted);
  return bytes;
}

TABSFileHeader TABSFileHeader::Parse(const Bytes& bytes) {
  TABSFileHeader header;
  // Copied raw; HasSignature and the callers' checks judge it later.
  std::memcpy(header.Signature.data(), bytes.data(), header.Signature.size());
  header.HeaderSize = LoadLE<int16_t>(bytes.data(), kHeaderSizeAt);
  header.Version = LoadLE<double>(bytes.data(), kVersionAt);
  header.PageSize = LoadLE<uint16_t>(bytes.data(), kPageSizeAt);
  header.ExtentPageCount = LoadLE<uint16_t>(bytes.data(), kExtentPageCountAt);
  header.TotalPageCount = LoadLE<int32_t>(bytes.data(), kTotalPageCountAt);
  header.LastUsedPageNo = LoadLE<int32_t>(bytes.data(), kLastUsedPageNoAt);
  header.CommitCounter = LoadLE<int32_t>(bytes.data(), kCommitCounterAt);
  header.FileState = LoadLE<uint8_t>(bytes.data(), kFileStateAt);
  header.Encrypted = LoadLE<uint8_t>(bytes.data(), kEncryptedAt);
  return header;
}

bool TABSFileHeader::HasSignature() const {
  // A string_view comparison checks length as well as content.
  return std::string_view(Signature.data(), Signature.size()) == disk_layout::kSignature;
}

TABSEncryptionBlock::Bytes TABSEncryptionBlock::Serialize() const {
  Bytes bytes{};
  StoreLE(bytes.data(), 0, Size);
  StoreLE(bytes.data(), kCipherIdAt, CipherId);
  std::memcpy(bytes.data() + kCheckBytesAt, CheckBytes.data(), CheckBytes.size());
  StoreLE(bytes.data(), kCheckCrcAt, CheckCrc);
  return bytes;
}

TABSEncryptionBlock TABSEncryptionBlock::Parse(const Bytes& bytes) {
  TABSEncryptionBlock block;
  block.Size = LoadLE<int16_t>(bytes.data(), 0);
  block.CipherId = LoadLE<uint8_t>(bytes.data(), kCipherIdAt);
  std::memcpy(block.CheckBytes.data(), bytes.data() + kCheckBytesAt, block.CheckBytes.size());
  block.CheckCrc = LoadLE<uint32_t>(bytes.data(), kCheckCrcAt);
  return block;
}

namespace page_layout {

void Initialize(uint8_t* page, uint16_t page_type, int32_t write_counter) {
  // Zeroed first, so fields not set below, such as the data CRC and cipher id, start at zero.
  std::memset(page, 0, 40);
  std::memcpy(page + kSignatureOffset, kSignature.data(), kSignature.size());
  SetWriteCounter(page, write_counter);
  SetPageType(page, page_type);
  // -1 marks no next page and no owning table.
  SetNextPageNo(page, -1);
  SetTableId(page, -1);
  StoreLE<int32_t>(page, kReservedMinusOneOffset, -1);
}

int32_t WriteCounter(const uint8_t* page) {
  return LoadLE<int32_t>(page, kWriteCounterOffset);
}
void SetWriteCounter(uint8_t* page, int32_t counter) {
  StoreLE(page, kWriteCounterOffset, counter);
}
int32_t NextWriteCounter(int32_t counter) {
  // Counters read from a damaged page may be anything; the result stays in 0..kWrapAt - 1.
  if (counter < 0 || counter >= kWrapAt - 1) return 0;
  return counter + 1;
}
uint16_t PageType(const uint8_t* page) {
  return LoadLE<uint16_t>(page, kPageTypeOffset);
}
void SetPageType(uint8_t* page, uint16_t page_type) {
  StoreLE(page, kPageTypeOffset, page_type);
}
int32_t NextPageNo(const uint8_t* page) {
  return LoadLE<int32_t>(page, kNextPageNoOffset);
}
void SetNextPageNo(uint8_t* page, int32_t page_no) {
  StoreLE(page, kNextPageNoOffset, page_no);
}
uint32_t DataCrc(const uint8_t* page) {
  return LoadLE<uint32_t>(page, kDataCrcOffset);
}
void SetDataCrc(uint8_t* page, uint32_t crc) {
  StoreLE(page, kDataCrcOffset, crc);
}
uint8_t CipherId(const uint8_t* page) {
  // A single byte, so it needs no byte-order conversion.
  return page[kCipherIdOffset];
}
void SetCipherId(uint8_t* page, uint8_t cipher_id) {
  page[kCipherIdOffset] = cipher_id;
}
int32_t TableId(const uint8_t* page) {
  return LoadLE<int32_t>(page, kTableIdOffset);
}
void SetTableId(uint8_t* page, int32_t table_id) {
  StoreLE(page, kTableIdOffset, table_id);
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
  // Codes index kNames directly, so the table's order must follow the page-type codes. Codes past
  // kTableIndex raise instead of reading beyond the table.
  if (code > kTableIndex) RaiseEngineErrorFmt(kUnknownPageType, "Unknown Page Type: (%d)", {code});
  return kNames[code];
}

}  // namespace page_type

}  // namespace tabshift
