// The internal files of one disk table: the metadata file (the field, index and constraint
// definitions in their stored form, then the int32 roots of the record and BLOB page indexes,
// zlib level 1), the header file (the autoincrement counters, the change counter and the record
// count) and the lock file (12 bytes per allowed connection, read and locked in place).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/ABSBaseConstraintDefs.h"
#include "engine/base/ABSBaseFieldDefs.h"
#include "engine/base/ABSBaseIndexDefs.h"
#include "engine/disk/ABSInternalFile.h"

namespace tabshift {

namespace table_files_error {
inline constexpr int32_t kNoFields = 20128;   // "Error creating table - no fields were specified"
inline constexpr int32_t kBadHeader = 20164;  // "Invalid table header data"
}  // namespace table_files_error

// The content of the metadata file.
struct TABSDiskTableMetadata {
  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  // Roots of the record and BLOB page indexes; -1 while the table has none.
  int32_t record_root_page_no = -1;
  int32_t blob_root_page_no = -1;
};

// The content of the header file.
struct TABSDiskTableHeader {
  std::vector<int64_t> autoinc_counters;
  int32_t change_counter = 0;
  int32_t record_count = 0;

  // The header of a new or emptied table: each autoincrement counter at its field's initial
  // value, the others and both counts 0.
  static TABSDiskTableHeader Initial(const TABSFieldDefs& fields);
};

class TABSDiskTableFiles {
 public:
  // The metadata file is stored zlib compressed at level 1.
  static constexpr uint8_t kMetadataCompression = 1;
  static constexpr uint8_t kMetadataCompressionMode = 1;
  // Bytes of the lock file per allowed connection.
  static constexpr int32_t kLockBytesPerConnection = 12;

  explicit TABSDiskTableFiles(TABSDiskPageManager& pages);

  // Creates the lock, metadata and header files under the session, in that order.
  void Create(int32_t session, int32_t max_connections);
  void Open(int32_t metadata_page_no, int32_t header_page_no, int32_t lock_page_no);
  void Close();
  bool IsOpen() const { return metadata_.IsOpen(); }
  // Frees the pages of all three files: the lock file's at the database session's commit, the
  // others at the session's.
  void Delete(int32_t session);

  void WriteMetadata(int32_t session, const TABSDiskTableMetadata& metadata);
  void ReadMetadata(int32_t session, TABSDiskTableMetadata& metadata);
  void WriteHeader(int32_t session, const TABSDiskTableHeader& header);
  // `field_count` bounds the content: more than (fields x 8 + 8) x 4 bytes is damage.
  TABSDiskTableHeader ReadHeader(int32_t session, int32_t field_count);

  TABSInternalDBTransactedAccessFile& MetadataFile() { return metadata_; }
  TABSInternalDBTransactedAccessFile& HeaderFile() { return header_; }
  TABSInternalDBDirectAccessFile& LockFile() { return lock_; }

 private:
  TABSInternalDBTransactedAccessFile metadata_;
  TABSInternalDBTransactedAccessFile header_;
  TABSInternalDBDirectAccessFile lock_;
};

}  // namespace tabshift
