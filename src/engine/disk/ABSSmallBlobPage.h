// The stored form of a BLOB of a disk table and the view of a BLOB page ("TableBlob Page",
// type 11) that holds several small BLOBs.
//
// Every stored BLOB starts with a 22-byte header (little-endian): int16 BLOB id, int32 header
// word 1 (the compressed stream's block count, low 32 bits), int64 length n of the stored
// bytes, int32 header words 2 and 3 (the uncompressed size, word 2 low). The n stored bytes
// follow.
//
// A small BLOB page's data area holds a uint16 entry count, then the entries back to back from
// offset 2, each a header and its stored bytes. An entry's id is unique on its page. A BLOB
// whose n + 24 reaches the page data size D does not fit a shared page; it takes whole pages
// (ABSLargeBlob.h).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/ABSPage.h"

namespace tabshift {

namespace blob_error {
inline constexpr int32_t kCannotRead = 20162;       // "Cannot read BLOB field value"
inline constexpr int32_t kCannotReadLarge = 20291;  // "Cannot read BLOB field value"
inline constexpr int32_t kNotFound = 20171;         // "Cannot find blob field"
inline constexpr int32_t kInvalidId = 20172;        // "Invalid blob field ID"
inline constexpr int32_t kInvalidSize = 20248;      // "Invalid blob field size"
inline constexpr int32_t kPageFull = 20290;         // "Cannot add blob. Page is full: ..."
}  // namespace blob_error

struct TABSBlobHeader {
  static constexpr size_t kSize = 22;

  int16_t blob_id = -1;
  int32_t word1 = 0;  // block count of the compressed stream, low 32 bits
  int64_t stored_length = 0;
  int32_t word2 = 0;  // uncompressed size, low 32 bits
  int32_t word3 = 0;  // uncompressed size, high 32 bits

  int64_t UncompressedSize() const;
  void Encode(uint8_t* bytes) const;
  static TABSBlobHeader Decode(const uint8_t* bytes);
  bool operator==(const TABSBlobHeader&) const = default;
};

// Raises "Invalid blob field size" (20248) for a size whose high word is negative.
void CheckBlobSize(const TABSBlobHeader& header);

// The 6 bytes a record stores for a BLOB field: int32 page, int16 BLOB id.
struct TABSBlobReference {
  static constexpr size_t kSize = 6;
  static constexpr int16_t kLargeBlobId = -1;

  int32_t page_no = -1;
  int16_t blob_id = -1;

  // (-1, -1) and page 0 name no stored BLOB.
  bool IsNull() const { return page_no == 0 || (page_no == -1 && blob_id == -1); }
  bool IsLarge() const { return blob_id == kLargeBlobId; }
  void Encode(uint8_t* bytes) const;
  static TABSBlobReference Decode(const uint8_t* bytes);
  bool operator==(const TABSBlobReference&) const = default;
};

struct TABSStoredBlob {
  TABSBlobHeader header;
  std::vector<uint8_t> bytes;
};

// Whether a BLOB of n stored bytes takes whole pages instead of an entry on a shared page.
inline bool IsLargeBlob(int64_t stored_length, uint16_t page_data_size) {
  return stored_length + 24 >= page_data_size;
}

class TABSSmallBlobPage : public TABSPageController {
 public:
  // Raises "Cannot read BLOB field value" (20162) when the stored entries run past the data
  // area, so that nothing walks beyond the page.
  explicit TABSSmallBlobPage(TABSPage& page);

  // Whether a page whose entries use `used_bytes` has room for an entry of `entry_size` bytes.
  static bool HasRoom(int32_t used_bytes, int32_t entry_size, uint16_t page_data_size) {
    return used_bytes + entry_size < page_data_size - 2;
  }

  int32_t EntryCount() const { return static_cast<int32_t>(offsets_.size()); }
  // The bytes the entries use: the sum of 22 + n over them.
  int32_t UsedBytes() const { return end_ - 2; }
  bool Contains(int16_t blob_id) const { return Find(blob_id) >= 0; }
  std::vector<int16_t> Ids() const;

  // Appends an entry under a new id and returns the id. `size_in_index` is what the BLOB page
  // directory holds for the page, named in the message when the entry does not fit (20290).
  int16_t AddEntry(TABSBlobHeader header, const uint8_t* bytes, int32_t size_in_index);
  // Raises "Cannot find blob field" (20171) when no entry has the id.
  TABSStoredBlob ReadEntry(int16_t blob_id) const;
  // Moves the following entries down over the entry and returns its 22 + n bytes; raises 20171.
  int32_t RemoveEntry(int16_t blob_id);

 private:
  int32_t Find(int16_t blob_id) const;
  int16_t NewId() const;
  void StoreCount();

  uint16_t data_size_;
  std::vector<int32_t> offsets_;  // of each entry in the data area
  int32_t end_ = 2;               // offset after the last entry
};

}  // namespace tabshift
