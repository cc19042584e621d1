// The database file of the page audit tests and the damage the audit must name. The file is
// built through the table component: an encrypted database with a table of 400 rows with small
// and large BLOBs and three indexes (on a string, descending on an integer, unique), some rows
// deleted, a second table, and a third table dropped again. Each damage is made through the
// page manager (the free space maps straight in the file), at pages the audit of the clean
// file names.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "engine/core/ABSBTreePage.h"
#include "engine/disk/ABSDiskPageAudit.h"
#include "framework/Stream.h"

namespace tabshift::testing {

// Builds the audit database with TABSDatabase and TABSTable, reopens it through the page manager,
// and describes each damage as a function that uses the clean audit result to find its target
// pages. DamageAuditDatabase ties these together: it audits the undamaged file, requires it to be
// clean, applies one AuditDamage and commits. B-tree edits go through TABSBTreePage views fetched
// by EditPage, which marks the page dirty. PFS, EAM and header edits write through File()
// directly. Each damage carries a regular expression that the first fault reported must match.
inline constexpr const char* kAuditPassword = "audit pw";
// Rows of GOODS; the deletion loop removes positions 3, 10, ..., 395, which is 57 rows, leaving
// 343.
inline constexpr int kAuditRows = 400;

// The BLOB of row i: none, a few bytes (a small BLOB page) or several pages (a large BLOB).
inline std::vector<uint8_t> AuditBlob(int i) {
  // i % 4 picks the size: 0 gives no BLOB, 2 gives 5000 + 13i bytes (5026 for i = 2), and 1 and 3
  // give 10 + i % 250 bytes (11 for i = 1).
  const size_t size = i % 4 == 0 ? 0 : i % 4 == 2 ? 5000 + i * 13 : 10 + i % 250;
  std::vector<uint8_t> bytes(size);
  // Bytes depend on i, so the BLOBs of different rows differ.
  for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(k * 13 + i);
  return bytes;
}

inline void FillAuditTable(TABSTable& table, int rows, bool with_blobs) {
  for (int i = 0; i < rows; ++i) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(i);
    table.FieldByName("NAME").SetAsString("name " + std::to_string((i * 7919) % 1000));
    // 37i mod 1009 takes a different value for every i below 1009 because 1009 is prime, so no two
    // QTY keys are equal.
    table.FieldByName("QTY").SetAsInteger((i * 37) % 1009);
    if (with_blobs) {
      const std::vector<uint8_t> blob = AuditBlob(i);
      TMemoryStream stream;
      // An empty BLOB loads an empty stream, since WriteBuffer is skipped.
      if (!blob.empty()) stream.WriteBuffer(blob.data(), blob.size());
      table.FieldByName("DOC").LoadFromStream(stream);
    }
    table.Post();
  }
}

inline void DefineAuditTable(TABSTable& table, const std::string& name, bool with_blobs) {
  // Tables find their database by the name AuditBuild, which BuildAuditDatabase registers.
  table.SetDatabaseName("AuditBuild");
  table.SetTableName(name);
  table.FieldDefs().Add("ID", ftInteger);
  table.FieldDefs().Add("NAME", ftString, 40);
  table.FieldDefs().Add("QTY", ftInteger);
  if (with_blobs) table.FieldDefs().Add("DOC", ftBlob);
}

