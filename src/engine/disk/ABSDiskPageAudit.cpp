/*
 * Checks a disk database file by walking every structure that can be reached from the system
 * directory and recording which structure holds each page. The result is a TABSPageAuditResult:
 * one owner per page, counts per kind of page, the tables met, and fault sentences. Run reads the
 * PFS and EAM free space pages first, because Claim consults their bits. It then walks the system
 * directory, the session list, the table list and, per table, its three internal files, its BLOB
 * and record page directories, the BLOBs its rows name and its indexes. Last, it compares the PFS
 * bits with what was claimed. A page can be claimed only once, and errors raised while reading a
 * structure become faults through Guard.
 */
#include "engine/disk/ABSDiskPageAudit.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSBTreePage.h"
#include "engine/core/ABSBTreeRecordIndex.h"
#include "engine/core/ABSBTreeTableIndex.h"
#include "engine/core/ABSFieldManager.h"
#include "engine/disk/ABSDiskTableFiles.h"
#include "engine/disk/ABSHeldPage.h"
#include "engine/disk/ABSLargeBlob.h"
#include "engine/disk/ABSSmallRecordPage.h"
#include "engine/disk/ABSSystemDirectory.h"
#include "framework/Exception.h"
#include "framework/Text.h"

namespace tabshift {

namespace {

// Every page the audit fetches or reads through the page manager is asked for under this one
// session id.
constexpr int32_t kSession = kDatabaseSessionId;
// Used to strip the page header from free space pages and to read just the header of each link of
// an internal file chain.
constexpr int32_t kPageHeaderSize = page_header::kSize;
// A key path holds at most this many levels; a deeper tree is damage.
constexpr int32_t kMaxTreeDepth = 32;
// One of the four two-bit codes ExtentCode can return; only this code is checked by
// CheckExtentCodes.
constexpr int kExtentFull = 3;
// A reference id that may name either kind of BLOB; the reader tries a large BLOB first.
constexpr int16_t kAmbiguousBlobId = 255;

// Copies sizeof(T) bytes as they lie into a T, so `data` needs no alignment; page entries are read
// at arbitrary offsets.
template <typename T>
T GetLe(const uint8_t* data) {
  T value{};
  std::memcpy(&value, data, sizeof value);
  return value;
}

// Wraps table and index names in double quotes after EscapeControls, so that damaged names cannot
// break the fault text.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(EscapeControls(text));
  quoted.push_back('"');
  return quoted;
}

// Codes above the highest known type are printed as a number because page_type::Name raises for
// them. For example, 40 gives "type 40", while a known code gives its name in single quotes.
std::string TypeName(uint16_t code) {
  if (code > page_type::kTableIndex) return "type " + std::to_string(code);
  std::string name(1, '\'');
  name.append(page_type::Name(code));
  name.push_back('\'');
  return name;
}

// For example, page 17 slot 3 gives "row at page 17 slot 3".
std::string RowText(const TABSRecordId& id) {
  return "row at page " + std::to_string(id.page_no) + " slot " + std::to_string(id.item_no);
}

// Packs a record id into one key for the index audit's set of named rows. The slot is taken as
// uint16 so that it fills the low 16 bits without borrowing from the page number. For example,
// page 5 slot 2 gives 5 * 65536 + 2 = 327682.
int64_t PackRecordId(const TABSRecordId& id) {
  return int64_t{id.page_no} * 65536 + static_cast<uint16_t>(id.item_no);
}

using Bytes = std::vector<uint8_t>;

}  // namespace

// The names are indexed by the enum value, so their order must follow the order of
// TABSAuditPageKind.
std::string_view AuditPageKindName(TABSAuditPageKind kind) {
  static constexpr std::string_view kNames[kAuditPageKindCount] = {"unreached page",
                                                                   "free space page",
                                                                   "system directory page",
                                                                   "session list page",
                                                                   "table list page",
                                                                   "table metadata page",
                                                                   "table header page",
                                                                   "table lock page",
                                                                   "record page directory page",
                                                                   "record page",
                                                                   "BLOB page directory page",
                                                                   "small BLOB page",
                                                                   "large BLOB page",
                                                                   "index page"};
  return kNames[static_cast<size_t>(kind)];
}

// Scans every page slot in order, so the list comes out ascending; a negative `table` matches
// pages of any table.
std::vector<int32_t> TABSPageAuditResult::PagesOf(TABSAuditPageKind kind, int32_t table) const {
  std::vector<int32_t> found;
  for (size_t page_no = 0; page_no < pages.size(); ++page_no) {
    if (pages[page_no].kind == kind && (table < 0 || pages[page_no].table == table)) {
      found.push_back(static_cast<int32_t>(page_no));
    }
  }
  return found;
}

