/*
 * Turns a table's metadata and header into the bytes of their internal files and back again.
 * Metadata is stored as the field, index and constraint definitions in their own stream form,
 * followed by two int32 roots, and is written with the metadata compression settings. The header
 * is packed by hand in host byte order: an int32 count, that many int64 counters, the change
 * counter, then the record count. ReadHeader checks sizes before it parses anything. Create, Open
 * and Delete handle the lock, metadata and header files in that order.
 */
#include "engine/disk/ABSDiskTableFiles.h"

#include <cstring>

#include "engine/base/ABSExcept.h"
#include "framework/Stream.h"

namespace tabshift {

namespace {

[[noreturn]] void RaiseBadHeader() {
  RaiseEngineError(table_files_error::kBadHeader, "Invalid table header data");
}

// A short read of a metadata root is reported under this decompression error code.
[[noreturn]] void RaiseCorrupt() {
  RaiseEngineError(internal_file_error::kDecompression,
                   "Table file decompression error. Possible table corruption");
}

// memcpy copies raw host-order bytes and avoids unaligned access.
template <typename T>
void Append(std::vector<uint8_t>& bytes, T value) {
  const size_t at = bytes.size();
  bytes.resize(at + sizeof value);
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Take does no bounds check: callers must make sure that at + sizeof(T) is within the size of
// bytes.
template <typename T>
T Take(const std::vector<uint8_t>& bytes, size_t& at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  at += sizeof value;
  return value;
}

int32_t ReadSectionRoot(TStream& stream) {
  int32_t value = 0;
  if (stream.Read(&value, sizeof value) != sizeof value) RaiseCorrupt();
  return value;
}

}  // namespace

TABSDiskTableHeader TABSDiskTableHeader::Initial(const TABSFieldDefs& fields) {
  TABSDiskTableHeader header;
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& field = fields.Item(i);
    // The range check is inclusive. There is one counter per field, so counter i belongs to field
    // i. For example, fields [Integer, AutoInc starting at 100] give the counters {0, 100}.
    const bool autoinc =
        field.AdvancedType >= adtAutoInc && field.AdvancedType <= adtAutoIncCardinal;
    header.autoinc_counters.push_back(autoinc ? field.AutoincInitialValue : 0);
  }
  return header;
}

TABSDiskTableFiles::TABSDiskTableFiles(TABSDiskPageManager& pages)
    : metadata_(pages, page_type::kTableMetaData),
      header_(pages, page_type::kTableMostUpdated),
      lock_(pages, page_type::kTableLocks) {}

void TABSDiskTableFiles::Create(int32_t session, int32_t max_connections) {
  // The lock file size is kLockBytesPerConnection times the connection count; with the default of
  // 500 connections this is 6000 bytes.
  lock_.Create(session, kLockBytesPerConnection * max_connections);
  metadata_.Create(session);
  header_.Create(session);
}

void TABSDiskTableFiles::Open(int32_t metadata_page_no, int32_t header_page_no,
                              int32_t lock_page_no) {
  try {
    lock_.Open(lock_page_no);
    metadata_.Open(metadata_page_no);
    header_.Open(header_page_no);
  } catch (...) {
    // Closing on failure means a partly opened set of files is not left open.
    Close();
    throw;
  }
}

void TABSDiskTableFiles::Close() {
  metadata_.Close();
  header_.Close();
  lock_.Close();
}

void TABSDiskTableFiles::Delete(int32_t session) {
  lock_.Delete();
  metadata_.Delete(session);
  header_.Delete(session);
}

void TABSDiskTableFiles::WriteMetadata(int32_t session, const TABSDiskTableMetadata& metadata) {
  TMemoryStream stream;
  metadata.fields.SaveToStream(stream);
  metadata.indexes.SaveToStream(stream);
  metadata.constraints.SaveToStream(stream);
  stream.Write(&metadata.record_root_page_no, sizeof metadata.record_root_page_no);
  stream.Write(&metadata.blob_root_page_no, sizeof metadata.blob_root_page_no);
  metadata_.Write(session, stream.Memory(), kMetadataCompression, kMetadataCompressionMode,
                  static_cast<int32_t>(stream.Size()));
}

void TABSDiskTableFiles::ReadMetadata(int32_t session, TABSDiskTableMetadata& metadata) {
  const std::vector<uint8_t> bytes = metadata_.ReadAll(session);
  TMemoryStream stream;
  // The guard avoids taking data() of an empty vector. The stream is rewound so the loaders start
  // at byte 0.
  if (!bytes.empty()) stream.Write(bytes.data(), bytes.size());
  stream.SetPosition(0);
  metadata.fields.LoadFromStream(stream);
  metadata.indexes.LoadFromStream(stream);
  metadata.constraints.LoadFromStream(stream);
  metadata.record_root_page_no = ReadSectionRoot(stream);
  metadata.blob_root_page_no = ReadSectionRoot(stream);
}

void TABSDiskTableFiles::WriteHeader(int32_t session, const TABSDiskTableHeader& header) {
  std::vector<uint8_t> bytes;
  Append<int32_t>(bytes, static_cast<int32_t>(header.autoinc_counters.size()));
  for (const int64_t counter : header.autoinc_counters) Append<int64_t>(bytes, counter);
  Append<int32_t>(bytes, header.change_counter);
  Append<int32_t>(bytes, header.record_count);
  // Where WriteMetadata passes its compression settings, the header passes 0 and 0.
  header_.Write(session, bytes.data(), 0, 0, static_cast<int32_t>(bytes.size()));
}

TABSDiskTableHeader TABSDiskTableFiles::ReadHeader(int32_t session, int32_t field_count) {
  // The stored plain size is checked before anything is read. For 3 fields the limit is (3×8+8)×4
  // = 128 bytes.
  const int64_t limit = (int64_t{field_count} * 8 + 8) * 4;
  const TABSInternalDBTransactedAccessFile::SizeInfo size = header_.GetSize(session);
  if (size.plain_size > limit) RaiseBadHeader();
  const std::vector<uint8_t> bytes = header_.ReadAll(session);
  size_t at = 0;
  // 12 bytes is the smallest valid header: the count, the change counter and the record count.
  if (bytes.size() < 4 + 8) RaiseBadHeader();
  const int32_t count = Take<int32_t>(bytes, at);
  // The count is bounded so that count int64 values plus the 8 trailing bytes fit. For 40 bytes,
  // at most (40−12)/8 = 3 counters. This also guards reserve against a huge count. Extra trailing
  // bytes are ignored.
  if (count < 0 || static_cast<size_t>(count) > (bytes.size() - 4 - 8) / 8) RaiseBadHeader();
  TABSDiskTableHeader header;
  header.autoinc_counters.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) header.autoinc_counters.push_back(Take<int64_t>(bytes, at));
  header.change_counter = Take<int32_t>(bytes, at);
  header.record_count = Take<int32_t>(bytes, at);
  return header;
}

}  // namespace tabshift