inline void BuildAuditDatabase(const std::string& file) {
  TABSDatabase database;
  database.SetDatabaseName("AuditBuild");
  database.SetDatabaseFileName(file);
  database.SetPassword(kAuditPassword);
  database.SetSilentMode(true);
  database.CreateDatabase();
  database.Open();
  {
    // SCRAP is built first and dropped at the end, so the finished file holds pages that the
    // dropped table gave back.
    TABSTable scrap;
    DefineAuditTable(scrap, "SCRAP", true);
    scrap.IndexDefs().push_back({"BYNAME", "NAME", "", "", 0});
    scrap.CreateTable();
    scrap.Open();
    FillAuditTable(scrap, 60, true);
    scrap.Close();
  }
  {
    TABSTable goods;
    DefineAuditTable(goods, "GOODS", true);
    goods.IndexDefs().push_back({"BYNAME", "NAME", "", "", 0});
    goods.IndexDefs().push_back({"BYQTY", "QTY", "", "", ixDescending});
    goods.IndexDefs().push_back({"BYID", "ID", "", "", ixUnique});
    goods.CreateTable();
    goods.Open();
    FillAuditTable(goods, kAuditRows, true);
    // Every seventh row goes, with its BLOB.
    int position = 0;
    for (goods.First(); !goods.Eof();) {
      if (position++ % 7 == 3) {
        goods.Delete();
      } else {
        goods.Next();
      }
    }
    goods.Close();
  }
  {
    TABSTable notes;
    DefineAuditTable(notes, "NOTES", false);
    notes.IndexDefs().push_back({"BYID", "ID", "", "", ixUnique});
    notes.CreateTable();
    notes.Open();
    FillAuditTable(notes, 150, false);
    notes.Close();
  }
  // Dropped only after GOODS and NOTES were written.
  TABSTable scrap;
  scrap.SetDatabaseName("AuditBuild");
  scrap.SetTableName("SCRAP");
  scrap.DeleteTable();
  database.Close();
}

inline std::unique_ptr<TABSDiskPageManager> OpenAuditDatabase(const std::string& file,
                                                              bool read_only = false) {
  TABSDiskOpenOptions options;
  options.read_only = read_only;
  // Uses the password the build set; read_only is passed through to the open options.
  return TABSDiskPageManager::Open(file, TABSPassword{kAuditPassword, 0}, options);
}

// ---- damage ----

inline void EditPage(TABSDiskPageManager& pages, int32_t page_no,
                     const std::function<void(TABSPage&)>& edit, bool change = true) {
  // kAnyPageType lets a damage fetch pages of any kind; with change false the page is only read
  // and is not marked dirty.
  TABSPage* page = pages.GetPage(kDatabaseSessionId, page_no, false, page_header::kAnyPageType);
  edit(*page);
  if (change) page->SetDirty(true);
  // Released in every case, so no page stays pinned between edits.
  pages.ReleasePage(page);
}

// Flips the page's bit in its PFS page, which lies outside the page cache.
inline void FlipPfsBit(TABSDiskPageManager& pages, int32_t page_no) {
  const int64_t per_pfs = pages.FreeSpace().PagesPerPfsPage();
  // Rounds page_no down to a multiple of per_pfs, so the PFS page is the first page of its group.
  // With 1000 pages per PFS page, page 2345 maps to PFS page 2000, bit 345, which is byte kSize +
  // 43, bit 1.
  const auto pfs_page = static_cast<int32_t>(page_no / per_pfs * per_pfs);
  std::vector<uint8_t> buffer(pages.PageSize());
  ASSERT_TRUE(pages.File().ReadPage(pfs_page, buffer.data()));
  const int64_t bit = page_no % per_pfs;
  // Bits follow the page header, lowest bit first within each byte; XOR turns a used page free and
  // a free page used.
  buffer[static_cast<size_t>(page_header::kSize + bit / 8)] ^= static_cast<uint8_t>(1 << bit % 8);
  pages.File().WritePage(pfs_page, buffer.data());
}

