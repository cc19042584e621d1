// Internal files: the byte streams the database keeps about itself (system directory, table
// list, session list, and each table's metadata, header and lock files), stored in chains of
// pages of one page type linked through NextPageNo (-1 ends a chain). A file is named by the
// number of its first page. With D the page data size, the first page's data area starts with a
// 10-byte internal file header and the stream continues from the first data byte of each
// following page, so a chain holding n stored bytes has ceil((n + 10) / D) pages.
//
//   offset 0  uint8  10, the length of this header
//   offset 1  int32  stored size: stream bytes held in the chain
//   offset 5  int32  plain size: the size before compression (the stored size when plain)
//   offset 9  uint8  compression code: 0 none, 1 zlib, 2 bzip2, 3 PPM
//
// Everything read from the file is damage-checked before use: header fields, chain lengths
// and page numbers. Damage raises an engine error, never an oversized allocation or a loop.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/disk/ABSDiskPageManager.h"

namespace tabshift {

namespace internal_file_error {
inline constexpr int32_t kTransactedExists = 30383;  // "Cannot create Internal file. File ..."
inline constexpr int32_t kTransactedClosed = 30389;  // "Cannot perform this operation (%s) ..."
inline constexpr int32_t kReadBeyondSize = 30387;    // "Cannot Read internal file. FileSize=..."
inline constexpr int32_t kCompression = 20187;       // "Table file compression error"
inline constexpr int32_t kDecompression = 20189;     // "Table file decompression error. ..."
inline constexpr int32_t kMissingPage = 20300;       // "Error getting %d-th table file page. ..."
inline constexpr int32_t kResetClosed = 20301;       // "Invalid page number"
inline constexpr int32_t kWrongPageType = 20155;     // "Invalid PageType found: %d but ..."
inline constexpr int32_t kDirectClosed = 20156;
inline constexpr int32_t kDirectExists = 20157;
inline constexpr int32_t kWriteBeyondEnd = 20158;  // "Cannot write after end of file. ..."
inline constexpr int32_t kSeekBeyondEnd = 20159;   // "Seek position bigger then file size. ..."
}  // namespace internal_file_error

namespace internal_file {
inline constexpr uint8_t kHeaderSize = 10;
// The internal file header at the start of the first page's data area.
struct Header {
  int32_t stored_size = 0;
  int32_t plain_size = 0;
  uint8_t compression = 0;
};
void WriteHeader(uint8_t* data, const Header& header);
// Raises the corruption error when the header cannot describe a chain of at most
// `max_pages` pages of `data_size` bytes.
Header ReadHeader(const uint8_t* data, int32_t data_size, int32_t max_pages);
// Pages of a chain holding `stored_size` bytes.
int32_t PagesFor(int64_t stored_size, int32_t data_size);
}  // namespace internal_file

// An internal file read and written through the page manager under a session: its changes
// belong to the session's change set and become visible when the session commits; its pages
// are encrypted like all others.
class TABSInternalDBTransactedAccessFile {
 public:
  struct SizeInfo {
    int32_t stored_size = 0;
    int32_t plain_size = 0;
    uint8_t compression = 0;
    // Whether the first page came from the file during this fetch.
    bool read_from_file = false;
  };

  TABSInternalDBTransactedAccessFile(TABSPageManager& pages, uint16_t page_type);

  // Allocates the first page, holding an empty stream, and opens the file on it.
  int32_t Create(int32_t session);
  void Open(int32_t first_page_no);
  void Close() { first_page_no_ = -1; }
  bool IsOpen() const { return first_page_no_ >= 0; }
  int32_t FirstPageNo() const { return first_page_no_; }
  uint16_t PageType() const { return page_type_; }
  // Frees every page of the chain at the session's commit and closes the file.
  void Delete(int32_t session);

