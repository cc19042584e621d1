// Changes the pages of a closed database file behind the engine's back, as damage would, but
// through its page manager: a changed page is encrypted again with a matching checksum, so the
// damage reaches past the page check into the code that interprets the page.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/ABSDiskFileLayout.h"
#include "engine/disk/ABSDiskPageManager.h"
#include "engine/disk/ABSDiskSystemFiles.h"
#include "engine/disk/ABSDiskTableCatalog.h"
#include "engine/disk/ABSSmallBlobPage.h"
#include "engine/disk/ABSSmallRecordPage.h"

namespace tabshift::testing {

class DiskFileSurgery {
 public:
  DiskFileSurgery(const std::string& file, const std::string& password) {
    pages_ = TABSDiskPageManager::Open(file, TABSPassword{password, 0}, {});
    system_ = TABSDiskSystemFiles::Open(*pages_);
    catalog_ = std::make_unique<TABSDiskTableCatalog>(*pages_, *system_);
  }
  ~DiskFileSurgery() {
    tables_.clear();
    catalog_.reset();
    system_.reset();
    pages_->Close();
  }

  TABSDiskPageManager& Pages() { return *pages_; }
  int32_t TableListPageNo() { return system_->TableList().FirstPageNo(); }

  TABSDiskOpenTable& Table(const std::string& name) {
    tables_.push_back(catalog_->OpenTable(name));
    return *tables_.back();
  }

  // Changes a page's bytes and commits.
  void EditPage(int32_t page_no, const std::function<void(TABSPage&)>& edit) {
    TABSPage* page = pages_->GetPage(kSession, page_no, false, page_header::kAnyPageType);
    edit(*page);
    page->SetDirty(true);
    pages_->ReleasePage(page);
    pages_->CommitSessionPages(kSession);
  }

  // The pages of the file of that type whose owner is the table.
  std::vector<int32_t> PagesOf(int32_t table_id, uint16_t type) {
    std::vector<int32_t> found;
    const int32_t count = pages_->GetPageCount();
    for (int32_t page_no = 2; page_no < count; ++page_no) {
      if (pages_->FreeSpace().IsFreeSpacePage(page_no)) continue;
      TABSPage* page = nullptr;
      try {
        page = pages_->GetPage(kSession, page_no, false, page_header::kAnyPageType);
      } catch (const Exception&) {
        continue;  // never written: no page of anyone
      }
      if (page->PageType() == type && page->WriteCounter() <= page_layout::kWrapAt &&
          page_layout::TableId(page->Buffer()) == table_id) {
        found.push_back(page_no);
      }
      pages_->ReleasePage(page);
    }
    return found;
  }

  // Calls `edit` with the stored record of the row whose first field (an integer) is `key`, and
  // stores what it leaves; false when there is no such row.
  bool EditRecord(const std::string& table_name, int32_t key,
                  const std::function<void(uint8_t* stored, const TABSFieldDefs&)>& edit) {
    TABSDiskOpenTable& table = Table(table_name);
    TABSFieldDefs fields;
    fields.Assign(table.metadata.fields);
    const int32_t stored_size = fields.ComputeOffsets().StoredSize;
    const int32_t per_page = RecordsPerPage(table_name, stored_size, pages_->PageDataSize());
    std::vector<uint8_t> stored(static_cast<size_t>(stored_size));
    for (const int32_t page_no : PagesOf(table.entry.table_id, page_type::kTableRecord)) {
      TABSPage* page = pages_->GetPage(kSession, page_no, false, page_type::kTableRecord);
      TABSSmallRecordPage records(*page, per_page, stored_size);
      for (int32_t slot = records.NextUsedSlot(-1); slot >= 0; slot = records.NextUsedSlot(slot)) {
        records.ReadRecord(slot, stored.data());
        int32_t stored_key = 0;
        std::memcpy(&stored_key, stored.data() + fields.Item(0).StoredOffset, sizeof stored_key);
        if (stored_key != key) continue;
        edit(stored.data(), fields);
        records.ReplaceRecord(slot, stored.data());
        page->SetDirty(true);
        pages_->ReleasePage(page);
        pages_->CommitSessionPages(kSession);
        return true;
      }
      pages_->ReleasePage(page);
    }
    return false;
  }

  // The BLOB reference of the field `field_no` of the row `key`.
  TABSBlobReference BlobOfRow(const std::string& table_name, int32_t key, int field_no) {
    TABSBlobReference reference;
    EditRecord(table_name, key, [&](uint8_t* stored, const TABSFieldDefs& fields) {
      reference = TABSBlobReference::Decode(stored + fields.Item(field_no).StoredOffset);
    });
    return reference;
  }

 private:
  static constexpr int32_t kSession = 1;

  std::unique_ptr<TABSDiskPageManager> pages_;
  std::unique_ptr<TABSDiskSystemFiles> system_;
  std::unique_ptr<TABSDiskTableCatalog> catalog_;
  std::vector<std::unique_ptr<TABSDiskOpenTable>> tables_;
};

}  // namespace tabshift::testing