// Marks the extent of the page full in its EAM page.
inline void MarkExtentFull(TABSDiskPageManager& pages, int32_t page_no) {
  TABSDatabaseFreeSpaceManager& free_space = pages.FreeSpace();
  // The extent comes from the header's extent size; the free space manager finds the EAM page that
  // covers it.
  const int64_t extent = page_no / pages.File().Header().ExtentPageCount;
  const auto eam_page =
      static_cast<int32_t>(free_space.EamPageNo(extent / free_space.ExtentsPerEamPage()));
  std::vector<uint8_t> buffer(pages.PageSize());
  ASSERT_TRUE(pages.File().ReadPage(eam_page, buffer.data()));
  const int64_t entry = extent % free_space.ExtentsPerEamPage();
  // Two bits per extent and four extents per byte: entry 6 is byte kSize + 1, shift 4, mask 0x30;
  // setting both bits marks the extent full.
  buffer[static_cast<size_t>(page_header::kSize + entry / 4)] |=
      static_cast<uint8_t>(3 << 2 * (entry % 4));
  pages.File().WritePage(eam_page, buffer.data());
}

// The first leaf page of the kind (of the index `index` for index pages) of the table with at
// least `entries` entries.
inline int32_t LeafOf(TABSDiskPageManager& pages, const TABSPageAuditResult& clean,
                      TABSAuditPageKind kind, const std::string& table, int32_t entries,
                      int32_t index = -1) {
  // Pages come in the order the audit lists them and the first leaf with enough entries wins, so
  // the same file always yields the same target.
  for (const int32_t page_no : clean.PagesOf(kind, clean.TableIndex(table))) {
    // index keeps only index pages at that position in the table's definitions; -1 keeps every
    // page.
    if (index >= 0 && clean.pages[static_cast<size_t>(page_no)].index != index) continue;
    bool fits = false;
    EditPage(
        pages, page_no,
        [&](TABSPage& page) {
          const TABSBTreePage view(page, 2);
          fits = view.IsLeaf() && view.Count() >= entries;
        },
        false);
    if (fits) return page_no;
  }
  // The caller gets -1 after a non-fatal failure.
  ADD_FAILURE() << "no leaf of " << table;
  return -1;
}

