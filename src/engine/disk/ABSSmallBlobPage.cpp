/*
 * Encodes BLOB headers and references, and manages a page that packs small BLOBs as consecutive
 * entries. The data area starts with a uint16 entry count, and each entry is a 22-byte header
 * followed by its stored bytes. The constructor walks the entries once, checks each against the
 * data size, and keeps their offsets plus the first free byte. AddEntry appends at that byte and
 * RemoveEntry shifts later entries down; both then rewrite the count and mark the page dirty.
 */
#include "engine/disk/ABSSmallBlobPage.h"

#include <cstring>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSPageManager.h"

namespace tabshift {
namespace {

// Reads and writes are unaligned and in host byte order, because fields sit at arbitrary offsets.
template <typename T>
T Get(const uint8_t* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

template <typename T>
void Put(uint8_t* bytes, size_t offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof value);
}

// Header layout: int16 id at 0, int32 word1 at 2, int64 stored length at 6, and int32 word2 and
// word3 at 14 and 18.
constexpr size_t kIdOffset = 0;
constexpr size_t kWord1Offset = 2;
constexpr size_t kLengthOffset = 6;
constexpr size_t kWord2Offset = 14;
constexpr size_t kWord3Offset = 18;
constexpr int32_t kFirstEntryOffset = 2;
constexpr int32_t kHeaderSize = static_cast<int32_t>(TABSBlobHeader::kSize);

}  // namespace

int64_t TABSBlobHeader::UncompressedSize() const {
  // word3 is the high half and word2 the low half; casting through uint32 stops word2 from
  // sign-extending. For example, word3 = 1 and word2 = -1 give 8589934591.
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(word3)) << 32 |
                              static_cast<uint32_t>(word2));
}

void TABSBlobHeader::Encode(uint8_t* bytes) const {
  Put(bytes, kIdOffset, blob_id);
  Put(bytes, kWord1Offset, word1);
  Put(bytes, kLengthOffset, stored_length);
  Put(bytes, kWord2Offset, word2);
  Put(bytes, kWord3Offset, word3);
}

TABSBlobHeader TABSBlobHeader::Decode(const uint8_t* bytes) {
  return {Get<int16_t>(bytes, kIdOffset), Get<int32_t>(bytes, kWord1Offset),
          Get<int64_t>(bytes, kLengthOffset), Get<int32_t>(bytes, kWord2Offset),
          Get<int32_t>(bytes, kWord3Offset)};
}

void CheckBlobSize(const TABSBlobHeader& header) {
  // A negative word3 would make UncompressedSize negative.
  if (header.word3 < 0) RaiseEngineError(blob_error::kInvalidSize, "Invalid blob field size");
}

void TABSBlobReference::Encode(uint8_t* bytes) const {
  // Six bytes: the int32 page number, then the int16 id.
  Put(bytes, 0, page_no);
  Put(bytes, 4, blob_id);
}

TABSBlobReference TABSBlobReference::Decode(const uint8_t* bytes) {
  return {Get<int32_t>(bytes, 0), Get<int16_t>(bytes, 4)};
}

TABSSmallBlobPage::TABSSmallBlobPage(TABSPage& page)
    : TABSPageController(page), data_size_(page.Manager().PageDataSize()) {
  const int32_t count = Get<uint16_t>(Data(), 0);
  offsets_.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // A damaged count or length stops here instead of reading past the data area: the header must
    // fit, and the length must fit in what remains after it.
    if (end_ + kHeaderSize > data_size_) {
      RaiseEngineError(blob_error::kCannotRead, "Cannot read BLOB field value");
    }
    const int64_t length = Get<int64_t>(Data(), static_cast<size_t>(end_) + kLengthOffset);
    if (length < 0 || length > data_size_ - end_ - kHeaderSize) {
      RaiseEngineError(blob_error::kCannotRead, "Cannot read BLOB field value");
    }
    offsets_.push_back(end_);
    end_ += kHeaderSize + static_cast<int32_t>(length);
  }
}

std::vector<int16_t> TABSSmallBlobPage::Ids() const {
  std::vector<int16_t> ids;
  for (const int32_t offset : offsets_) ids.push_back(Get<int16_t>(Data(), offset + kIdOffset));
  return ids;
}