  SizeInfo GetSize(int32_t session, bool check_freshness = true);
  // Grows or cuts the chain to hold `stored_size` bytes and records the sizes; pages cut off
  // are freed at the session's commit.
  void SetSize(int32_t session, int32_t stored_size, uint8_t compression, int32_t plain_size);
  // The first `count` bytes of the content, decompressed when stored compressed.
  void Read(int32_t session, uint8_t* buffer, int32_t count, bool check_freshness = true);
  // The whole content.
  std::vector<uint8_t> ReadAll(int32_t session, bool check_freshness = true);
  // Stores `count` bytes, compressed first when `compression` is not 0.
  void Write(int32_t session, const uint8_t* buffer, uint8_t compression, uint8_t mode,
             int32_t count);
  // Repair: gives the first page a fresh page header and an empty internal file header.
  void Reset(int32_t session);

 private:
  void CheckOpen(const char* operation) const;
  TABSPage* FetchPage(int32_t session, int32_t page_no, bool check_freshness);
  // The page number that follows `page` in the chain, checked to be a page of the file;
  // `index` is the position of the wanted page, for the message.
  int32_t NextOf(const TABSPage& page, int32_t index);
  // Copies `count` stored bytes out of or into the chain, starting at stream byte 0.
  // Frees, at the session's commit, the `count` pages of a chain cut off after its new last
  // page, starting at `next`; `seen` are the pages that stay.
  void FreeTail(int32_t session, int32_t next, int32_t count, std::vector<int32_t> seen);
  // A chain that ends before `count` bytes raises the missing-page error.
  void CopyOut(int32_t session, uint8_t* buffer, int32_t count, bool check_freshness);
  void CopyIn(int32_t session, const uint8_t* buffer, int32_t count);
  int32_t MaxPages();

  TABSPageManager& pages_;
  uint16_t page_type_;
  int32_t first_page_no_ = -1;
};

// An internal file created once with a fixed size and afterwards read, written and locked in
// place in the database file, outside any change set; its pages are never encrypted. Byte p of
// the file lies in chain page (p + 10) / D at data offset (p + 10) % D, the same place as in a
// transacted file.
class TABSInternalDBDirectAccessFile {
 public:
  TABSInternalDBDirectAccessFile(TABSDiskPageManager& pages, uint16_t page_type);

  // Allocates a chain for `size` bytes under the session; its pages reach the file, and the
  // file becomes usable, when the session commits.
  int32_t Create(int32_t session, int32_t size);
  // Walks the chain once, checking each page's type, and remembers its pages.
  void Open(int32_t first_page_no);
  void Close();
  bool IsOpen() const { return !chain_.empty(); }
  int32_t FirstPageNo() const { return IsOpen() ? chain_.front() : -1; }
  // Frees the chain's pages at the commit of the database session and closes the file.
  void Delete();

  // The size the file was created with. A file of one page may be read and written up to the
  // end of that page.
  int32_t GetSize() const;
  void Read(int32_t position, int32_t count, uint8_t* buffer);
  void Write(int32_t position, int32_t count, const uint8_t* buffer);

  // The whole-file lock: the first byte of the first page, which is no byte of the stream.
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t position);
  bool UnlockByte(int32_t position);
  // One attempt each, for callers that run their own retry or probe many bytes.
  bool TryLockFile();
  bool TryLockByte(int32_t position);
  bool IsByteLocked(int32_t position);
  bool IsRegionLocked(int32_t position, int32_t count);

 private:
  void CheckOpen(const char* operation) const;
  void CheckPosition(int32_t position) const;
  // A byte position inside the file.
  void CheckByte(int32_t position) const;
  // The page number and page offset of stream byte `position`.
  int32_t PageOf(int32_t position) const;
  int32_t OffsetOf(int32_t position) const;
  // Walks the chain from `first` with direct header reads.
  std::vector<int32_t> WalkChain(int32_t first_page_no);
  void Transfer(int32_t position, int32_t count, uint8_t* read_into, const uint8_t* write_from);

  TABSDiskPageManager& pages_;
  uint16_t page_type_;
  std::vector<int32_t> chain_;
  int32_t size_ = 0;
  int32_t usable_ = 0;
};

}  // namespace tabshift