// The index's position in the table's definitions.
inline int32_t IndexNo(const TABSPageAuditResult& clean, const std::string& table,
                       const std::string& name) {
  const auto& names = clean.tables[static_cast<size_t>(clean.TableIndex(table))].index_names;
  // A name that is missing gives the number of names, which matches no page's index, so LeafOf
  // then reports a failure.
  return static_cast<int32_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Edits entry `i` of a B-tree page through a view with the given reference size.
inline void EditEntry(TABSDiskPageManager& pages, int32_t page_no, uint16_t reference_size,
                      const std::function<void(TABSBTreePage&)>& edit) {
  // The reference size sets how the view splits each entry; the damages use 2 for record directory
  // pages and 6 for index pages.
  EditPage(pages, page_no, [&](TABSPage& page) {
    TABSBTreePage view(page, reference_size);
    edit(view);
  });
}

inline void SetPageNo(uint8_t* at, int32_t page_no) {
  // Writes a page number as raw host-order bytes at a key position that may be unaligned.
  std::memcpy(at, &page_no, sizeof page_no);
}

struct AuditDamage {
  std::string label;
  // Receives the page manager and the clean file's audit, from which it picks its target pages.
  std::function<void(TABSDiskPageManager&, const TABSPageAuditResult&)> apply;
  std::string fault;  // a regular expression for the first fault
};

// Lets gtest print a case by its label instead of its raw bytes.
inline void PrintTo(const AuditDamage& damage, std::ostream* out) {
  *out << damage.label;
}

inline std::vector<AuditDamage> AuditDamages() {
  using Kind = TABSAuditPageKind;
  return {
      {"FreeBitOfAUsedPage",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         // The last record page of GOODS: its PFS bit says free while the page is still in use.
         FlipPfsBit(pages, clean.PagesOf(Kind::kRecordPage, clean.TableIndex("GOODS")).back());
       },
       R"(^Page \d+ of the record pages of table "GOODS" is marked free in the PFS page)"},
      {"UsedBitOfAnUnreachedPage",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         const std::vector<int32_t> free_pages = clean.PagesOf(Kind::kUnreached);
         // The damage needs a page the clean audit found unreached, so the test stops if there is
         // none.
         ASSERT_FALSE(free_pages.empty());
         FlipPfsBit(pages, free_pages.front());
       },
       R"(^Page \d+ is marked in use but nothing reaches it from the system directory)"},
      {"ExtentMarkedFullWithAFreePage",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         // An extent marked full that still holds a free page contradicts the PFS.
         MarkExtentFull(pages, clean.PagesOf(Kind::kUnreached).front());
       },
       R"(^Extent \d+ is marked full but page \d+ is free)"},
      {"UsedPageAboveLastUsedPageNo",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult&) {
         // Every used page above 20 now lies beyond LastUsedPageNo; WriteHeader puts the change on
         // disk at once.
         pages.File().Header().LastUsedPageNo = 20;
         pages.File().WriteHeader();
       },
       R"(^Page \d+ is in use above LastUsedPageNo 20)"},
      {"DirectoryEntryOfAnotherTable",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         // Directory keys hold page numbers in their first four bytes, in ascending order.
         const int32_t leaf = LeafOf(pages, clean, Kind::kRecordDirectory, "GOODS", 2);
         const std::vector<int32_t> foreign =
             clean.PagesOf(Kind::kRecordPage, clean.TableIndex("NOTES"));
         // An entry replaced by a page of the other table that keeps the entries ascending.
         EditEntry(pages, leaf, 2, [&](TABSBTreePage& view) {
           const auto key = [&](int32_t i) {
             int32_t page_no = 0;
             std::memcpy(&page_no, view.Key(i), sizeof page_no);
             return page_no;
           };
           // For each entry, looks for a NOTES record page strictly between its neighbours, so
           // order holds and only ownership is wrong: with keys 10, 14, 30 and NOTES page 20,
           // entry 1 becomes 20.
           for (int32_t i = 0; i < view.Count(); ++i) {
             const int32_t low = i > 0 ? key(i - 1) : 0;
             const int32_t high = i + 1 < view.Count() ? key(i + 1) : INT32_MAX;
             for (const int32_t page_no : foreign) {
               if (page_no > low && page_no < high) return SetPageNo(view.Key(i), page_no);
             }
           }
           // Reached only if no entry has room between its neighbours.
           ADD_FAILURE() << "no place for a page of NOTES";
         });
       },
       R"(^The record page directory of table "GOODS" lists page \d+, which is not a page of )"
       R"(table "GOODS")"},
      {"DirectoryEntryOutOfOrder",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         const int32_t leaf = LeafOf(pages, clean, Kind::kRecordDirectory, "GOODS", 2);
         EditEntry(pages, leaf, 2, [&](TABSBTreePage& view) {
           // Copies the first key over the last, so the last no longer sorts after its
           // predecessor.
           std::memcpy(view.Key(view.Count() - 1), view.Key(0), 4);
         });
       },
       R"(^The record page directory of table "GOODS" lists page \d+ after page \d+: out of )"
       R"(order)"},
      {"PageOfTwoFiles",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         const int32_t goods = clean.TableIndex("GOODS");
         const int32_t metadata = clean.PagesOf(Kind::kTableMetadata, goods).front();
         // The GOODS header chain now runs on into the first page of the metadata chain, so that
         // page is reached by both chains.
         EditPage(pages, clean.PagesOf(Kind::kTableHeader, goods).front(),
                  [&](TABSPage& page) { page_layout::SetNextPageNo(page.Buffer(), metadata); });
       },
       R"(^Page \d+ is reached twice: by the metadata file of table "GOODS" and by the header )"
       R"(file of table "GOODS")"},
      {"ChainLoop",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         const int32_t first =
             clean.PagesOf(Kind::kTableMetadata, clean.TableIndex("GOODS")).front();
         // The first page of the metadata chain names itself as its next page.
         EditPage(pages, first,
                  [&](TABSPage& page) { page_layout::SetNextPageNo(page.Buffer(), first); });
       },
       R"(^The metadata file of table "GOODS": its chain loops back to page \d+)"},
      {"PageBeyondTheFile",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         const int32_t first = clean.PagesOf(Kind::kTableHeader, clean.TableIndex("GOODS")).front();
         EditPage(pages, first, [&](TABSPage& page) {
           // A next page 1000 past the page count.
           page_layout::SetNextPageNo(page.Buffer(), clean.total_pages + 1000);
         });
       },
       R"(^The header file of table "GOODS" names page \d+, beyond the end of the file)"},
      {"IndexEntryRemoved",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         const int32_t leaf =
             LeafOf(pages, clean, Kind::kIndexPage, "GOODS", 2, IndexNo(clean, "GOODS", "BYNAME"));
         // Lowering the count drops the leaf's last entry, so BYNAME holds one entry fewer than
         // GOODS has rows.
         EditEntry(pages, leaf, 6, [](TABSBTreePage& view) { view.SetCount(view.Count() - 1); });
       },
       R"(^Index "BYNAME" of table "GOODS" holds \d+ entries for \d+ rows)"},
      {"IndexEntriesSwapped",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         const int32_t leaf =
             LeafOf(pages, clean, Kind::kIndexPage, "GOODS", 3, IndexNo(clean, "GOODS", "BYQTY"));
         // BYQTY keys all differ, so swapping entries 0 and 1, each with its key and reference,
         // always breaks the descending order.
         EditEntry(pages, leaf, 6, [](TABSBTreePage& view) {
           // Entry 0 is saved first because the copy below overwrites it.
           std::vector<uint8_t> first(view.Key(0), view.Key(0) + view.EntrySize());
           std::memcpy(view.Key(0), view.Key(1), static_cast<size_t>(view.EntrySize()));
           std::memcpy(view.Key(1), first.data(), first.size());
         });
       },
       R"(^Index "BYQTY" of table "GOODS": entry \d+ is out of order)"},
      {"IndexKeyChanged",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         const int32_t leaf =
             LeafOf(pages, clean, Kind::kIndexPage, "NOTES", 2, IndexNo(clean, "NOTES", "BYID"));
         // The integer's high byte: the key still sorts, but no longer matches its row.
         EditEntry(pages, leaf, 6, [](TABSBTreePage& view) { view.Key(view.Count() - 1)[4] = 1; });
       },
       R"(^Index "BYID" of table "NOTES": entry \d+ does not match its row)"},
      {"IndexEntryNamesNoRow",
       [](TABSDiskPageManager& pages, const TABSPageAuditResult& clean) {
         const int32_t leaf =
             LeafOf(pages, clean, Kind::kIndexPage, "GOODS", 2, IndexNo(clean, "GOODS", "BYID"));
         EditEntry(pages, leaf, 6, [](TABSBTreePage& view) {
           const int16_t slot = 30000;
           // Writes 30000 into the two bytes after the first four of entry 0's six-byte reference.
           std::memcpy(view.Reference(0) + 4, &slot, sizeof slot);
         });
       },
       R"(^Index "BYID" of table "GOODS": entry \d+ names no row)"},
  };
}

// Applies the damage to the file through its page manager and commits it.
inline void DamageAuditDatabase(const std::string& file, const AuditDamage& damage) {
  auto pages = OpenAuditDatabase(file);
  // The clean audit proves the build is undamaged and gives the damage its target pages; on a
  // fault the first one is printed and no damage is applied.
  const TABSPageAuditResult clean = AuditPages(*pages);
  ASSERT_TRUE(clean.Clean()) << clean.faults.front();
  damage.apply(*pages, clean);
  // Commits the edits made through the page cache; the raw PFS, EAM and header writes are already
  // in the file.
  pages->CommitSessionPages(kDatabaseSessionId);
  // Closed, so the tests can reopen the file and audit the damage from disk.
  pages->Close();
}

}  // namespace tabshift::testing
