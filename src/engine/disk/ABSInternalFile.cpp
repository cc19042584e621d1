/*
 * Keeps a byte sequence in a chain of database pages, with a header at the start of the first
 * page's data and each page's header naming the next page. The transacted file fetches pages
 * through the page manager, holding them with PageHold and marking them dirty. It rewrites the
 * whole content, optionally compressed, and grows or shrinks the chain in SetSize before copying
 * in. The direct file walks the chain once on Open or Create and keeps the page numbers. It maps
 * positions to page offsets for partial reads, writes and byte locks, with no compression.
 * ReadHeader checks every header read against the page count.
 */
#include "engine/disk/ABSInternalFile.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSCompression.h"

namespace tabshift {

namespace {

// Size of a page's own header in the direct file. WalkChain reads this many bytes, and in-page
// offsets of data start after it.
constexpr int32_t kPageHeaderSize = 40;
// zlib never expands more than this many times.
constexpr int64_t kZlibMaxRatio = 1032;

// memcpy lets the fields at odd offsets such as data + 1 be read without alignment needs.
template <typename T>
T GetLe(const uint8_t* data) {
  T value{};
  std::memcpy(&value, data, sizeof value);
  return value;
}

template <typename T>
void PutLe(uint8_t* data, T value) {
  std::memcpy(data, &value, sizeof value);
}

[[noreturn]] void RaiseCorrupt() {
  RaiseEngineError(internal_file_error::kDecompression,
                   "Table file decompression error. Possible table corruption");
}

[[noreturn]] void RaiseMissingPage(int32_t index) {
  RaiseEngineErrorFmt(
      internal_file_error::kMissingPage,
      "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
      {index});
}

// Releases a fetched page however the block is left.
class PageHold {
 public:
  // A null page gives an empty hold; the destructor and Reset release only a non-null page.
  PageHold(TABSPageManager& pages, TABSPage* page) : pages_(pages), page_(page) {}
  ~PageHold() {
    if (page_ != nullptr) pages_.ReleasePage(page_);
  }
  PageHold(const PageHold&) = delete;
  PageHold& operator=(const PageHold&) = delete;
  TABSPage& operator*() const { return *page_; }
  TABSPage* operator->() const { return page_; }
  // Releases the held page before taking the new one, so one hold keeps at most one page while a
  // chain is walked.
  void Reset(TABSPage* page) {
    if (page_ != nullptr) pages_.ReleasePage(page_);
    page_ = page;
  }

