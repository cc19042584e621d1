/*
 * Opens and checks the main file of a Udb file set and serves blocks, locks and field values to
 * the table engines. Setters are refused while the file is open; Open takes access and sharing
 * from the mode word, verifies and decodes the header, builds one TUdbTableEngine per directory
 * entry with its base offset, starts the tape, maps the head area and lets each table complete
 * interrupted work. Block reads decode and verify a checksum, reading again to tell an unstable
 * read from a corrupted block; block writes store the checksum and encode, going to the in-memory
 * overlay in ReadOnly mode, which every later read then sees. FieldValue and PartialRead locate
 * record bytes in cached data pages and BLOB bytes in the BLOB chain.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/System.h"
#include "udb/Crypts.h"
#include "udb/UdbLow.h"

namespace tabshift::udb {

using namespace low;

namespace {

// Compared after the password is cut to kMaxPassword characters; choosing it replaces the decoder
// and leaves password_ unchanged.
constexpr std::string_view kRawPagesPassword = "**RAWPAGES**";
constexpr size_t kMaxPassword = 128;

bool KnownModeWord(uint16_t mode) {
  return mode == kModeShare || mode == kModeReadOnly || mode == kModeDenyWrite ||
         mode == kModeExclusive;
}

// Any mode word whose low four bits are zero opens the file for reading only, any other for
// reading and writing.
platform::FileAccess AccessOf(uint16_t mode) {
  return (mode & 0x0F) == 0 ? platform::FileAccess::Read : platform::FileAccess::ReadWrite;
}

// Bits 4 to 6 choose sharing: 0x10 none, 0x20 read only, every other value read and write.
platform::FileShare SharingOf(uint16_t mode) {
  switch (mode & 0x70) {
    case 0x10:
      return platform::FileShare::None;
    case 0x20:
      return platform::FileShare::Read;
    default:
      return platform::FileShare::ReadWrite;
  }
}

// The catalogue's page size: low 9 bits cleared, 0 standing for 4096.
uint32_t PageSizeOf(uint16_t stored) {
  // Stored 0x1234 gives 0x1200 (4608); stored 0x01FF clears to 0 and gives 4096.
  const uint32_t size = stored & ~0x1FFu;
  return size == 0 ? kDefaultPageSize : size;
}

}  // namespace

TUdbFileEngine::TUdbFileEngine() : decoder_(NewFileSetDecoder()) {}

TUdbFileEngine::~TUdbFileEngine() {
  Close();
}

int32_t TUdbFileEngine::SetFileName(const std::string& name) {
  if (open_) return kUdbFileOpen;
  file_name_ = name;
  return kUdbOk;
}

int32_t TUdbFileEngine::SetPassword(std::string_view password) {
  if (open_) return kUdbFileOpen;
  password = password.substr(0, kMaxPassword);
  if (password == kRawPagesPassword) {
    decoder_ = std::make_unique<PlainDecoder>();
    return kUdbOk;
  }
  password_ = password;
  decoder_->SetKey(password_);
  return kUdbOk;
}

int32_t TUdbFileEngine::SetModeWord(uint16_t mode) {
  if (open_) return kUdbFileOpen;
  if (!KnownModeWord(mode_)) return kUdbWrongMode;
  mode_ = mode;
  return kUdbOk;
}

int32_t TUdbFileEngine::SetTapePath(const std::string& path) {
  if (open_) return kUdbFileOpen;
  tape_path_ = path;
  return kUdbOk;
}

int32_t TUdbFileEngine::Open() {
  if (open_) return kUdbOk;
  // Repairs kept in memory by an earlier session must not be laid over the newly opened file.
  overlay_.Clear();
  if (!handle_.Open(file_name_, AccessOf(mode_), SharingOf(mode_),
                    platform::FileCreation::OpenExisting)) {
    return kUdbCannotOpen;
  }
  std::vector<uint8_t> header(kHeaderSize);
  int32_t result = CheckHeader(header);
  if (result == kUdbOk) result = BuildTables(header);
  // A tape that cannot start fails the whole open as a write error.
  if (result == kUdbOk && !tape_path_.empty() && !tape_.Start(tape_path_)) {
    result = kUdbWriteError;
  }
  // BuildTables has already set open_, so a failure at any step resets it and releases tables,
  // tape and handle.
  if (result != kUdbOk) {
    open_ = false;
    tables_.clear();
    tape_.Close();
    handle_.Close();
    return result;
  }
  if (mode_ == kModeShare || mode_ == kModeReadOnly) {
    // The mapping covers the table heads and journal slots, from kHeadArray up to the data area
    // start.
    head_area_.Map(handle_, kHeadArray, data_area_start_ - kHeadArray);
  }
  // Each table completes interrupted writes now; their result codes do not change the open's
  // result.
  for (auto& table : tables_) table->OpenCheck();
  return kUdbOk;
}

// A file shorter than the header cannot be a Udb file.
int32_t TUdbFileEngine::CheckHeader(std::vector<uint8_t>& header) {
  // The header is read raw from offset 0; a short read means the file is no Udb file.
  if (handle_.ReadAt(0, header.data(), header.size()) != static_cast<int64_t>(header.size())) {
    return kUdbNotUdb;
  }
  if (Get32(header.data()) != kMagic) return kUdbNotUdb;
  if (Get16(header.data() + 4) != decoder_->Version()) return kUdbUnknownDecoder;
  // Decoding starts at kHeaderEncodedStart, so magic, decoder version and stored checksum (bytes 6
  // and 7) stay readable raw; a wrong key leaves garbage whose checksum fails.
  decoder_->Decode(header.data(), kHeaderSize, kHeaderEncodedStart);
  if (decoder_->Checksum(header.data(), kHeaderSize, kHeaderChecksumStart) !=
      Get16(header.data() + 6)) {
    return kUdbWrongPassword;
  }
  const uint32_t table_count = header[10];
  for (uint32_t t = 0; t < table_count; ++t) {
    const uint8_t* entry = header.data() + kDirectoryStart + kDirectoryEntrySize * t;
    // Each directory entry holds a name length at byte 0, key field count at 25, page size at 26
    // and field count at 28; an oversized name, a page size with low bits set or more key fields
    // than fields is reported as a wrong password, like a checksum mismatch.
    if (entry[0] > kMaxTableName || (Get16(entry + 26) & 0x1FF) != 0 || entry[25] > entry[28]) {
      return kUdbWrongPassword;
    }
  }
  // The format version is checked only after the password has proven right.
  if (Get16(header.data() + 8) > kNewestFormat) return kUdbOlderVersion;
  return kUdbOk;
}

// Descriptors that run past the header end make the catalogue unreadable (code 10).
int32_t TUdbFileEngine::BuildTables(const std::vector<uint8_t>& header) {
  format_version_ = Get16(header.data() + 8);
  tables_.clear();
  const uint32_t table_count = header[10];
  // Field descriptors follow the directory; table bases start after one head per table and each
  // advances by its page size plus a head: with two tables of 4096 and 8192 bytes, table 1 starts
  // 4096 + kHeadSize after table 0.
  uint32_t descriptor = kDirectoryStart + kDirectoryEntrySize * table_count;
  uint32_t base = kHeadArray + kHeadSize * table_count;
  for (uint32_t t = 0; t < table_count; ++t) {
    const uint8_t* entry = header.data() + kDirectoryStart + kDirectoryEntrySize * t;
    TUdbTableInfo info;
    info.name.assign(reinterpret_cast<const char*>(entry + 1), entry[0]);
    info.key_field_count = entry[25];
    info.page_size = PageSizeOf(Get16(entry + 26));
    for (uint32_t f = 0; f < entry[28]; ++f) {
      if (descriptor >= kHeaderSize) return kUdbTooManyTables;
      const uint32_t name_length = header[descriptor];
      // Formats below 3 use fixed descriptors with the name padded to kMaxFieldName; later ones
      // use a length byte, the name, a type byte and two size bytes, so "Price" takes 9 bytes with
      // the type at 6.
      const uint32_t size = format_version_ < 3 ? kLongDescriptorSize : name_length + 4;
      if (descriptor + size > kHeaderSize) return kUdbTooManyTables;
      const uint8_t* at = header.data() + descriptor;
      const uint32_t type_at = format_version_ < 3 ? 1 + kMaxFieldName : 1 + name_length;
      TUdbFieldInfo field;
      // The name is capped so an old-format length past kMaxFieldName cannot read into the type
      // byte.
      field.name.assign(reinterpret_cast<const char*>(at + 1),
                        std::min<uint32_t>(name_length, type_at - 1));
      field.type = at[type_at];
      field.size = Get16(at + type_at + 1);
      // A field's offset is the sum of the sizes before it; the sum is kept in 32 bits.
      field.offset = info.record_size;
      info.record_size += field.size;
      info.fields.push_back(std::move(field));
      descriptor += size;
    }
    const uint32_t page_size = info.page_size;
    tables_.push_back(std::make_unique<TUdbTableEngine>(*this, t, base, std::move(info)));
    base += page_size + kHeadSize;
  }
  data_area_start_ = base;
  // Open undoes this flag if a later step fails.
  open_ = true;
  return kUdbOk;
}

void TUdbFileEngine::Close() {
  if (!open_) return;
  // Table engines are destroyed before the flush, the unmap and the handle close.
  tables_.clear();
  Flush();
  head_area_.Unmap();
  handle_.Close();
  tape_.Close();
  overlay_.Clear();
  append_lock_count_ = 0;
  open_ = false;
}

void TUdbFileEngine::NoteRepair(const TUdbRepairNote& note) {
  if (repair_listener_) repair_listener_(note);
}

int64_t TUdbFileEngine::FileSize() {
  const int64_t size = handle_.Size();
  // A negative size (failure) is passed on unchanged.
  if (size < 0 || overlay_.Empty()) return size;
  return std::max<int64_t>(size, static_cast<int64_t>(overlay_.End()));
}

// A read that ends at the real end of the file goes on into what the overlay put past it.
int64_t TUdbFileEngine::ReadAt(uint32_t offset, uint8_t* buffer, uint32_t length) {
  int64_t got = handle_.ReadAt(offset, buffer, length);
  if (overlay_.Empty() || got < 0) return got;
  // Only a short read that reached the real end of the file, with the overlay reaching further, is
  // extended: a 1000-byte file, an overlay ending at 1200 and a 400-byte read at 900 gets 100
  // bytes, zero-fills up to 300 and returns 300 before patching.
  if (got < static_cast<int64_t>(length) && overlay_.End() > uint64_t{offset} + got &&
      handle_.Size() <= static_cast<int64_t>(uint64_t{offset} + got)) {
    const int64_t available =
        static_cast<int64_t>(std::min<uint64_t>(length, overlay_.End() - offset));
    std::memset(buffer + got, 0, static_cast<size_t>(available - got));
    got = available;
  }
  overlay_.Patch(offset, buffer, static_cast<uint64_t>(got));
  return got;
}

void TUdbFileEngine::Flush() {
  // modified_ stays set when flushing fails, so a later Flush tries again.
  if (modified_ && handle_.Flush()) modified_ = false;
}

int32_t TUdbFileEngine::ReadTwice(uint32_t offset, uint8_t* buffer, uint32_t length) {
  const int64_t got = ReadAt(offset, buffer, length);
  if (got == static_cast<int64_t>(length)) return kUdbOk;
  const int64_t size = FileSize();
  // A short read over bytes the file holds is a read failure; a read past the end is a corrupted
  // page.
  return size >= 0 && static_cast<uint64_t>(size) >= uint64_t{offset} + length ? kUdbReadError
                                                                               : kUdbPageCorrupted;
}

int32_t TUdbFileEngine::BlockRead(uint32_t offset, uint8_t* buffer, uint32_t length) {
  int32_t result = ReadTwice(offset, buffer, length);
  if (result != kUdbOk) return result;
  // The stored checksum sits in the first two decoded bytes and covers everything from byte 2.
  decoder_->Decode(buffer, length, 0);
  const uint16_t stored = Get16(buffer);
  const uint16_t sum = decoder_->Checksum(buffer, length, 2);
  if (stored == sum) return kUdbOk;
  // A mismatch read the same way twice is a corrupted block; otherwise the read is unstable.
  second_read_.resize(length);
  // The second read goes to its own buffer, so the caller's buffer keeps the first decoded read.
  result = ReadTwice(offset, second_read_.data(), length);
  if (result != kUdbOk) return result;
  decoder_->Decode(second_read_.data(), length, 0);
  if (Get16(second_read_.data()) != stored ||
      decoder_->Checksum(second_read_.data(), length, 2) != sum) {
    return kUdbReadError;
  }
  return kUdbPageCorrupted;
}

// The mapped head area answers only "still the remembered bytes?"; any other content, and any
// failure to read the area, takes the full way of a block read with its result codes.
bool TUdbFileEngine::UnchangedInHeadArea(uint32_t offset, uint32_t length,
                                         const TUdbReadMemo& memo) {
  // Needs a remembered good read, bytes that can be recognised in the map, and a mapping.
  if (!memo.valid || !memo.viewable || !head_area_.IsMapped()) return false;
  // The map shows the file, not the overlay, so a range the overlay covers is always read in full.
  if (overlay_.Touches(offset, length)) return false;
  raw_read_.resize(length);
  return head_area_.Read(offset, raw_read_.data(), length) && raw_read_ == memo.stored;
}

// A block whose first read fails its checksum goes through the full rule of BlockRead.
int32_t TUdbFileEngine::BlockReadRemembered(uint32_t offset, uint8_t* buffer, uint32_t length,
                                            TUdbReadMemo& memo) {
  if (UnchangedInHeadArea(offset, length, memo)) {
    std::memcpy(buffer, memo.decoded.data(), length);
    return kUdbOk;
  }
  raw_read_.resize(length);
  const int32_t result = ReadTwice(offset, raw_read_.data(), length);
  if (result != kUdbOk) return result;
  // A raw read equal to the remembered bytes reuses the decoded copy without decoding.
  if (memo.valid && memo.stored == raw_read_) {
    std::memcpy(buffer, memo.decoded.data(), length);
    return kUdbOk;
  }
  // The memo is invalidated before decoding, so every failing path below leaves it invalid.
  memo.valid = false;
  std::memcpy(buffer, raw_read_.data(), length);
  decoder_->Decode(buffer, length, 0);
  if (decoder_->Checksum(buffer, length, 2) != Get16(buffer)) {
    // BlockRead rereads and decides between corrupted and unstable.
    return BlockRead(offset, buffer, length);
  }
  // The swap leaves raw_read_ with the old bytes; it is resized on its next use.
  memo.stored.swap(raw_read_);
  memo.decoded.assign(buffer, buffer + length);
  memo.valid = true;
  memo.viewable =
      std::any_of(memo.stored.begin(), memo.stored.end(), [](uint8_t byte) { return byte != 0; });
  return kUdbOk;
}

int32_t TUdbFileEngine::BlockWrite(uint32_t offset, const uint8_t* buffer, uint32_t length) {
  // Writes reaching kWriteLimit are refused before anything is touched.
  if (uint64_t{offset} + length >= kWriteLimit) return kUdbWriteError;
  // The caller's buffer stays decoded; checksum and encoding are applied to a copy.
  write_buffer_.assign(buffer, buffer + length);
  Put16(write_buffer_.data(), decoder_->Checksum(write_buffer_.data(), length, 2));
  decoder_->Encode(write_buffer_.data(), length, 0);
  if (KeepsRepairsInMemory()) {
    // modified_ stays unset, so Flush has nothing to do for overlay writes.
    overlay_.Write(offset, write_buffer_.data(), length);
    return kUdbOk;
  }
  if (handle_.WriteAt(offset, write_buffer_.data(), length) != static_cast<int64_t>(length)) {
    return kUdbWriteError;
  }
  modified_ = true;
  return kUdbOk;
}

// Another holder of the byte makes the lock wait, retried every millisecond without limit.
int32_t TUdbFileEngine::LockByte(uint32_t offset) {
  // A lock held elsewhere reports EAGAIN and is retried after 1 ms; any other error fails at once.
  while (!handle_.Lock(offset, 1)) {
    if (handle_.LastError() != EAGAIN) return kUdbLockError;
    platform::SleepMilliseconds(1);
  }
  return kUdbOk;
}

int32_t TUdbFileEngine::UnlockByte(uint32_t offset) {
  while (!handle_.Unlock(offset, 1)) {
    // Unlock retries without sleeping; any error other than EAGAIN is reported as kUdbReadError.
    if (handle_.LastError() != EAGAIN) return kUdbReadError;
  }
  return kUdbOk;
}

int32_t TUdbFileEngine::AcquireAppendLock() {
  // Nestable: only the first acquisition locks the byte, and Exclusive mode never locks it, since
  // no other process can share the file.
  if (append_lock_count_ == 0 && mode_ != kModeExclusive) {
    const int32_t result = LockByte(kAppendLockByte);
    if (result != kUdbOk) return result;
  }
  ++append_lock_count_;
  return kUdbOk;
}

int32_t TUdbFileEngine::ReleaseAppendLock() {
  // A release without a matching acquisition does nothing.
  if (append_lock_count_ == 0) return kUdbOk;
  if (--append_lock_count_ == 0 && mode_ != kModeExclusive) return UnlockByte(kAppendLockByte);
  return kUdbOk;
}

int32_t TUdbFileEngine::CheckRecord(uint32_t table, uint32_t field, int64_t record) {
  if (!open_) return kUdbFileClosed;
  if (table >= tables_.size()) return kUdbTableNotFound;
  TUdbTableEngine& engine = *tables_[table];
  if (field >= engine.Info().fields.size()) return kUdbFieldNotFound;
  // The head is read so the record count checked next is current.
  const int32_t result = engine.EnsureHead();
  if (result != kUdbOk) return result;
  if (record < 0 || record >= engine.HeadValue(head::kRecordCount)) return kUdbRecordNotFound;
  // A record larger than a page fits no page, so no record can be located.
  if (engine.RecordsPerPage() == 0) return kUdbRecordTooLarge;
  return kUdbOk;
}

int32_t TUdbFileEngine::FieldValue(uint32_t table, uint32_t field, int64_t record,
                                   const uint8_t*& bytes) {
  int32_t result = CheckRecord(table, field, record);
  if (result != kUdbOk) return result;
  TUdbTableEngine& engine = *tables_[table];
  const uint32_t per_page = engine.RecordsPerPage();
  int slot = 0;
  // With 10 records per page, record 23 lies on data page 2 at position 3, so its field starts
  // kPageHeader + 3 × record_size + field offset into the slot.
  result = engine.LoadPage(kDataChain, static_cast<uint32_t>(record / per_page), slot);
  if (result != kUdbOk) return result;
  bytes = engine.SlotData(slot) + kPageHeader +
          static_cast<uint32_t>(record % per_page) * engine.Info().record_size +
          engine.Info().fields[field].offset;
  return kUdbOk;
}

int32_t TUdbFileEngine::PartialRead(uint32_t table, uint32_t field, int64_t record, uint32_t offset,
                                    uint32_t count, uint8_t* destination, uint32_t& done) {
  done = 0;
  int32_t result = CheckRecord(table, field, record);
  if (result != kUdbOk) return result;
  const TUdbFieldInfo& info = tables_[table]->Info().fields[field];
  // Only types 6 (fixed bytes within the record) and 7 (BLOB) can be read in parts.
  if (info.type != 6 && info.type != 7) return kUdbIncorrectFieldType;
  const uint8_t* bytes = nullptr;
  result = FieldValue(table, field, record, bytes);
  if (result != kUdbOk) return result;
  if (info.type == 6) {
    // An offset past the value copies nothing and succeeds with done 0.
    if (offset >= info.size) return kUdbOk;
    done = std::min<uint32_t>(count, info.size - offset);
    std::memcpy(destination, bytes + offset, done);
    return kUdbOk;
  }
  // A BLOB value must hold its length word at bytes 0 to 3 and its start at 4 to 7.
  if (info.size < 8) return kUdbIncorrectFieldType;
  const uint32_t length = Get32(bytes);
  const uint32_t start = Get32(bytes + 4);
  if (offset >= length) return kUdbOk;
  count = std::min(count, length - offset);
  result = ReadBlobBytes(*tables_[table], start, offset, count, destination);
  // On failure done stays 0 even if some bytes were copied.
  if (result == kUdbOk) done = count;
  return result;
}

// Raw position of BLOB byte a: s + a + 6 * floor((a + q) / (page size - 6)), where s is moved
// past a page header it falls into and q is its distance from the payload start.
int32_t TUdbFileEngine::ReadBlobBytes(TUdbTableEngine& table, uint32_t start, uint32_t offset,
                                      uint32_t count, uint8_t* destination) {
  const uint64_t page_size = table.PageSize();
  const uint64_t payload = page_size - kPageHeader;
  uint64_t s = start;
  uint64_t q = s % page_size;
  // A start inside a page header moves to that page's payload start. With page size 4096 and a
  // 6-byte header, start 4100 becomes 4102 with q 0, and byte 4090 maps to 4102 + 4090 + 6 = 8198,
  // byte 6 of page 2.
  if (q < kPageHeader) {
    s += kPageHeader - q;
    q = 0;
  } else {
    q -= kPageHeader;
  }
  const auto raw = [&](uint64_t a) { return s + a + kPageHeader * ((a + q) / payload); };
  const uint64_t pages = table.HeadValue(head::kBlobPages);
  // The page of the last requested byte must lie below the head's BLOB page count, checked before
  // any page is loaded.
  if (raw(uint64_t{offset} + count - 1) / page_size >= pages) return kUdbPageCorrupted;
  uint64_t a = offset;
  while (count > 0) {
    const uint64_t position = raw(a);
    const uint32_t within = static_cast<uint32_t>(position % page_size);
    // Each chunk ends at the page end; the next position, from raw, skips the following page's
    // header.
    const uint32_t chunk = std::min<uint32_t>(count, static_cast<uint32_t>(page_size) - within);
    int slot = 0;
    const int32_t result =
        table.LoadPage(kBlobChain, static_cast<uint32_t>(position / page_size), slot);
    if (result != kUdbOk) return result;
    // Copied at once, since the next LoadPage may reuse the slot.
    std::memcpy(destination, table.SlotData(slot) + within, chunk);
    destination += chunk;
    a += chunk;
    count -= chunk;
  }
  return kUdbOk;
}

}  // namespace tabshift::udb