// Returns the position of the first table whose name matches by table_list::SameName, or -1 when
// none does.
int32_t TABSPageAuditResult::TableIndex(std::string_view name) const {
  for (size_t i = 0; i < tables.size(); ++i) {
    if (table_list::SameName(tables[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

// The walk itself. Every structure claims its pages; a page claimed twice, beyond the file or
// marked free is a fault, and a structure stops at the first page it cannot claim, so that no
// walk runs longer than the file or round a loop.
class TABSDiskPageAudit {
 public:
  // The data size of a page is cached because every bound check on tree pages and internal file
  // headers uses it.
  explicit TABSDiskPageAudit(TABSDiskPageManager& pages)
      : pages_(pages), data_size_(pages.PageDataSize()) {}

  // The order is required: the free space maps must be read before any Claim, and
  // CheckFreeSpaceMaps can only find in-use pages that nothing reached after every walk has
  // claimed its pages. result_ is moved out, so Run gives a full result once.
  TABSPageAuditResult Run() {
    // Bounded by what the file holds, so a damaged page count cannot size the per-page table.
    result_.total_pages = PagesInFile(pages_.GetPageCount());
    // One owner slot per page, indexed by page number; claims and the final free space check both
    // read it.
    result_.pages.assign(static_cast<size_t>(result_.total_pages), {});
    ReadFreeSpaceMaps();
    AuditSystem();
    CheckFreeSpaceMaps();
    return std::move(result_);
  }

 private:
  using Owner = TABSAuditedPage;

  // What one table's walk gathers and needs.
  struct Table {
    // The position of the table in result_.tables; owners carry it so that Describe can name the
    // table.
    int32_t index = -1;
    int32_t table_id = 0;
    TABSDiskTableMetadata metadata;
    TABSDiskTableHeader header;
    // Built from the stored field definitions; it converts stored records into record buffers for
    // the BLOB and index checks.
    std::unique_ptr<TABSBaseFieldManager> fields;
    int32_t stored_size = 0;
    int32_t records_per_page = 0;
    // The record pages the record directory listed and this audit claimed; ReadRow reads rows only
    // from these pages.
    std::set<int32_t> record_pages;
    // Per small BLOB page listed, the ids of its entries.
    std::map<int32_t, std::set<int16_t>> blob_entries;
    // The (page, id) pairs of small BLOBs already named by some row; a second row naming the same
    // pair is a fault.
    std::set<std::pair<int32_t, int16_t>> blobs_named;
    // Counted by the record directory walk, then compared with the header's record count and with
    // each index's entry count.
    int64_t rows = 0;
  };

  // A B-tree being walked: the layout of its entries, the order of its keys, what to do with
  // each leaf entry, and per level the last page met and the next page it named.
  struct Tree {
    // The kind, table and index that every page of this tree is claimed for.
    Owner owner;
    uint16_t key_size = 0;
    uint16_t reference_size = 0;
    // Returns a negative, zero or positive result for two keys, which is how the key bounds of
    // leaf entries are checked.
    std::function<int(const uint8_t*, const uint8_t*)> compare_keys;
    // Called with the key and the reference of each leaf entry, in key order.
    std::function<void(const uint8_t*, const uint8_t*)> leaf_entry;
    // Both level vectors are indexed by depth, and -1 means that no page of that level has been
    // met yet.
    std::vector<int32_t> last_page = std::vector<int32_t>(kMaxTreeDepth, -1);
    std::vector<int32_t> last_next = std::vector<int32_t>(kMaxTreeDepth, -1);
    // Set at the first leaf; every later leaf must sit at the same depth.
    int32_t leaf_depth = -1;
  };

  // The pages the header counts, as far as the file holds them: a damaged count never sizes
  // the walk.
  int32_t PagesInFile(int32_t counted) {
    // The page count is the file size past page 0, divided by the page size, with a floor of 0.
    // For example, a file of 41340 bytes with page 0 at 380 and 4096-byte pages holds 10 pages, so
    // a header count of 12 raises a fault and gives 10.
    TABSDiskFile& file = pages_.File();
    const int64_t held =
        std::max<int64_t>(0, (file.File().GetSize() - file.PagePosition(0)) / file.PageSize());
    // A negative count from a damaged header gives 0 pages and no fault.
    if (counted <= held) return std::max(counted, 0);
    Fault("The file header counts " + std::to_string(counted) + " pages, the file holds " +
          std::to_string(held));
    return static_cast<int32_t>(held);
  }

  // ---- faults and owners ----

  void Fault(std::string text) {
    // Every fault is counted, even past kMaxFaults, so the total stays true while the stored list
    // stays bounded.
    ++result_.fault_count;
    if (result_.faults.size() >= TABSPageAuditResult::kMaxFaults) return;
    // A fault is a sentence; descriptions of owners start in lower case.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
      text[0] = static_cast<char>(text[0] - 32);
    result_.faults.push_back(std::move(text));
  }

  std::string TableName(int32_t table) const {
    // Owners that belong to no table, such as the free space maps, carry an index out of range and
    // print as "?".
    if (table < 0 || static_cast<size_t>(table) >= result_.tables.size()) return "?";
    return Quoted(result_.tables[static_cast<size_t>(table)].name);
  }

  // Builds the lower-case phrase that fault sentences use to name a structure, taking the table
  // name from the owner's table index.
  std::string Describe(const Owner& owner) const {
    const std::string table = TableName(owner.table);
    switch (owner.kind) {
      case TABSAuditPageKind::kFreeSpace:
        return "the free space maps";
      case TABSAuditPageKind::kSystemDirectory:
        return "the system directory";
      case TABSAuditPageKind::kSessionList:
        return "the session list";
      case TABSAuditPageKind::kTableList:
        return "the table list";
      case TABSAuditPageKind::kTableMetadata:
        return "the metadata file of table " + table;
      case TABSAuditPageKind::kTableHeader:
        return "the header file of table " + table;
      case TABSAuditPageKind::kTableLocks:
        return "the lock file of table " + table;
      case TABSAuditPageKind::kRecordDirectory:
        return "the record page directory of table " + table;
      case TABSAuditPageKind::kRecordPage:
        return "the record pages of table " + table;
      case TABSAuditPageKind::kBlobDirectory:
        return "the BLOB page directory of table " + table;
      case TABSAuditPageKind::kSmallBlobPage:
        return "the BLOB pages of table " + table;
      case TABSAuditPageKind::kLargeBlobPage:
        return "a large BLOB of table " + table;
      case TABSAuditPageKind::kIndexPage: {
        // Index owners are only made by AuditIndex with a table that is already in result_.tables,
        // so the table index is used here without a range check.
        const auto& names = result_.tables[static_cast<size_t>(owner.table)].index_names;
        const std::string name = owner.index >= 0 && static_cast<size_t>(owner.index) < names.size()
                                     ? names[static_cast<size_t>(owner.index)]
                                     : "?";
        return "index " + Quoted(name) + " of table " + table;
      }
      case TABSAuditPageKind::kUnreached:
        break;
    }
    return "nothing";
  }

  // Runs one structure's walk; an error it raises becomes a fault naming the structure.
  void Guard(const Owner& owner, const std::function<void()>& walk) {
    // Only the framework Exception becomes a fault; any other exception leaves Run.
    try {
      walk();
    } catch (const Exception& error) {
      Fault(Describe(owner) + " cannot be read: " + error.Message());
    }
  }

  // ---- free space maps ----

  int64_t PagesPerPfs() const { return pages_.FreeSpace().PagesPerPfsPage(); }

  // Reads a free space page straight from the file; empty after a fault.
  Bytes ReadFreeSpacePage(int64_t page_no, uint16_t expected_type) {
    // Reads through File() rather than the page cache, and takes the whole page, header included,
    // so that the type can be checked.
    Bytes page(pages_.PageSize());
    const auto number = static_cast<int32_t>(page_no);
    if (!pages_.File().ReadPage(number, page.data())) {
      Fault("Free space page " + std::to_string(page_no) + " cannot be read");
      return {};
    }
    const uint16_t found = page_layout::PageType(page.data());
    if (found != expected_type) {
      Fault("Free space page " + std::to_string(page_no) + " is a " + TypeName(found) +
            " page, expected " + TypeName(expected_type));
      return {};
    }
    // The page is marked directly instead of through Claim, which would consult the very maps
    // being read; no structure has claimed anything yet.
    result_.pages[static_cast<size_t>(page_no)] = {TABSAuditPageKind::kFreeSpace};
    ++result_.pages_per_kind[static_cast<size_t>(TABSAuditPageKind::kFreeSpace)];
    // Drops the page header, so byte 0 of the kept data area holds the bits of the first pages the
    // map covers.
    page.erase(page.begin(), page.begin() + kPageHeaderSize);
    return page;
  }

  void ReadFreeSpaceMaps() {
    const TABSDatabaseFreeSpaceManager& free_space = pages_.FreeSpace();
    const int64_t total = result_.total_pages;
    // Each PFS page covers PagesPerPfs pages; the loop stops at the first PFS page that would lie
    // beyond the file.
    for (int64_t k = 0; free_space.PfsPageNo(k) < total; ++k) {
      pfs_.push_back(ReadFreeSpacePage(free_space.PfsPageNo(k), page_type::kPfs));
    }
    // The loop stops once the EAM pages read cover every page, or when the next EAM page would lie
    // beyond the file.
    for (int64_t m = 0; m * free_space.PagesPerEamPage() < total; ++m) {
      if (free_space.EamPageNo(m) >= total) break;
      eam_.push_back(ReadFreeSpacePage(free_space.EamPageNo(m), page_type::kEam));
    }
  }

  // Whether the PFS page of the page was read.
  bool PfsKnown(int64_t page_no) const {
    // For example, with 1000 pages per PFS page, page 2345 is covered by map 2.
    const auto k = static_cast<size_t>(page_no / PagesPerPfs());
    return k < pfs_.size() && !pfs_[k].empty();
  }

  // The page's PFS bit; pages whose PFS page could not be read count as in use.
  bool MarkedInUse(int64_t page_no) const {
    // Treating unknown maps as in use keeps Claim from raising a "marked free" fault for every
    // page of an unreadable map.
    if (!PfsKnown(page_no)) return true;
    const Bytes& map = pfs_[static_cast<size_t>(page_no / PagesPerPfs())];
    const int64_t bit = page_no % PagesPerPfs();
    // Bits run from the low bit of each byte upward. For example, with 1000 pages per PFS page,
    // page 2345 is bit 345 of map 2, which is byte 43, bit 1.
    return (map[static_cast<size_t>(bit / 8)] >> (bit % 8) & 1) != 0;
  }

  // The EAM code of an extent, or -1 when its EAM page could not be read.
  int ExtentCode(int64_t extent) const {
    const TABSDatabaseFreeSpaceManager& free_space = pages_.FreeSpace();
    const auto m = static_cast<size_t>(extent / free_space.ExtentsPerEamPage());
    if (m >= eam_.size() || eam_[m].empty()) return -1;
    const int64_t entry = extent % free_space.ExtentsPerEamPage();
    // Four two-bit codes per byte, low bits first. For example, entry 6 lies in byte 1, shifted
    // right by 4.
    return eam_[m][static_cast<size_t>(entry / 4)] >> (2 * (entry % 4)) & 3;
  }

  void CheckFreeSpaceMaps() {
    const TABSDatabaseFreeSpaceManager& free_space = pages_.FreeSpace();
    int64_t highest_in_use = -1;
    for (int64_t page_no = 0; page_no < result_.total_pages; ++page_no) {
      // Pages whose map could not be read are not judged at all, neither for staying unreached nor
      // for counting toward the highest page in use.
      if (!PfsKnown(page_no)) continue;
      const bool in_use = MarkedInUse(page_no);
      // Free space pages must mark themselves in use; they are left out of the highest-in-use
      // check and the unreached check.
      if (free_space.IsFreeSpacePage(page_no)) {
        if (!in_use) Fault("Free space page " + std::to_string(page_no) + " is marked free");
        continue;
      }
      if (!in_use) continue;
      highest_in_use = page_no;
      // A page marked in use that no walk claimed, for example one left behind when its structure
      // was dropped or when a walk stopped early.
      if (result_.pages[static_cast<size_t>(page_no)].kind == TABSAuditPageKind::kUnreached) {
        Fault("Page " + std::to_string(page_no) +
              " is marked in use but nothing reaches it from the system directory");
      }
    }
    const int32_t last_used = pages_.File().Header().LastUsedPageNo;
    // Free space pages are left out of highest_in_use, so only pages of structures are held
    // against LastUsedPageNo.
    if (highest_in_use > last_used) {
      Fault("Page " + std::to_string(highest_in_use) + " is in use above LastUsedPageNo " +
            std::to_string(last_used));
    }
    CheckExtentCodes();
  }

  // An extent marked full is never searched again: a free page in it is lost to allocation.
  void CheckExtentCodes() {
    const int64_t extent_pages = pages_.File().Header().ExtentPageCount;
    // A count of 0 would keep the extent loop's condition true forever, so a non-positive count
    // skips the check.
    if (extent_pages <= 0) return;
    // Extent e covers pages e * count up to (e + 1) * count - 1, clipped at the end of the file.
    // For example, with 8 pages per extent, extent 3 covers pages 24 to 31.
    for (int64_t extent = 0; extent * extent_pages < result_.total_pages; ++extent) {
      if (ExtentCode(extent) != kExtentFull) continue;
      for (int64_t page_no = extent * extent_pages;
           page_no < std::min<int64_t>((extent + 1) * extent_pages, result_.total_pages);
           ++page_no) {
        if (PfsKnown(page_no) && !MarkedInUse(page_no)) {
          Fault("Extent " + std::to_string(extent) + " is marked full but page " +
                std::to_string(page_no) + " is free");
          // One fault per extent is enough; the rest of its pages are not checked.
          break;
        }
      }
    }
  }

  // ---- claiming and reading pages ----

  // Whether the page number names a page of the file that a structure may hold.
  bool InFile(int32_t page_no, const Owner& by) {
    // Page numbers of 0 or below are rejected as well, so no structure may hold page 0.
    if (page_no <= 0 || page_no >= result_.total_pages) {
      Fault(Describe(by) + " names page " + std::to_string(page_no) +
            ", beyond the end of the file of " + std::to_string(result_.total_pages) + " pages");
      return false;
    }
    // Free space pages were marked while reading the maps, and no structure may hold one.
    if (pages_.FreeSpace().IsFreeSpacePage(page_no)) {
      Fault(Describe(by) + " names page " + std::to_string(page_no) + ", a free space page");
      return false;
    }
    return true;
  }

  // Records that the structure holds the page; false when it may not be walked further.
  bool Claim(int32_t page_no, const Owner& by) {
    if (!InFile(page_no, by)) return false;
    TABSAuditedPage& page = result_.pages[static_cast<size_t>(page_no)];
    // The first claimant keeps the page, and the fault names both claimants. Returning false also
    // stops a walk that has come round to a page it already holds.
    if (page.kind != TABSAuditPageKind::kUnreached) {
      Fault("Page " + std::to_string(page_no) + " is reached twice: by " + Describe(page) +
            " and by " + Describe(by));
      return false;
    }
    page = by;
    ++result_.pages_per_kind[static_cast<size_t>(by.kind)];
    // A page marked free is still claimed and walked; only the fault is raised.
    if (!MarkedInUse(page_no)) {
      Fault("Page " + std::to_string(page_no) + " of " + Describe(by) +
            " is marked free in the PFS page");
    }
    return true;
  }

  TABSPage* Fetch(int32_t page_no) {
    // Any page type is accepted, so callers check the type themselves. Each fetched page must be
    // released, which TABSHeldPage or ReleasePage does.
    return pages_.GetPage(kSession, page_no, false, page_header::kAnyPageType);
  }

  bool HasType(const TABSPage& page, uint16_t type, const Owner& by) {
    if (page.PageType() == type) return true;
    Fault("Page " + std::to_string(page.PageNo()) + " of " + Describe(by) + " is a " +
          TypeName(page.PageType()) + " page, expected " + TypeName(type));
    return false;
  }

  // A page of the table's own: live, of the type, stamped with the table's id.
  static bool IsTablePage(const TABSPage& page, uint16_t type, int32_t table_id) {
    // Counters above kWrapAt include kFreedWriteCounter, which marks a freed page or a page whose
    // read failed, so such pages are never taken as the table's.
    return page.WriteCounter() <= page_layout::kWrapAt && page.PageType() == type &&
           page_layout::TableId(page.Buffer()) == table_id;
  }

  // ---- internal files ----

  // Walks an internal file's chain through the page headers, then checks that the chain holds
  // what its internal file header says. Direct files are stored plain and read in place.
  void WalkChain(int32_t first_page_no, uint16_t type, const Owner& by, bool direct) {
    // Loops are caught here before Claim, so a chain that comes back to itself is reported as a
    // loop rather than as a page reached twice.
    std::unordered_set<int32_t> chain;
    for (int32_t page_no = first_page_no; page_no != -1;) {
      if (chain.count(page_no) != 0) {
        Fault(Describe(by) + ": its chain loops back to page " + std::to_string(page_no));
        return;
      }
      if (!Claim(page_no, by)) return;
      chain.insert(page_no);
      uint8_t header[kPageHeaderSize];
      // Only the page header of each link is read, which is enough for the type and the next page
      // number.
      pages_.ReadPagePart(page_no, 0, kPageHeaderSize, header);
      if (page_layout::PageType(header) != type) {
        Fault("Page " + std::to_string(page_no) + " of " + Describe(by) + " is a " +
              TypeName(page_layout::PageType(header)) + " page, expected " + TypeName(type));
        return;
      }
      // A next page number of -1 ends the chain.
      page_no = page_layout::NextPageNo(header);
    }
    uint8_t file_header[internal_file::kHeaderSize];
    // The internal file header is read only when the whole chain was walked, since every early
    // stop returns. Direct files are read raw after the page header; the others are fetched
    // through the page manager.
    if (direct) {
      pages_.ReadPagePart(first_page_no, kPageHeaderSize, internal_file::kHeaderSize, file_header);
    } else {
      TABSHeldPage first(pages_, Fetch(first_page_no));
      std::memcpy(file_header, first->Data(), internal_file::kHeaderSize);
    }
    const internal_file::Header stored =
        internal_file::ReadHeader(file_header, data_size_, std::max(result_.total_pages, 1));
    const int32_t needed = internal_file::PagesFor(stored.stored_size, data_size_);
    // The stored size must need exactly as many pages as the chain holds; too long and too short
    // chains both raise a fault.
    if (needed != static_cast<int32_t>(chain.size())) {
      Fault(Describe(by) + " holds " + std::to_string(stored.stored_size) + " bytes, which take " +
            std::to_string(needed) + " pages, in a chain of " + std::to_string(chain.size()));
    }
  }

  // Walks and claims the system directory chain before loading it. When it cannot be loaded,
  // nothing else can be found, so the audit of structures ends there.
  void AuditSystem() {
    const Owner directory_owner{TABSAuditPageKind::kSystemDirectory};
    Guard(directory_owner, [&] {
      WalkChain(system_directory::kFirstPageNo, page_type::kFileSystemDirectory, directory_owner,
                false);
    });
    TABSSystemDirectory directory(pages_);
    bool readable = false;
    Guard(directory_owner, [&] {
      directory.Load(kSession);
      readable = true;
    });
    if (!readable) return;
    const int32_t session_list = directory.Find(system_directory::kSessionList);
    const int32_t table_list = directory.Find(system_directory::kTableList);
    const Owner session_owner{TABSAuditPageKind::kSessionList};
    const Owner list_owner{TABSAuditPageKind::kTableList};
    // Find gives a negative number when an entry is absent. When both entries are missing, only
    // the session list is named in the fault.
    if (session_list < 0 || table_list < 0) {
      Fault("The system directory names no " +
            std::string(session_list < 0 ? "session list" : "table list"));
      return;
    }
    // The session list is a direct file and is read raw; the table list is read through the page
    // manager.
    Guard(session_owner,
          [&] { WalkChain(session_list, page_type::kActiveSessionList, session_owner, true); });
    Guard(list_owner, [&] { WalkChain(table_list, page_type::kTableList, list_owner, false); });
    std::vector<TABSTableListEntry> entries;
    // The table list is loaded even if its chain walk raised a fault; a load error leaves
    // `entries` empty.
    Guard(list_owner, [&] {
      TABSTableListFile list(pages_);
      list.Open(table_list);
      list.Load(kSession);
      entries = list.Entries();
    });
    for (const TABSTableListEntry& entry : entries) {
      // Each table is added before its walk, so that Describe and TableName can name it while its
      // pages are being claimed.
      result_.tables.push_back({entry.name, entry.table_id, {}, 0});
      AuditTable(entry, static_cast<int32_t>(result_.tables.size() - 1));
    }
  }

  // ---- tables ----

  void AuditTable(const TABSTableListEntry& entry, int32_t index) {
    const Owner metadata_owner{TABSAuditPageKind::kTableMetadata, index};
    const Owner header_owner{TABSAuditPageKind::kTableHeader, index};
    const Owner lock_owner{TABSAuditPageKind::kTableLocks, index};
    // The three chains are walked each under its own Guard, so a damaged one does not stop the
    // others.
    Guard(metadata_owner, [&] {
      WalkChain(entry.metadata_page_no, page_type::kTableMetaData, metadata_owner, false);
    });
    Guard(header_owner, [&] {
      WalkChain(entry.header_page_no, page_type::kTableMostUpdated, header_owner, false);
    });
    Guard(lock_owner,
          [&] { WalkChain(entry.lock_page_no, page_type::kTableLocks, lock_owner, true); });
    Table table;
    table.index = index;
    table.table_id = entry.table_id;
    bool readable = false;
    // Any error while reading the metadata, the header or the field layout leaves the table
    // unreadable, and all of these errors are reported against the metadata file.
    Guard(metadata_owner, [&] {
      TABSDiskTableFiles files(pages_);
      files.Open(entry.metadata_page_no, entry.header_page_no, entry.lock_page_no);
      files.ReadMetadata(kSession, table.metadata);
      table.header = files.ReadHeader(kSession, table.metadata.fields.Count());
      table.fields = std::make_unique<TABSBaseFieldManager>(nullptr);
      table.fields->SetFieldDefs(table.metadata.fields);
      table.stored_size = table.fields->StoredRecordSize();
      table.records_per_page =
          RecordsPerPage(entry.name, table.stored_size, static_cast<uint16_t>(data_size_));
      readable = true;
    });
    // Without metadata no directory or index of the table is walked, so their pages stay unreached
    // and are reported later if marked in use.
    if (!readable) return;
    TABSAuditedTable& audited = result_.tables[static_cast<size_t>(index)];
    for (int i = 0; i < table.metadata.indexes.Count(); ++i) {
      audited.index_names.push_back(table.metadata.indexes.Item(i).Name);
    }
    // The BLOB directory must be walked before the record directory, because the rows' BLOB checks
    // during the record walk look up blob_entries.
    if (table.metadata.blob_root_page_no >= 0) AuditBlobDirectory(table);
    if (table.metadata.record_root_page_no >= 0) AuditRecordDirectory(table);
    audited.rows = table.rows;
    // The header's record count is compared with the rows actually read from the listed record
    // pages.
    if (static_cast<int32_t>(table.rows) != table.header.record_count) {
      Fault("Table " + TableName(index) + ": its header counts " +
            std::to_string(table.header.record_count) + " rows, its record pages hold " +
            std::to_string(table.rows));
    }
    // Indexes come after the record directory because ReadRow only reads rows from record_pages.
    for (int i = 0; i < table.metadata.indexes.Count(); ++i) {
      if (table.metadata.indexes.Item(i).RootPageNo >= 0) AuditIndex(table, i);
    }
  }

  // ---- B-trees ----

  void WalkTree(int32_t root_page_no, Tree& tree) {
    // The root is visited at depth 0 with open bounds. Afterwards, the last page met on each level
    // must name no next page.
    if (!VisitTreePage(tree, root_page_no, 0, nullptr, nullptr)) return;
    // Levels are checked from the root down and stop at the first depth the walk never reached.
    for (int32_t depth = 0; depth < kMaxTreeDepth && tree.last_page[depth] >= 0; ++depth) {
      if (tree.last_next[depth] != -1) {
        Fault("Page " + std::to_string(tree.last_page[depth]) + " of " + Describe(tree.owner) +
              " links on to page " + std::to_string(tree.last_next[depth]) +
              " at the end of its level");
      }
    }
  }

  // Checks a page's place in its level: linked back to the page met before it on the level,
  // and named as next by that page.
  bool CheckLevelLinks(Tree& tree, int32_t depth, int32_t page_no, int32_t prev, int32_t next) {
    // The first page met on a level must have prev -1. Each later page must point back to the page
    // met before it, which in turn must name it as next. For example, level pages 20 then 35 need
    // page 35 to have prev 20 and page 20 to have next 35.
    const int32_t before = tree.last_page[depth];
    const bool linked = prev == before && (before < 0 || tree.last_next[depth] == page_no);
    if (!linked) {
      Fault("Page " + std::to_string(page_no) + " of " + Describe(tree.owner) +
            " is not linked to page " + std::to_string(before) + " before it on its level");
    }
    tree.last_page[depth] = page_no;
    tree.last_next[depth] = next;
    return linked;
  }

  // Visits a page whose keys must lie between `lower` and `upper` (each null when open);
  // false when the walk cannot go on.
  bool VisitTreePage(Tree& tree, int32_t page_no, int32_t depth, const Bytes* lower,
                     const Bytes* upper) {
    // Built up front because most faults below name the page and its owner.
    const std::string where = "page " + std::to_string(page_no) + " of " + Describe(tree.owner);
    // The depth cap bounds both the recursion and the level vectors, which hold kMaxTreeDepth
    // entries.
    if (depth >= kMaxTreeDepth) {
      Fault("The tree of " + Describe(tree.owner) + " is deeper than 32 levels at " + where);
      return false;
    }
    // The page is claimed before it is read, so a child that points back to an ancestor stops the
    // walk as a page reached twice.
    if (!Claim(page_no, tree.owner)) return false;
    bool leaf = false;
    int32_t count = 0;
    int32_t entry_size = 0;
    int32_t prev = -1;
    int32_t next = -1;
    Bytes entries;
    {
      // The page is held only inside this block, and its entries are copied out, so no page stays
      // held while the children are visited.
      TABSHeldPage page(pages_, Fetch(page_no));
      if (!HasType(*page, page_type::kTableIndex, tree.owner)) return false;
      TABSBTreePage view(*page, tree.reference_size);
      leaf = view.IsLeaf();
      count = view.Count();
      entry_size = view.KeySize() + view.ReferenceSize();
      prev = view.PrevPageNo();
      next = view.NextPageNo();
      // The root flag must be set exactly at depth 0, and every page must carry the tree's key
      // size.
      if (view.IsRoot() != (depth == 0) || view.KeySize() != tree.key_size) {
        Fault("The header of " + where + " does not fit its place in the tree");
        return false;
      }
      // The entries and the B-tree header must fit the data area, and an inner page needs at least
      // one entry. For example, with 4-byte keys and 2-byte references, 700 entries take 4200
      // bytes, which do not fit a 4056-byte data area.
      if (count * entry_size + kBTreeHeaderSize > data_size_ || (!leaf && count == 0)) {
        Fault(where + " holds " + std::to_string(count) + " entries, which cannot be");
        return false;
      }
      entries.assign(view.Key(0), view.Key(0) + count * entry_size);
    }
    if (!CheckLevelLinks(tree, depth, page_no, prev, next)) return false;
    if (leaf) {
      if (tree.leaf_depth >= 0 && tree.leaf_depth != depth) {
        Fault("The leaves of " + Describe(tree.owner) + " lie at different depths");
        return false;
      }
      tree.leaf_depth = depth;
    }
    // For inner entry i, key i bounds child i from below and key i + 1 from above. Child 0
    // inherits the parent's lower bound and the last child inherits the parent's upper bound. The
    // bounds are inclusive, so equal keys at a boundary pass.
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* key = entries.data() + i * entry_size;
      if (leaf) {
        const bool inside = (lower == nullptr || tree.compare_keys(lower->data(), key) <= 0) &&
                            (upper == nullptr || tree.compare_keys(key, upper->data()) <= 0);
        if (!inside) {
          Fault("Entry " + std::to_string(i) + " of " + where +
                " is out of order: it lies outside the keys its parent gives the page");
          return false;
        }
        tree.leaf_entry(key, key + tree.key_size);
        continue;
      }
      const Bytes child_lower(key, key + tree.key_size);
      const bool has_upper = i + 1 < count;
      const Bytes child_upper =
          has_upper ? Bytes(key + entry_size, key + entry_size + tree.key_size) : Bytes();
      // In an inner entry, the reference after the key holds the child's page number as an int32.
      const int32_t child = GetLe<int32_t>(key + tree.key_size);
      if (!VisitTreePage(tree, child, depth + 1, i == 0 ? lower : &child_lower,
                         has_upper ? &child_upper : upper)) {
        return false;
      }
    }
    return true;
  }

  // Compares the leading 4 bytes as signed page numbers, the key of both page directories.
  static int ComparePageKeys(const uint8_t* left, const uint8_t* right) {
    const int32_t a = GetLe<int32_t>(left);
    const int32_t b = GetLe<int32_t>(right);
    return a < b ? -1 : a > b ? 1 : 0;
  }

  // Page directories are trees keyed by a 4-byte page number, with a 2-byte count as the leaf
  // value.
  Tree DirectoryTree(TABSAuditPageKind kind, const Table& table) {
    Tree tree;
    tree.owner = {kind, table.index};
    tree.key_size = 4;
    tree.reference_size = 2;
    tree.compare_keys = ComparePageKeys;
    return tree;
  }

  // A page directory lists each page once, in ascending order.
  bool InOrder(const Owner& directory, int32_t& previous, int32_t page_no) {
    // The order must be strictly ascending, so a page listed twice also faults. Keeping the
    // maximum stops one stray entry from faulting every later entry: for 10, 30, 20, 40 only 20
    // faults.
    const bool ascending = page_no > previous;
    if (!ascending) {
      Fault(Describe(directory) + " lists page " + std::to_string(page_no) + " after page " +
            std::to_string(previous) + ": out of order");
    }
    previous = std::max(previous, page_no);
    return ascending;
  }

  // Fetches a page a directory lists; null, after a fault, when it is not the table's.
  TABSPage* FetchListed(const Owner& directory, int32_t page_no, uint16_t type,
                        const Table& table) {
    // The page is checked before anyone claims it, so a page of another table or of another type
    // is never claimed for this one. On a mismatch the page is released here because no holder
    // owns it yet.
    if (!InFile(page_no, directory)) return nullptr;
    TABSPage* page = Fetch(page_no);
    if (IsTablePage(*page, type, table.table_id)) return page;
    pages_.ReleasePage(page);
    Fault(Describe(directory) + " lists page " + std::to_string(page_no) +
          ", which is not a page of table " + TableName(table.index));
    return nullptr;
  }

  void AuditBlobDirectory(Table& table) {
    Tree tree = DirectoryTree(TABSAuditPageKind::kBlobDirectory, table);
    const Owner pages_owner{TABSAuditPageKind::kSmallBlobPage, table.index};
    int32_t previous = -1;
    // The leaf value of a BLOB directory entry is the number of bytes used on the page.
    tree.leaf_entry = [&](const uint8_t* key, const uint8_t* value) {
      const int32_t page_no = GetLe<int32_t>(key);
      const uint16_t listed_used = GetLe<uint16_t>(value);
      // An entry out of order or not belonging to the table is skipped, but the tree walk goes on.
      if (!InOrder(tree.owner, previous, page_no)) return;
      TABSHeldPage page(pages_, FetchListed(tree.owner, page_no, page_type::kTableBlob, table));
      if (page.Get() == nullptr || !Claim(page_no, pages_owner)) return;
      const TABSSmallBlobPage blobs(*page);
      if (blobs.UsedBytes() != listed_used) {
        Fault(Describe(tree.owner) + " counts " + std::to_string(listed_used) +
              " bytes used on page " + std::to_string(page_no) + ", its entries use " +
              std::to_string(blobs.UsedBytes()));
      }
      const std::vector<int16_t> ids = blobs.Ids();
      // Keeps the ids of the page's entries for AuditSmallBlob.
      table.blob_entries[page_no] = std::set<int16_t>(ids.begin(), ids.end());
    };
    Guard(tree.owner, [&] { WalkTree(table.metadata.blob_root_page_no, tree); });
  }

  void AuditRecordDirectory(Table& table) {
    Tree tree = DirectoryTree(TABSAuditPageKind::kRecordDirectory, table);
    const Owner pages_owner{TABSAuditPageKind::kRecordPage, table.index};
    int32_t previous = -1;
    // The leaf value of a record directory entry is the number of used slots on the page.
    tree.leaf_entry = [&](const uint8_t* key, const uint8_t* value) {
      const int32_t page_no = GetLe<int32_t>(key);
      const uint16_t listed_count = GetLe<uint16_t>(value);
      if (!InOrder(tree.owner, previous, page_no)) return;
      TABSHeldPage page(pages_, FetchListed(tree.owner, page_no, page_type::kTableRecord, table));
      if (page.Get() == nullptr || !Claim(page_no, pages_owner)) return;
      table.record_pages.insert(page_no);
      const TABSSmallRecordPage records(*page, table.records_per_page, table.stored_size);
      if (records.UsedSlotCount() != listed_count) {
        Fault(Describe(tree.owner) + " counts " + std::to_string(listed_count) +
              " records on page " + std::to_string(page_no) + ", the page holds " +
              std::to_string(records.UsedSlotCount()));
      }
      Bytes stored(static_cast<size_t>(table.stored_size));
      Bytes buffer(static_cast<size_t>(table.fields->RecordBufferSize()));
      // Every slot up to records_per_page is tried; ReadRecord gives false for an empty slot.
      for (int32_t slot = 0; slot < table.records_per_page; ++slot) {
        if (!records.ReadRecord(slot, stored.data())) continue;
        ++table.rows;
        table.fields->StoredToBuffer(stored.data(), buffer.data());
        // The row's BLOB references are checked right away, while its record buffer is at hand.
        AuditRowBlobs(table, {page_no, static_cast<int16_t>(slot)}, buffer.data());
      }
    };
    Guard(tree.owner, [&] { WalkTree(table.metadata.record_root_page_no, tree); });
  }

  // ---- BLOBs ----

  void AuditRowBlobs(Table& table, const TABSRecordId& row, const uint8_t* record) {
    const TABSFieldDefs& fields = table.fields->FieldDefs();
    for (int field_no = 0; field_no < fields.Count(); ++field_no) {
      // Only BLOB fields that are not null in the record buffer carry a reference.
      if (!table.fields->IsBlobField(field_no) || record_image::IsNull(record, field_no)) continue;
      const TABSBlobReference reference =
          TABSBlobReference::Decode(record + fields.Item(field_no).BufferOffset);
      if (reference.IsNull()) continue;
      const std::string where = "The " + RowText(row) + " of table " + TableName(table.index);
      // A reference is taken as a large BLOB when it says so, or when its id is the ambiguous one
      // and a large BLOB can actually be read at its page.
      if (reference.IsLarge() ||
          (reference.blob_id == kAmbiguousBlobId && IsLargeBlobStart(table, reference.page_no))) {
        AuditLargeBlob(table, reference.page_no, where);
      } else {
        AuditSmallBlob(table, reference, where);
      }
    }
  }

  // Probes by reading the large BLOB's page lists; a page out of range or any EABSException means
  // it is not a large BLOB.
  bool IsLargeBlobStart(const Table& table, int32_t page_no) {
    if (page_no <= 0 || page_no >= result_.total_pages) return false;
    try {
      ReadLargeBlobPages(pages_, kSession, table.table_id, page_no);
      return true;
    } catch (const EABSException&) {
      return false;
    }
  }

  // Checks in order that the page is listed in the BLOB directory, that the id is on that page,
  // and that no earlier row named the same BLOB. Only the first failing check is reported.
  void AuditSmallBlob(Table& table, const TABSBlobReference& reference, const std::string& where) {
    const std::string blob = "BLOB " + std::to_string(reference.blob_id) + " on page " +
                             std::to_string(reference.page_no);
    const auto listed = table.blob_entries.find(reference.page_no);
    if (listed == table.blob_entries.end()) {
      Fault(where + " names " + blob + ", which its BLOB page directory does not list");
    } else if (listed->second.count(reference.blob_id) == 0) {
      Fault(where + " names " + blob + ", which is not on the page");
    } else if (!table.blobs_named.insert({reference.page_no, reference.blob_id}).second) {
      Fault(where + " names " + blob + ", which another row names too");
    }
  }

  void AuditLargeBlob(Table& table, int32_t first_page_no, const std::string& where) {
    const Owner owner{TABSAuditPageKind::kLargeBlobPage, table.index};
    TABSLargeBlobPages layout;
    try {
      layout = ReadLargeBlobPages(pages_, kSession, table.table_id, first_page_no);
    } catch (const EABSException& error) {
      Fault(where + " names a large BLOB at page " + std::to_string(first_page_no) +
            " that cannot be read: " + error.Message());
      return;
    }
    // A data page listed twice in one large BLOB is reported as such, before any page is claimed.
    std::set<int32_t> held(layout.data_pages.begin(), layout.data_pages.end());
    if (held.size() != layout.data_pages.size()) {
      Fault(where + " names a large BLOB at page " + std::to_string(first_page_no) +
            " whose page list names a page twice");
      return;
    }
    // Pages are checked and claimed in ascending order; the first page that is not the table's, or
    // cannot be claimed, ends the check of this BLOB.
    held.insert(layout.list_pages.begin(), layout.list_pages.end());
    for (const int32_t page_no : held) {
      TABSHeldPage page(pages_, Fetch(page_no));
      if (!IsTablePage(*page, page_type::kTableBlob, table.table_id)) {
        Fault(where + " names a large BLOB at page " + std::to_string(first_page_no) +
              " whose page " + std::to_string(page_no) + " is not a page of the table");
        return;
      }
      if (!Claim(page_no, owner)) return;
    }
  }

  // ---- indexes ----

  // The record buffer of a row the index names; false when no row is there.
  bool ReadRow(const Table& table, const TABSRecordId& id, Bytes& buffer) {
    // A row is read only from a record page the record directory listed and this audit claimed, so
    // an index entry cannot send the audit to an arbitrary page.
    if (table.record_pages.count(id.page_no) == 0) return false;
    TABSHeldPage page(pages_, Fetch(id.page_no));
    const TABSSmallRecordPage records(*page, table.records_per_page, table.stored_size);
    Bytes stored(static_cast<size_t>(table.stored_size));
    if (!records.ReadRecord(id.item_no, stored.data())) return false;
    buffer.resize(static_cast<size_t>(table.fields->RecordBufferSize()));
    table.fields->StoredToBuffer(stored.data(), buffer.data());
    return true;
  }

  // Each index is walked as a B-tree whose leaf entries must each name a row whose own key
  // matches, must follow one another in order, and must name each row once. The entry count must
  // also equal the table's row count.
  void AuditIndex(const Table& table, int index_no) {
    const TABSIndexDef& index = table.metadata.indexes.Item(index_no);
    Tree tree;
    tree.owner = {TABSAuditPageKind::kIndexPage, table.index, index_no};
    Guard(tree.owner, [&] {
      const TABSRecordKeyRef key_ref(IndexColumnsOf(table.fields->FieldDefs(), index));
      const int32_t columns = key_ref.ColumnCount();
      tree.key_size = static_cast<uint16_t>(key_ref.KeySize());
      tree.reference_size = TABSRecordKeyRef::kReferenceSize;
      // key_ref is captured by reference; this is valid because WalkTree runs inside the same
      // Guard lambda.
      tree.compare_keys = [&](const uint8_t* left, const uint8_t* right) {
        return key_ref.CompareKeys(left, right, columns, nullptr);
      };
      int64_t entries = 0;
      bool faulted = false;
      Bytes previous_key;
      Bytes previous_row;
      TABSRecordId previous_id;
      Bytes row;
      Bytes built(static_cast<size_t>(key_ref.KeySize()));
      std::unordered_set<int64_t> named;
      // Only the first entry fault of an index is reported, but entries go on being counted. Entry
      // numbers count from 1.
      const auto fault = [&](const std::string& text) {
        if (!faulted)
          Fault(Describe(tree.owner) + ": entry " + std::to_string(entries) + " " + text);
        faulted = true;
      };
      tree.leaf_entry = [&](const uint8_t* key, const uint8_t* reference) {
        ++entries;
        const TABSRecordId id = DecodeRecordId(reference);
        const bool found = ReadRow(table, id, row);
        if (!found) {
          fault("names no row (" + RowText(id) + ")");
        } else {
          key_ref.BuildKey(row.data(), built.data());
          if (key_ref.CompareKeys(built.data(), key, columns, nullptr) != 0) {
            fault("does not match its row (" + RowText(id) + ")");
          }
          // Duplicates are looked for only among entries whose row was found.
          if (!named.insert(PackRecordId(id)).second) fault("names a row named before");
        }
        if (!previous_key.empty()) {
          bool tie = false;
          // When the stored keys compare equal and CompareKeys reports a tie, the full keys built
          // from both rows decide. Entries with equal keys must then follow one another by
          // strictly ascending record id.
          int order = key_ref.CompareKeys(previous_key.data(), key, columns, &tie);
          if (order == 0 && tie && found && !previous_row.empty()) {
            Bytes left(static_cast<size_t>(key_ref.FullKeySize()));
            Bytes right(left.size());
            key_ref.BuildFullKey(previous_row.data(), left.data());
            key_ref.BuildFullKey(row.data(), right.data());
            order = key_ref.CompareFullKeys(left.data(), right.data(), columns);
          }
          if (order > 0 || (order == 0 && CompareDiskRecordIds(previous_id, id) >= 0)) {
            fault("is out of order");
          }
        }
        // The previous key and id are kept even for faulted entries, so each entry is ordered
        // against its direct neighbour.
        previous_key.assign(key, key + key_ref.KeySize());
        previous_id = id;
        previous_row = found ? row : Bytes();
      };
      WalkTree(index.RootPageNo, tree);
      // Every leaf entry is counted, including those naming no row.
      if (entries != table.rows) {
        Fault(Describe(tree.owner) + " holds " + std::to_string(entries) + " entries for " +
              std::to_string(table.rows) + " rows");
      }
    });
  }

  // Every page read and the free space layout go through this manager.
  TABSDiskPageManager& pages_;
  // The usable bytes of a page, used in bound checks on tree pages and internal file headers.
  int32_t data_size_;
  TABSPageAuditResult result_;
  // The data areas of the PFS and EAM pages; empty for one that could not be read.
  std::vector<Bytes> pfs_;
  std::vector<Bytes> eam_;
};

// Each call builds a fresh audit, so results never share state.
TABSPageAuditResult AuditPages(TABSDiskPageManager& pages) {
  return TABSDiskPageAudit(pages).Run();
}

}  // namespace tabshift