 private:
  TABSPageManager& pages_;
  TABSPage* page_;
};

}  // namespace

namespace internal_file {

// Byte 0 holds kHeaderSize as a marker, then the stored size and the plain size as 4-byte values,
// then the compression code.
void WriteHeader(uint8_t* data, const Header& header) {
  data[0] = kHeaderSize;
  PutLe<int32_t>(data + 1, header.stored_size);
  PutLe<int32_t>(data + 5, header.plain_size);
  data[9] = header.compression;
}

// Refuses a wrong marker, negative sizes, an unknown compression code, or a stored size needing
// more pages than max_pages. An uncompressed header must also have equal plain and stored sizes. A
// zlib header may not claim a plain size beyond the expansion bound.
Header ReadHeader(const uint8_t* data, int32_t data_size, int32_t max_pages) {
  Header header;
  header.stored_size = GetLe<int32_t>(data + 1);
  header.plain_size = GetLe<int32_t>(data + 5);
  header.compression = data[9];
  if (data[0] != kHeaderSize || header.stored_size < 0 || header.plain_size < 0 ||
      header.compression > compression_algorithm::kPpm ||
      PagesFor(header.stored_size, data_size) > max_pages) {
    RaiseCorrupt();
  }
  if (header.compression == compression_algorithm::kNone &&
      header.plain_size != header.stored_size) {
    RaiseCorrupt();
  }
  if (header.compression == compression_algorithm::kZlib &&
      header.plain_size > int64_t{header.stored_size} * kZlibMaxRatio + 64) {
    RaiseCorrupt();
  }
  return header;
}

// Rounds up the pages needed for the header plus the stored bytes. If stored_size + kHeaderSize is
// 250 and data_size is 100, (250 + 99) / 100 gives 3 pages. A stored size of 0 still needs one
// page.
int32_t PagesFor(int64_t stored_size, int32_t data_size) {
  return static_cast<int32_t>((stored_size + kHeaderSize + data_size - 1) / data_size);
}

}  // namespace internal_file

// ---- transacted ----

TABSInternalDBTransactedAccessFile::TABSInternalDBTransactedAccessFile(TABSPageManager& pages,
                                                                       uint16_t page_type)
    : pages_(pages), page_type_(page_type) {}

// Allocates one page holding a default header and records its number, which is what opens the
// file.
int32_t TABSInternalDBTransactedAccessFile::Create(int32_t session) {
  if (IsOpen()) {
    RaiseEngineErrorFmt(internal_file_error::kTransactedExists,
                        "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {first_page_no_});
  }
  PageHold page(pages_, pages_.AddPage(session, page_type_));
  internal_file::WriteHeader(page->Data(), {});
  page->SetDirty(true);
  first_page_no_ = page->PageNo();
  return first_page_no_;
}

// Only the range of the page number is checked; the header is first read by GetSize and the other
// calls.
void TABSInternalDBTransactedAccessFile::Open(int32_t first_page_no) {
  if (first_page_no < 0 || first_page_no >= pages_.GetPageCount()) RaiseMissingPage(0);
  first_page_no_ = first_page_no;
}

void TABSInternalDBTransactedAccessFile::CheckOpen(const char* operation) const {
  if (!IsOpen()) {
    RaiseEngineErrorFmt(internal_file_error::kTransactedClosed,
                        "Cannot perform this operation (%s) on closed internal file", {operation});
  }
}

// Never below 1, so the one-page case passes ReadHeader's page bound.
int32_t TABSInternalDBTransactedAccessFile::MaxPages() {
  return std::max(pages_.GetPageCount(), 1);
}

TABSPage* TABSInternalDBTransactedAccessFile::FetchPage(int32_t session, int32_t page_no,
                                                        bool check_freshness) {
  return pages_.GetPage(session, page_no, check_freshness, static_cast<uint8_t>(page_type_));
}

// Refuses a next page number out of range or pointing at the page itself. `index` only names the
// page in the error.
int32_t TABSInternalDBTransactedAccessFile::NextOf(const TABSPage& page, int32_t index) {
  const int32_t next = page_layout::NextPageNo(page.Buffer());
  if (next < 0 || next >= pages_.GetPageCount() || next == page.PageNo()) RaiseMissingPage(index);
  return next;
}

TABSInternalDBTransactedAccessFile::SizeInfo TABSInternalDBTransactedAccessFile::GetSize(
    int32_t session, bool check_freshness) {
  CheckOpen("GetSize");
  PageHold page(pages_, FetchPage(session, first_page_no_, check_freshness));
  const internal_file::Header header =
      internal_file::ReadHeader(page->Data(), pages_.PageDataSize(), MaxPages());
  return {header.stored_size, header.plain_size, header.compression, page->ReadDuringUse()};
}

// The chain is made exactly long enough for stored_size, then the header is rewritten. If the old
// header is unreadable, the old size is taken to equal the new one, so the chain is neither
// trimmed nor extended. For example, with `have` 3 and `need` 1, the walk stops at the first page,
// the two pages after it are freed, and the first page's link is set to -1.
void TABSInternalDBTransactedAccessFile::SetSize(int32_t session, int32_t stored_size,
                                                 uint8_t compression, int32_t plain_size) {
  CheckOpen("SetSize");
  const int32_t data_size = pages_.PageDataSize();
  PageHold first(pages_, FetchPage(session, first_page_no_, true));
  int32_t current = GetLe<int32_t>(first->Data() + 1);
  if (current < 0 || first->Data()[0] != internal_file::kHeaderSize) current = stored_size;
  const int32_t have = std::min(internal_file::PagesFor(current, data_size), MaxPages());
  const int32_t need = internal_file::PagesFor(stored_size, data_size);
  const int32_t keep = std::min(have, need);
  // Walk to the page that stays last of the old chain (or becomes the new last page).
  PageHold page(pages_, nullptr);
  // `at` is either the first page, held by `first`, or the page held by `page`. Both holds stay
  // alive while it is used.
  TABSPage* at = &*first;
  // The kept pages go to FreeTail, so a tail that links back into them is not freed.
  std::vector<int32_t> kept{first_page_no_};
  for (int32_t index = 1; index < keep; ++index) {
    const int32_t next = NextOf(*at, index);
    page.Reset(FetchPage(session, next, true));
    at = &*page;
    kept.push_back(next);
  }
  if (need < have) {
    FreeTail(session, page_layout::NextPageNo(at->Buffer()), have - need, kept);
    page_layout::SetNextPageNo(at->Buffer(), -1);
    at->SetDirty(true);
  }
  // Each new page is linked from `at`, which is marked dirty before Reset releases it and holds
  // the new page.
  for (int32_t index = have; index < need; ++index) {
    TABSPage* added = pages_.AddPage(session, page_type_);
    page_layout::SetNextPageNo(at->Buffer(), added->PageNo());
    at->SetDirty(true);
    page.Reset(added);
    at = added;
  }
  internal_file::WriteHeader(first->Data(), {stored_size, plain_size, compression});
  first->SetDirty(true);
}

// `seen` is taken by value, so the caller's list is unchanged. Page numbers are gathered first and
// deleted only after the walk, when no tail page is held.
void TABSInternalDBTransactedAccessFile::FreeTail(int32_t session, int32_t next, int32_t count,
                                                  std::vector<int32_t> seen) {
  std::vector<int32_t> tail;
  for (int32_t index = 0; index < count; ++index) {
    // A damaged tail is left where it is rather than freeing a page still in use.
    if (next < 0 || next >= pages_.GetPageCount() ||
        std::find(seen.begin(), seen.end(), next) != seen.end()) {
      break;
    }
    PageHold page(pages_, FetchPage(session, next, true));
    seen.push_back(next);
    tail.push_back(next);
    next = page_layout::NextPageNo(page->Buffer());
  }
  for (const int32_t page_no : tail) pages_.DeletePage(session, page_no);
}

// The first page's data starts after the file header; each later page gives its whole data area
// from offset 0. So the first page gives data_size − kHeaderSize bytes and each later page
// data_size. The first page is fetched even when count is 0.
void TABSInternalDBTransactedAccessFile::CopyOut(int32_t session, uint8_t* buffer, int32_t count,
                                                 bool check_freshness) {
  const int32_t data_size = pages_.PageDataSize();
  PageHold page(pages_, FetchPage(session, first_page_no_, check_freshness));
  int32_t offset = internal_file::kHeaderSize;
  int32_t done = 0;
  if (count == 0) return;
  for (int32_t index = 1;; ++index) {
    const int32_t take = std::min(count - done, data_size - offset);
    std::memcpy(buffer + done, page->Data() + offset, static_cast<size_t>(take));
    done += take;
    if (done == count) return;
    page.Reset(FetchPage(session, NextOf(*page, index), check_freshness));
    offset = 0;
  }
}

// Same walk as CopyOut, but each page is marked dirty. It relies on SetSize having made the chain
// long enough for count bytes.
void TABSInternalDBTransactedAccessFile::CopyIn(int32_t session, const uint8_t* buffer,
                                                int32_t count) {
  const int32_t data_size = pages_.PageDataSize();
  PageHold page(pages_, FetchPage(session, first_page_no_, true));
  int32_t offset = internal_file::kHeaderSize;
  int32_t done = 0;
  for (int32_t index = 1;; ++index) {
    const int32_t put = std::min(count - done, data_size - offset);
    std::memcpy(page->Data() + offset, buffer + done, static_cast<size_t>(put));
    page->SetDirty(true);
    done += put;
    if (done == count) return;
    page.Reset(FetchPage(session, NextOf(*page, index), true));
    offset = 0;
  }
}

// Reads the first `count` bytes of the plain content, which may not exceed plain_size.
// Uncompressed content goes straight into `buffer`. Compressed content needs every stored byte,
// because the whole stream is decompressed before the prefix is copied out.
void TABSInternalDBTransactedAccessFile::Read(int32_t session, uint8_t* buffer, int32_t count,
                                              bool check_freshness) {
  CheckOpen("ReadFile");
  const SizeInfo size = GetSize(session, check_freshness);
  if (count < 0 || size.plain_size < count) {
    RaiseEngineErrorFmt(internal_file_error::kReadBeyondSize,
                        "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                        {size.plain_size, count});
  }
  const bool compressed = size.compression != compression_algorithm::kNone;
  const int32_t wanted = compressed ? size.stored_size : count;
  std::vector<uint8_t> stored(compressed ? static_cast<size_t>(wanted) : 0);
  uint8_t* target = compressed ? stored.data() : buffer;
  CopyOut(session, target, wanted, check_freshness);
  // A count of 0 needs no decompression; for uncompressed content CopyOut has already filled
  // `buffer`.
  if (!compressed || count == 0) return;
  TABSMemoryBlock plain;
  size_t plain_size = 0;
  if (!DecompressBuffer(size.compression, stored.data(), stored.size(),
                        static_cast<size_t>(size.plain_size), plain, plain_size) ||
      plain_size < static_cast<size_t>(count)) {
    RaiseCorrupt();
  }
  std::memcpy(buffer, plain.data(), static_cast<size_t>(count));
}

std::vector<uint8_t> TABSInternalDBTransactedAccessFile::ReadAll(int32_t session,
                                                                 bool check_freshness) {
  CheckOpen("ReadFile");
  const SizeInfo size = GetSize(session, check_freshness);
  std::vector<uint8_t> content(static_cast<size_t>(size.plain_size));
  Read(session, content.data(), size.plain_size, check_freshness);
  return content;
}

// The size and compression code are written with SetSize before the bytes are copied in, so the
// chain fits the stored length. Compression is tried only for non-empty content, and a failure
// raises before the file changes.
void TABSInternalDBTransactedAccessFile::Write(int32_t session, const uint8_t* buffer,
                                               uint8_t compression, uint8_t mode, int32_t count) {
  CheckOpen("WriteFile");
  const uint8_t* stored = buffer;
  int32_t stored_size = count;
  TABSMemoryBlock packed;
  if (compression != compression_algorithm::kNone && count > 0) {
    size_t packed_size = 0;
    if (!CompressBuffer(compression, mode, buffer, static_cast<size_t>(count), packed,
                        packed_size)) {
      RaiseEngineError(internal_file_error::kCompression, "Table file compression error");
    }
    stored = packed.data();
    stored_size = static_cast<int32_t>(packed_size);
  }
  // Empty content is stored plain: there is nothing to decompress.
  const uint8_t code = count > 0 ? compression : compression_algorithm::kNone;
  SetSize(session, stored_size, code, count);
  if (stored_size > 0) CopyIn(session, stored, stored_size);
}

// The page count comes from the header, and the chain is walked to collect every page number. The
// last page is released before deletion, so no page is deleted while held. The file is closed
// afterwards.
void TABSInternalDBTransactedAccessFile::Delete(int32_t session) {
  CheckOpen("Delete");
  const int32_t max_pages = MaxPages();
  PageHold page(pages_, FetchPage(session, first_page_no_, true));
  const int32_t count = internal_file::PagesFor(
      internal_file::ReadHeader(page->Data(), pages_.PageDataSize(), max_pages).stored_size,
      pages_.PageDataSize());
  std::vector<int32_t> chain{first_page_no_};
  for (int32_t index = 1; index < count; ++index) {
    page.Reset(FetchPage(session, NextOf(*page, index), true));
    chain.push_back(page->PageNo());
  }
  page.Reset(nullptr);
  for (const int32_t page_no : chain) pages_.DeletePage(session, page_no);
  Close();
}

// An open file is required even outside repair mode, where nothing else happens. In repair mode,
// the first page is fetched with any page type and no freshness check. Its layout is reset to this
// file's type, keeping its write counter, and an empty header is written.
void TABSInternalDBTransactedAccessFile::Reset(int32_t session) {
  if (!IsOpen()) RaiseEngineError(internal_file_error::kResetClosed, "Invalid page number");
  if (!pages_.RepairMode()) return;
  PageHold page(pages_, pages_.GetPage(session, first_page_no_, false, page_header::kAnyPageType));
  page_layout::Initialize(page->Buffer(), page_type_, page->WriteCounter());
  internal_file::WriteHeader(page->Data(), {});
  page->SetDirty(true);
}

// ---- direct ----

TABSInternalDBDirectAccessFile::TABSInternalDBDirectAccessFile(TABSDiskPageManager& pages,
                                                               uint16_t page_type)
    : pages_(pages), page_type_(page_type) {}

// A negative size is refused with the write-beyond-end error. PagesFor decides how many pages to
// allocate, each added with encryption on write turned off. Each is linked from the previous page,
// which `previous` holds until the link is set. The header names `size` as both stored and plain
// size with compression code 0.
int32_t TABSInternalDBDirectAccessFile::Create(int32_t session, int32_t size) {
  if (IsOpen()) {
    RaiseEngineErrorFmt(internal_file_error::kDirectExists,
                        "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {chain_.front()});
  }
  if (size < 0) {
    RaiseEngineErrorFmt(internal_file_error::kWriteBeyondEnd,
                        "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {0, 0, size});
  }
  const int32_t count = internal_file::PagesFor(size, pages_.PageDataSize());
  std::vector<int32_t> chain;
  PageHold previous(pages_, nullptr);
  for (int32_t index = 0; index < count; ++index) {
    TABSPage* page = pages_.AddPage(session, page_type_);
    page->SetEncryptOnWrite(false);
    if (index == 0) internal_file::WriteHeader(page->Data(), {size, size, 0});
    if (index > 0) page_layout::SetNextPageNo(previous->Buffer(), page->PageNo());
    chain.push_back(page->PageNo());
    previous.Reset(page);
  }
  chain_ = std::move(chain);
  size_ = size;
  // A one-page file may use its whole data area after the header; a longer chain is limited to
  // `size`.
  usable_ = chain_.size() == 1 ? pages_.PageDataSize() - internal_file::kHeaderSize : size;
  return chain_.front();
}

// Follows next-page links from each page's 40-byte header until a link of -1, with no full page
// fetch. Every page must be in range and of this file's type. Once the chain reaches the
// database's page count, the next step raises.
std::vector<int32_t> TABSInternalDBDirectAccessFile::WalkChain(int32_t first_page_no) {
  const int32_t page_count = pages_.GetPageCount();
  std::vector<int32_t> chain;
  uint8_t header[kPageHeaderSize];
  for (int32_t page_no = first_page_no; page_no != -1; page_no = page_layout::NextPageNo(header)) {
    // A chain longer than the file has a loop.
    if (page_no < 0 || page_no >= page_count || static_cast<int32_t>(chain.size()) >= page_count) {
      RaiseMissingPage(static_cast<int32_t>(chain.size()));
    }
    pages_.ReadPagePart(page_no, 0, kPageHeaderSize, header);
    const uint16_t found = page_layout::PageType(header);
    if (found != page_type_) {
      RaiseEngineErrorFmt(internal_file_error::kWrongPageType,
                          "Invalid PageType found: %d but expecting: %d",
                          {int32_t{found}, int32_t{page_type_}});
    }
    chain.push_back(page_no);
  }
  return chain;
}

// The file header is read at kPageHeaderSize in the first page. ReadHeader is bounded by the
// chain's length. The header's stored size must fit the chain's capacity: 3 pages of data_size 100
// hold 300 − kHeaderSize bytes.
void TABSInternalDBDirectAccessFile::Open(int32_t first_page_no) {
  if (IsOpen()) {
    RaiseEngineErrorFmt(internal_file_error::kDirectExists,
                        "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {chain_.front()});
  }
  std::vector<int32_t> chain = WalkChain(first_page_no);
  uint8_t header[internal_file::kHeaderSize];
  pages_.ReadPagePart(chain.front(), kPageHeaderSize, internal_file::kHeaderSize, header);
  const int32_t data_size = pages_.PageDataSize();
  const internal_file::Header stored =
      internal_file::ReadHeader(header, data_size, static_cast<int32_t>(chain.size()));
  // The usable size is what the chain holds; the header may only name less.
  const int32_t capacity =
      static_cast<int32_t>(chain.size()) * data_size - internal_file::kHeaderSize;
  if (stored.stored_size > capacity) RaiseMissingPage(static_cast<int32_t>(chain.size()));
  chain_ = std::move(chain);
  size_ = stored.stored_size;
  usable_ = chain_.size() == 1 ? capacity : size_;
}

// Clears the chain and both sizes; the file must be opened or created again before use.
void TABSInternalDBDirectAccessFile::Close() {
  chain_.clear();
  size_ = 0;
  usable_ = 0;
}

// The chain is walked again from disk rather than taken from chain_, and its pages are deleted as
// the database session.
void TABSInternalDBDirectAccessFile::Delete() {
  CheckOpen("Delete");
  const std::vector<int32_t> chain = WalkChain(chain_.front());
  for (const int32_t page_no : chain) pages_.DeletePage(kDatabaseSessionId, page_no);
  Close();
}

void TABSInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
  if (!IsOpen()) {
    RaiseEngineErrorFmt(internal_file_error::kDirectClosed,
                        "Cannot perform this operation (%s) on closed internal file", {operation});
  }
}

int32_t TABSInternalDBDirectAccessFile::GetSize() const {
  CheckOpen("GetSize");
  return size_;
}

// `usable_` itself is allowed, as the end position, but not beyond it.
void TABSInternalDBDirectAccessFile::CheckPosition(int32_t position) const {
  if (position < 0 || position > usable_) {
    RaiseEngineErrorFmt(internal_file_error::kSeekBeyondEnd,
                        "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {usable_, position});
  }
}

// Demands that position + 1 stay within `usable_`, so the byte itself lies inside the file.
void TABSInternalDBDirectAccessFile::CheckByte(int32_t position) const {
  // Position -1 would name a byte of the page header.
  CheckPosition(position < 0 ? position : position + 1);
}

// The file header comes first in the first page's data, so positions are shifted by kHeaderSize
// before dividing. Position data_size − kHeaderSize is thus the first byte of the second page.
int32_t TABSInternalDBDirectAccessFile::PageOf(int32_t position) const {
  return chain_[static_cast<size_t>((position + internal_file::kHeaderSize) /
                                    pages_.PageDataSize())];
}

// The offset counts from the start of the whole page, past its own header. Since it is at least
// kPageHeaderSize, no position maps to offset 0, the byte LockFile uses.
int32_t TABSInternalDBDirectAccessFile::OffsetOf(int32_t position) const {
  return kPageHeaderSize + (position + internal_file::kHeaderSize) % pages_.PageDataSize();
}

// Exactly one of `read_into` and `write_from` is non-null, and it picks the direction. The range
// must lie within `usable_`. The work is cut into parts that each end at or before the end of a
// page.
void TABSInternalDBDirectAccessFile::Transfer(int32_t position, int32_t count, uint8_t* read_into,
                                              const uint8_t* write_from) {
  CheckPosition(position);
  if (count < 0 || count > usable_ - position) {
    RaiseEngineErrorFmt(internal_file_error::kWriteBeyondEnd,
                        "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {usable_, position, count});
  }
  const int32_t page_end = pages_.PageSize();
  int32_t done = 0;
  while (done < count) {
    const int32_t at = position + done;
    const int32_t offset = OffsetOf(at);
    const int32_t part = std::min(count - done, page_end - offset);
    if (read_into != nullptr) {
      pages_.ReadPagePart(PageOf(at), offset, part, read_into + done);
    } else {
      pages_.WritePagePart(PageOf(at), offset, part, write_from + done);
    }
    done += part;
  }
}

void TABSInternalDBDirectAccessFile::Read(int32_t position, int32_t count, uint8_t* buffer) {
  CheckOpen("DirectReadBuffer");
  Transfer(position, count, buffer, nullptr);
}

void TABSInternalDBDirectAccessFile::Write(int32_t position, int32_t count, const uint8_t* buffer) {
  CheckOpen("DirectWriteBuffer");
  Transfer(position, count, nullptr, buffer);
}

// Byte 0 of the first page's header stands for the whole file; byte locks use other offsets.
bool TABSInternalDBDirectAccessFile::LockFile() {
  CheckOpen("LockFile");
  return pages_.LockPageByte(chain_.front(), 0);
}

bool TABSInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return pages_.UnlockPageByte(chain_.front(), 0);
}

bool TABSInternalDBDirectAccessFile::LockByte(int32_t position) {
  CheckOpen("LockByte");
  CheckByte(position);
  return pages_.LockPageByte(PageOf(position), OffsetOf(position));
}

bool TABSInternalDBDirectAccessFile::UnlockByte(int32_t position) {
  CheckOpen("UnlockByte");
  CheckByte(position);
  return pages_.UnlockPageByte(PageOf(position), OffsetOf(position));
}

// Locks through the disk file at the byte's file position, instead of through the page manager's
// LockPageByte.
bool TABSInternalDBDirectAccessFile::TryLockFile() {
  CheckOpen("TryLockFile");
  TABSDiskFile& file = pages_.File();
  return file.File().LockByte(file.PagePosition(chain_.front()));
}

bool TABSInternalDBDirectAccessFile::TryLockByte(int32_t position) {
  CheckOpen("TryLockByte");
  CheckByte(position);
  TABSDiskFile& file = pages_.File();
  return file.File().LockByte(file.PagePosition(PageOf(position)) + OffsetOf(position));
}

bool TABSInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
  CheckOpen("IsByteLocked");
  CheckByte(position);
  return pages_.IsPageByteLocked(PageOf(position), OffsetOf(position));
}

// A count that reaches past `usable_` is refused through CheckPosition's error. Each page's part
// is checked on the disk file, and the first locked part gives true; a count of 0 gives false.
bool TABSInternalDBDirectAccessFile::IsRegionLocked(int32_t position, int32_t count) {
  CheckOpen("IsRegionLocked");
  CheckPosition(position);
  if (count < 0 || count > usable_ - position) CheckPosition(position + count);
  TABSDiskFile& file = pages_.File();
  int32_t done = 0;
  while (done < count) {
    const int32_t at = position + done;
    const int32_t part = std::min(count - done, pages_.PageSize() - OffsetOf(at));
    if (file.File().IsRegionLocked(file.PagePosition(PageOf(at)) + OffsetOf(at), part)) return true;
    done += part;
  }
  return false;
}

}  // namespace tabshift
