// The fixed layout of a disk database file: the file header, the encryption block, the lock
// area and the next object id at the start of the file, then the pages, each starting with a
// 40-byte page header. All integers are little-endian. Readers of the areas take bytes that
// may be damaged; every size and offset they report is checked by the caller before use.
//
//   offset 0    FileHeader       76 bytes
//   offset 76   EncryptionBlock  280 bytes
//   offset 356  LockArea         20 bytes (byte +3: database-tables lock, +4: file-header lock)
//   offset 376  NextObjectID     int32
//   offset 380  page 0, page 1, ... each PageSize bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabshift {

namespace disk_layout {
inline constexpr std::string_view kSignature = "ZAD0IDURIZOREVOD";
inline constexpr int16_t kHeaderSize = 76;
inline constexpr int16_t kEncryptionBlockSize = 280;
inline constexpr int16_t kLockAreaSize = 20;
inline constexpr int64_t kNextObjectIdSize = 4;
inline constexpr double kVersion = 6.09;
// Files written by versions older than this need conversion.
inline constexpr double kOldestCurrentVersion = 2.99;
inline constexpr uint8_t kStateCommitting = 1;
inline constexpr uint8_t kStateConsistent = 2;
inline constexpr uint8_t kEncryptedMark = 255;
inline constexpr int64_t kDatabaseTablesLockOffset = 3;  // inside the lock area
inline constexpr int64_t kFileHeaderLockOffset = 4;      // inside the lock area
inline constexpr uint16_t kDefaultPageSize = 4096;
inline constexpr uint16_t kDefaultExtentPageCount = 8;
// The smallest page that leaves room for a useful data area; smaller stored sizes are damage.
inline constexpr uint16_t kMinPageSize = 128;
inline constexpr size_t kCheckBytesSize = 256;
}  // namespace disk_layout

struct TABSFileHeader {
  std::array<char, 16> Signature{};
  int16_t HeaderSize = disk_layout::kHeaderSize;
  double Version = disk_layout::kVersion;
  uint16_t PageSize = disk_layout::kDefaultPageSize;
  uint16_t ExtentPageCount = disk_layout::kDefaultExtentPageCount;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = -1;
  int32_t CommitCounter = 0;
  uint8_t FileState = disk_layout::kStateConsistent;
  uint8_t Encrypted = 0;

  using Bytes = std::array<uint8_t, disk_layout::kHeaderSize>;
  // A header as written at creation.
  static TABSFileHeader New(uint16_t page_size, uint16_t extent_page_count, bool encrypted);
  Bytes Serialize() const;
  static TABSFileHeader Parse(const Bytes& bytes);
  bool HasSignature() const;
  std::string SignatureText() const { return {Signature.data(), Signature.size()}; }
};

struct TABSEncryptionBlock {
  int16_t Size = disk_layout::kEncryptionBlockSize;
  uint8_t CipherId = 0;
  std::array<uint8_t, disk_layout::kCheckBytesSize> CheckBytes{};
  uint32_t CheckCrc = 0;

  using Bytes = std::array<uint8_t, disk_layout::kEncryptionBlockSize>;
  Bytes Serialize() const;
  static TABSEncryptionBlock Parse(const Bytes& bytes);
};

// The page header: the first 40 bytes of every page.
namespace page_layout {
inline constexpr std::string_view kSignature = "ABSP";
inline constexpr size_t kSignatureOffset = 0;          // 4 chars
inline constexpr size_t kWriteCounterOffset = 4;       // int32
inline constexpr size_t kPageTypeOffset = 8;           // uint16
inline constexpr size_t kNextPageNoOffset = 10;        // int32
inline constexpr size_t kDataCrcOffset = 14;           // uint32
inline constexpr size_t kCipherIdOffset = 20;          // uint8
inline constexpr size_t kTableIdOffset = 22;           // int32
inline constexpr size_t kReservedMinusOneOffset = 26;  // int32, -1
// A new page's write counter starts below this; written counters stay below kWrapAt.
inline constexpr int32_t kFirstWriteCounterLimit = 1073741823;
inline constexpr int32_t kWrapAt = 2147483645;
// Over the counter of a freed page on disk; in memory it marks a page whose read failed.
inline constexpr int32_t kFreedWriteCounter = 2147483647;

// Fills a fresh page header: signature, counter, type, no next page, no table.
void Initialize(uint8_t* page, uint16_t page_type, int32_t write_counter);
int32_t WriteCounter(const uint8_t* page);
void SetWriteCounter(uint8_t* page, int32_t counter);
// The counter a page is written with after `counter`: one more, wrapping to 0.
int32_t NextWriteCounter(int32_t counter);
uint16_t PageType(const uint8_t* page);
void SetPageType(uint8_t* page, uint16_t page_type);
int32_t NextPageNo(const uint8_t* page);
void SetNextPageNo(uint8_t* page, int32_t page_no);
uint32_t DataCrc(const uint8_t* page);
void SetDataCrc(uint8_t* page, uint32_t crc);
uint8_t CipherId(const uint8_t* page);
void SetCipherId(uint8_t* page, uint8_t cipher_id);
int32_t TableId(const uint8_t* page);
void SetTableId(uint8_t* page, int32_t table_id);
}  // namespace page_layout

// Page type codes.
namespace page_type {
inline constexpr uint16_t kUnknown = 0;
inline constexpr uint16_t kEmpty = 1;
inline constexpr uint16_t kEam = 2;
inline constexpr uint16_t kPfs = 3;
inline constexpr uint16_t kFileSystemDirectory = 4;
inline constexpr uint16_t kActiveSessionList = 5;
inline constexpr uint16_t kTableList = 6;
inline constexpr uint16_t kTableLocks = 7;
inline constexpr uint16_t kTableMetaData = 8;
inline constexpr uint16_t kTableMostUpdated = 9;
inline constexpr uint16_t kTableRecord = 10;
inline constexpr uint16_t kTableBlob = 11;
inline constexpr uint16_t kTableIndex = 12;
// The name used in messages; raises "Unknown Page Type: (%d)" above 12.
std::string_view Name(uint16_t code);
}  // namespace page_type

}  // namespace tabshift