int32_t TABSSmallBlobPage::Find(int16_t blob_id) const {
  // Linear search; when ids repeat, the first entry in page order wins.
  for (size_t i = 0; i < offsets_.size(); ++i) {
    if (Get<int16_t>(Data(), static_cast<size_t>(offsets_[i]) + kIdOffset) == blob_id) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int16_t TABSSmallBlobPage::NewId() const {
  // The search starts at the entry count; -1 marks a large BLOB, so -2 is followed by 0.
  auto id = static_cast<int16_t>(EntryCount());
  while (Contains(id)) {
    id = id == -2 ? int16_t{0} : static_cast<int16_t>(id + 1);
  }
  // -1 can only come out when the entry count itself casts to -1 and no entry holds that id.
  if (id == TABSBlobReference::kLargeBlobId) {
    RaiseEngineError(blob_error::kInvalidId, "Invalid blob field ID");
  }
  return id;
}

void TABSSmallBlobPage::StoreCount() {
  Put(Data(), 0, static_cast<uint16_t>(offsets_.size()));
}

int16_t TABSSmallBlobPage::AddEntry(TABSBlobHeader header, const uint8_t* bytes,
                                    int32_t size_in_index) {
  const int64_t entry_size = kHeaderSize + header.stored_length;
  // Example: with D = 4000 and the first free byte at 3950, a 40-byte BLOB needs 62 bytes and is
  // refused as page full.
  if (header.stored_length < 0 || end_ + entry_size > data_size_) {
    RaiseEngineErrorFmt(
        blob_error::kPageFull,
        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, "
        "BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d",
        {EntryCount(), end_, entry_size, static_cast<int32_t>(data_size_), size_in_index});
  }
  // The caller's id is replaced by a fresh one, which is returned.
  header.blob_id = NewId();
  header.Encode(Data() + end_);
  // An empty BLOB copies nothing, so bytes is not read for it.
  if (header.stored_length > 0) {
    std::memcpy(Data() + end_ + kHeaderSize, bytes, static_cast<size_t>(header.stored_length));
  }
  offsets_.push_back(end_);
  end_ += static_cast<int32_t>(entry_size);
  StoreCount();
  MarkDirty();
  return header.blob_id;
}

TABSStoredBlob TABSSmallBlobPage::ReadEntry(int16_t blob_id) const {
  const int32_t index = Find(blob_id);
  if (index < 0) RaiseEngineError(blob_error::kNotFound, "Cannot find blob field");
  const uint8_t* entry = Data() + offsets_[static_cast<size_t>(index)];
  TABSStoredBlob blob{TABSBlobHeader::Decode(entry), {}};
  blob.bytes.assign(entry + kHeaderSize, entry + kHeaderSize + blob.header.stored_length);
  return blob;
}

int32_t TABSSmallBlobPage::RemoveEntry(int16_t blob_id) {
  const int32_t index = Find(blob_id);
  if (index < 0) RaiseEngineError(blob_error::kNotFound, "Cannot find blob field");
  const int32_t start = offsets_[static_cast<size_t>(index)];
  const int32_t next = static_cast<size_t>(index) + 1 < offsets_.size()
                           ? offsets_[static_cast<size_t>(index) + 1]
                           : end_;
  const int32_t removed = next - start;
  // Worked example: with entries at 2 (30 bytes) and 32 (50 bytes) and end 82, removing the first
  // moves 50 bytes to offset 2, clears bytes 52 to 81, and the remaining offset becomes 2.
  std::memmove(Data() + start, Data() + next, static_cast<size_t>(end_ - next));
  // The freed tail is cleared so that no copy of the removed bytes stays on the page.
  std::memset(Data() + end_ - removed, 0, static_cast<size_t>(removed));
  offsets_.erase(offsets_.begin() + index);
  for (size_t i = static_cast<size_t>(index); i < offsets_.size(); ++i) offsets_[i] -= removed;
  end_ -= removed;
  StoreCount();
  MarkDirty();
  // Returns the bytes freed, header included.
  return removed;
}

}  // namespace tabshift
