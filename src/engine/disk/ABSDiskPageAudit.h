// The page audit (TABSDiskPageAudit, behind AuditPages): a read-only walk over every page a disk
// database reaches from its system directory, held against the free space maps. It follows the
// system directory, the session list and the table list, and per table the metadata, header and
// lock files, the record page directory with every record page it lists, the BLOB page directory
// with every small BLOB page, the pages of every large BLOB a record names, and the B-tree of every
// index. Every page belongs to at most one structure. The audit reports, in the order met:
//
// - a page reached twice (by two structures, or a chain that comes back to itself);
// - a page reached that the PFS page marks free, and a page marked in use that nothing
//   reaches (free space pages excepted); a page in use above the header's LastUsedPageNo, and
//   an extent the EAM page marks full that holds a free page;
// - a page number beyond the end of the file, or naming a free space page;
// - a chain of an internal file that holds other than its stored size; a B-tree page out of
//   its level's links or holding more entries than fit;
// - a directory entry naming a page that is not a page of its table, out of order, or
//   counting other than the page holds; a record naming a BLOB its table does not hold;
// - an index whose entries are out of order, do not match their rows, name no row, or do not
//   number the rows of the table.
//
// Damage never leads it past the file: every walk claims each page once, so no walk visits
// more pages than the file holds, and every count read from the file is checked before use.
// Engine errors met on the way become faults naming the structure.
//
// It reads under the database session, through the page manager (pages of the direct files
// and the free space pages straight from the file), and writes nothing. The caller holds the
// page manager's caller lock, as for every page manager call, and runs it while no session has
// uncommitted changes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/disk/ABSDiskPageManager.h"

namespace tabshift {

// What a page was reached as.
enum class TABSAuditPageKind : uint8_t {
  kUnreached = 0,
  kFreeSpace,
  kSystemDirectory,
  kSessionList,
  kTableList,
  kTableMetadata,
  kTableHeader,
  kTableLocks,
  kRecordDirectory,
  kRecordPage,
  kBlobDirectory,
  kSmallBlobPage,
  kLargeBlobPage,
  kIndexPage,
};
inline constexpr size_t kAuditPageKindCount = 14;
// "record page", "index page", ...
std::string_view AuditPageKindName(TABSAuditPageKind kind);

struct TABSAuditedPage {
  TABSAuditPageKind kind = TABSAuditPageKind::kUnreached;
  int32_t table = -1;  // index into TABSPageAuditResult::tables; -1 for the database's own
  int32_t index = -1;  // for index pages: the index's position in the table's definitions
};

struct TABSAuditedTable {
  std::string name;
  int32_t table_id = 0;
  std::vector<std::string> index_names;
  int64_t rows = 0;  // records found on the table's record pages
};

struct TABSPageAuditResult {
  // The faults in the order found, at most kMaxFaults of them; fault_count counts them all.
  static constexpr size_t kMaxFaults = 100;
  std::vector<std::string> faults;
  int64_t fault_count = 0;

  int32_t total_pages = 0;
  // Per page number below total_pages, what reached it.
  std::vector<TABSAuditedPage> pages;
  std::array<int64_t, kAuditPageKindCount> pages_per_kind{};
  std::vector<TABSAuditedTable> tables;

  bool Clean() const { return fault_count == 0; }
  int64_t Count(TABSAuditPageKind kind) const { return pages_per_kind[static_cast<size_t>(kind)]; }
  // The pages of one kind (of one table when `table` is not -1), in page order.
  std::vector<int32_t> PagesOf(TABSAuditPageKind kind, int32_t table = -1) const;
  // The index of the table of that name in `tables`, or -1.
  int32_t TableIndex(std::string_view name) const;
};

// The entry point: audits the database of an open page manager.
TABSPageAuditResult AuditPages(TABSDiskPageManager& pages);

}  // namespace tabshift
