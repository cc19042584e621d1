#include "engine/disk/ABSDiskPageManager.h"

#include <cstring>
#include <exception>

#include "engine/base/ABSDecUtil.h"
#include "engine/base/ABSExcept.h"
#include "engine/disk/ABSCipher.h"

namespace tabshift {

std::unique_ptr<TABSDiskPageManager> TABSDiskPageManager::Create(const std::string& name,
                                                                 const TABSPassword& password,
                                                                 uint16_t page_size,
                                                                 uint16_t extent_page_count,
                                                                 platform::FileSystemEnv& env) {
  auto file = std::make_unique<TABSDiskFile>(env);
  file->Create(name, password, page_size, extent_page_count);
  return std::unique_ptr<TABSDiskPageManager>(new TABSDiskPageManager(std::move(file)));
}

std::unique_ptr<TABSDiskPageManager> TABSDiskPageManager::Open(const std::string& name,
                                                               const TABSPassword& password,
                                                               const TABSDiskOpenOptions& options,
                                                               TABSDiskOpenResult* result,
                                                               platform::FileSystemEnv& env) {
  auto file = std::make_unique<TABSDiskFile>(env);
  const TABSDiskOpenResult opened = file->Open(name, password, options);
  if (result != nullptr) *result = opened;
  auto manager = std::unique_ptr<TABSDiskPageManager>(new TABSDiskPageManager(std::move(file)));
  manager->SetMultiUser(opened.multi_user);
  manager->free_space_.SetSoleWriter(!opened.multi_user && !opened.read_only);
  return manager;
}

TABSDiskPageManager::TABSDiskPageManager(std::unique_ptr<TABSDiskFile> file)
    : TABSPageManager(file->PageSize(), page_header::kSize),
      file_(std::move(file)),
      free_space_(*file_),
      journal_(file_->File()),
      batch_(size_t{file_->PageSize()} * kBatchPages) {}

TABSDiskPageManager::~TABSDiskPageManager() {
  try {
    journal_.Close(!MultiUser());
  } catch (...) {
    // Destruction must not throw; an empty journal left behind is harmless.
  }
}

void TABSDiskPageManager::Close() {
  std::exception_ptr error;
  try {
    if (file_->IsOpen() && free_space_.HasDeferred()) {
      file_->LockHeader(disk_page_error::kLockedAtCommit);
      try {
        free_space_.FlushDeferred();
      } catch (...) {
        file_->UnlockHeader();
        throw;
      }
      file_->UnlockHeader();
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Processes sharing the file share its journal too: only a single user removes it.
  journal_.Close(!MultiUser());
  file_->Close();
  if (error) std::rethrow_exception(error);
}

// Single-user, a held header lock means damage and fails at once. Shared, another process may
// be committing: the count waits for it as a commit would.
int32_t TABSDiskPageManager::GetPageCount() {
  file_->LockHeader(disk_page_error::kLockedAtPageCount, MultiUser() ? file_->LockAttempts() : 1);
  try {
    // A sole writer's free space changes go out first, so the header read back is its own.
    free_space_.FlushDeferred();
    file_->ReadHeader();
  } catch (...) {
    file_->UnlockHeader();
    throw;
  }
  file_->UnlockHeader();
  return file_->Header().TotalPageCount;
}

bool TABSDiskPageManager::IsPageFresh(int32_t session, const TABSPage& page) {
  if (!MultiUser()) return true;
  int32_t table_stamp = 0;
  int32_t page_stamp = 0;
  return table_pages_cache_.CurrentStamp(session, table_stamp) &&
         page.FreshnessStamp(session, page_stamp) && page_stamp == table_stamp;
}

void TABSDiskPageManager::MarkPageFresh(int32_t session, TABSPage& page) {
  int32_t stamp = 0;
  if (MultiUser() && table_pages_cache_.CurrentStamp(session, stamp)) {
    page.SetFreshnessStamp(session, stamp);
  }
}

void TABSDiskPageManager::DeletePage(int32_t session, int32_t page_no) {
  free_space_.CheckNotFreeSpacePage(page_no);
  TABSPageManager::DeletePage(session, page_no);
}

TABSPage* TABSDiskPageManager::GetPage(int32_t session, int32_t page_no, bool check_freshness,
                                       uint8_t expected_type) {
  free_space_.CheckNotFreeSpacePage(page_no);
  return TABSPageManager::GetPage(session, page_no, check_freshness, expected_type);
}

// The file is marked as being written before the first page goes out and as consistent only
// after the last one; with flushing, each mark reaches the device in that order, so a file
// marked consistent never holds half a commit.
void TABSDiskPageManager::CommitSessionPages(int32_t session) {
  if (!HasPendingWork(session)) return;
  CheckSessionCommittable(session);
  file_->LockHeader(disk_page_error::kLockedAtCommit);
  try {
    // The journal keeps the free space maps and header as they are with this commit's pages.
    free_space_.FlushDeferred();
    const bool journaled = JournalCommit(session);
    // A file already marked as being written holds an interrupted commit, of this process or
    // another; it stays marked, so that no later commit hides the damage from the next open.
    const uint8_t final_state =
        MarkFileState(disk_layout::kStateCommitting, false) == disk_layout::kStateConsistent
            ? disk_layout::kStateConsistent
            : disk_layout::kStateCommitting;
    TABSPageManager::CommitSessionPages(session);
    WriteBatch();
    // Pages the commit freed changed the maps again; the header is read back below.
    free_space_.FlushDeferred();
    if (flush_on_commit_) file_->Flush();
    MarkFileState(final_state, true);
    if (journaled) journal_.Clear();
  } catch (...) {
    batch_count_ = 0;
    batch_to_encrypt_.clear();
    // Pages counted as written may not have reached the file; later fetches read it again.
    DropIdleCachedPages();
    file_->UnlockHeader();
    throw;
  }
  file_->UnlockHeader();
}

bool TABSDiskPageManager::JournalCommit(int32_t session) {
  // After a failed commit the journal keeps what that commit overwrote; the file stays marked.
  if (journal_.Pending()) return false;
  file_->ReadHeader();
  const TABSFileHeader& header = file_->Header();
  if (header.FileState != disk_layout::kStateConsistent) return false;
  journal_.Begin(header.CommitCounter);
  journal_.Add(file_->BaseOffset(), disk_layout::kHeaderSize);
  const auto add_page = [&](int64_t page_no) {
    journal_.Add(file_->PagePosition(static_cast<int32_t>(page_no)), PageSize());
  };
  // Pages allocated since the last commit held nothing anyone reads.
  const TABSIntegerArray* allocated = AllocatedPages(session);
  if (const TABSSortedPageList* changes = ChangeSet(session); changes != nullptr) {
    for (int32_t i = 0; i < changes->Count(); ++i) {
      const int32_t page_no = changes->PageAt(i)->PageNo();
      if (allocated == nullptr || !allocated->Contains(page_no)) add_page(page_no);
    }
  }
  if (const TABSIntegerArray* to_free = PagesToFree(session); to_free != nullptr) {
    for (int32_t i = 0; i < to_free->Count(); ++i) add_page(to_free->Item(i));
  }
  const int64_t total = header.TotalPageCount;
  for (int64_t k = 0; free_space_.PfsPageNo(k) < total; ++k) add_page(free_space_.PfsPageNo(k));
  for (int64_t k = 0; free_space_.EamPageNo(k) < total; ++k) add_page(free_space_.EamPageNo(k));
  journal_.Write(flush_on_commit_);
  return true;
}

uint8_t TABSDiskPageManager::MarkFileState(uint8_t state, bool count_commit) {
  file_->ReadHeader();
  TABSFileHeader& header = file_->Header();
  const uint8_t stored = header.FileState;
  header.FileState = state;
  if (count_commit)
    header.CommitCounter = header.CommitCounter == INT32_MAX ? 0 : header.CommitCounter + 1;
  file_->WriteHeader();
  if (flush_on_commit_) file_->Flush();
  return stored;
}

void TABSDiskPageManager::AllocatePageNo(TABSPage& page) {
  const int32_t page_no = free_space_.Allocate();
  page.SetPageNo(page_no);
  page.AllocateBuffer();
  page_layout::Initialize(page.Buffer(), page_type::kUnknown, 0);
}

void TABSDiskPageManager::FreePageNo(int32_t page_no) {
  file_->WriteWriteCounter(page_no, page_layout::kFreedWriteCounter);
  free_space_.Release(page_no);
}

bool TABSDiskPageManager::Encrypts(const TABSPage& page) const {
  return file_->Encrypted() && !free_space_.IsFreeSpacePage(page.PageNo());
}

bool TABSDiskPageManager::ReadPage(TABSPage& page) {
  if (!page.HasBuffer()) page.AllocateBuffer();
  if (!file_->ReadPage(page.PageNo(), page.Buffer())) {
    page.SetWriteCounter(page_layout::kFreedWriteCounter);
    return false;
  }
  if (Encrypts(page)) {
    const uint8_t* header = page.Buffer();
    DecryptPage(page_layout::CipherId(header), page.Data(), PageDataSize(),
                file_->Password().Password);
    if (!RepairMode() && Crc32(page.Data(), PageDataSize()) != page_layout::DataCrc(header)) {
      RaiseEngineErrorFmt(disk_page_error::kDecryptCrc,
                          "Decrypt page error. Check CRC failed. PageNo: %d", {page.PageNo()});
    }
  }
  page.SetReadDuringUse(true);
  return true;
}

// Pages reach the file in ascending order from the commit; each is added to the batch, which
// goes out when the next page does not follow it, when it is full, and at the end of the commit.
void TABSDiskPageManager::WritePage(TABSPage& page) {
  if (batch_count_ > 0 &&
      (page.PageNo() != batch_first_ + batch_count_ || batch_count_ == kBatchPages)) {
    WriteBatch();
  }
  uint8_t* buffer = page.Buffer();
  page_layout::SetWriteCounter(buffer, page_layout::NextWriteCounter(page.WriteCounter()));
  const bool encrypt = Encrypts(page) && page.EncryptOnWrite();
  if (encrypt) {
    page_layout::SetCipherId(buffer, file_->Password().CipherId);
    page_layout::SetDataCrc(buffer, Crc32(page.Data(), PageDataSize()));
  }
  uint8_t* image = batch_.data() + size_t{PageSize()} * static_cast<size_t>(batch_count_);
  std::memcpy(image, buffer, PageSize());
  if (encrypt) batch_to_encrypt_.push_back(image + PageHeaderSize());
  if (batch_count_ == 0) batch_first_ = page.PageNo();
  ++batch_count_;
}

void TABSDiskPageManager::WriteBatch() {
  if (batch_count_ == 0) return;
  const int32_t count = batch_count_;
  batch_count_ = 0;
  // The batch's pages are encrypted together, which pipelines the cipher.
  EncryptPages(file_->Password().CipherId, batch_to_encrypt_, PageDataSize(),
               file_->Password().Password);
  batch_to_encrypt_.clear();
  const int64_t position = file_->PagePosition(batch_first_);
  const size_t length = size_t{PageSize()} * static_cast<size_t>(count);
  file_->File().WriteBuffer(position, batch_.data(), length, disk_error::kPageWrite);
  // The device writes this batch while the next ones are encrypted.
  if (flush_on_commit_) file_->File().StartWriteBack(position, static_cast<int64_t>(length));
}

void TABSDiskPageManager::RefreshPage(TABSPage& page) {
  const int32_t on_disk = file_->ReadWriteCounter(page.PageNo());
  if (on_disk == page.WriteCounter() || on_disk == page_layout::kFreedWriteCounter) {
    page.SetWriteCounter(on_disk);
    return;
  }
  if (!ReadPage(page)) {
    RaiseEngineErrorFmt(page_error::kReadFailed,
                        "Error reading database file page. Page No: %d, type %d",
                        {page.PageNo(), page.PageType()});
  }
}

void TABSDiskPageManager::ReadPagePart(int32_t page_no, int32_t offset, int32_t length,
                                       uint8_t* buffer) {
  file_->ReadPagePart(page_no, offset, length, buffer);
}

void TABSDiskPageManager::WritePagePart(int32_t page_no, int32_t offset, int32_t length,
                                        const uint8_t* buffer) {
  file_->WritePagePart(page_no, offset, length, buffer);
}

bool TABSDiskPageManager::LockPageByte(int32_t page_no, int32_t offset) {
  return file_->LockWithRetry(file_->PagePosition(page_no) + offset, file_->LockAttempts());
}

bool TABSDiskPageManager::UnlockPageByte(int32_t page_no, int32_t offset) {
  return file_->File().UnlockByte(file_->PagePosition(page_no) + offset);
}

bool TABSDiskPageManager::IsPageByteLocked(int32_t page_no, int32_t offset) {
  return file_->File().IsByteLocked(file_->PagePosition(page_no) + offset);
}

}  // namespace tabshift
