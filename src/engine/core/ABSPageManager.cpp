/*
 * Each page lives in one place at a time: the shared cache of clean pages, a session's change set,
 * or the detached list of in-use pages whose cached copy was replaced. GetPage looks in the
 * session's change set first, then the cache, and only then reads the store. ReleasePage moves a
 * page that became dirty from the cache into its owner's change set and trims the cache. A commit
 * checks everything first, then frees the numbers the session asked to free, and then writes its
 * change set, so that written pages become cached copies. pages_in_use_ counts pages with a
 * nonzero use count, wherever they are.
 */
#include "engine/core/ABSPageManager.h"

#include <algorithm>
#include <cassert>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSMemory.h"
#include "framework/Exception.h"
#include "platform/System.h"

namespace tabshift {
namespace {

// New pages start their write counter at a random value below this.
constexpr uint32_t kWriteCounterStartLimit = 1073741823;

// Runs before any session record is looked up or made, so a rejected id never gets an entry in
// sessions_.
void CheckSession(int32_t session) {
  if (!IsValidSessionId(session)) {
    RaiseEngineError(page_error::kInvalidSessionId, "Invalid Session ID");
  }
}

}  // namespace

// The capacity is fixed here. For example, 32 MiB available gives 33554432 / 65536 = 512 pages,
// and 1 GiB gives 16384, which is capped to 1000. Under 64 KiB gives 0, so committed pages are
// never kept.
TABSPageManager::TABSPageManager(uint16_t page_size, uint16_t page_header_size)
    : page_size_(page_size),
      page_header_size_(page_header_size),
      cache_capacity_(static_cast<int32_t>(std::min<uint64_t>(
          MemoryManager().AvailableMemory() / kMemoryPerCachedPage, kMaxCachedPages))) {}

// Deletes without the checks of FreeAllPages. Detached pages are freed by their unique_ptrs.
TABSPageManager::~TABSPageManager() {
  for (auto& [id, record] : sessions_) DeletePages(record->changes);
  DeletePages(cache_);
}

const TABSSortedPageList* TABSPageManager::ChangeSet(int32_t session) const {
  const auto found = sessions_.find(session);
  return found == sessions_.end() ? nullptr : &found->second->changes;
}

// By default every cached page counts as stale, so a fetch with check_freshness always calls
// RefreshPage and then MarkPageFresh, which do nothing here.
bool TABSPageManager::IsPageFresh(int32_t, const TABSPage&) {
  return false;
}

void TABSPageManager::MarkPageFresh(int32_t, TABSPage&) {}

void TABSPageManager::LoadFromStream(TStream&) {}

void TABSPageManager::SaveToStream(TStream&) {}

void TABSPageManager::RefreshPage(TABSPage&) {}

bool TABSPageManager::CallerSerialised() const {
  return caller_lock_ == nullptr || caller_lock_->HeldByCurrentThread();
}

// Only the number is recorded. The page stays in the change set or cache, readable, until
// FreePendingPages runs at commit.
void TABSPageManager::DeletePage(int32_t session, int32_t page_no) {
  assert(CallerSerialised());
  CheckSession(session);
  Session& record = FindOrCreateSession(session);
  // A number freed twice would be handed out twice later.
  if (!record.to_free.Contains(page_no)) record.to_free.Append(page_no);
}

// The change set is searched first, so a session always sees its own uncommitted version before
// the shared clean copy.
TABSPage* TABSPageManager::GetPage(int32_t session, int32_t page_no, bool check_freshness,
                                   uint8_t expected_type) {
  assert(CallerSerialised());
  CheckSession(session);
  Session& record = FindOrCreateSession(session);
  TABSPage* page = record.changes.Find(page_no);
  // True only for a cache hit. A page just read was already marked fresh by ReadIntoCache, and a
  // change-set page is the session's own.
  const bool cached = page == nullptr && (page = cache_.Find(page_no)) != nullptr;
  if (page == nullptr) page = ReadIntoCache(session, page_no, expected_type);
  // An idle page can be taken by any session: ownership moves to the fetching session below.
  if (page->UseCount() > 0 && page->OwnerSession() != session) {
    RaiseEngineError(page_error::kUsedByOtherSession, "Page is used by other session");
  }
  if (cached && check_freshness && !IsPageFresh(session, *page)) {
    RefreshPage(*page);
    MarkPageFresh(session, *page);
  }
  // Counts pages, not fetches: two fetches of one page by one session raise the use count to 2 but
  // pages_in_use_ by only 1.
  if (page->UseCount() == 0) ++pages_in_use_;
  page->SetOwnerSession(session);
  page->SetUseCount(page->UseCount() + 1);
  return page;
}

TABSPage* TABSPageManager::ReadIntoCache(int32_t session, int32_t page_no, uint8_t expected_type) {
  // The page joins the cache only once it has been read and checked, so that a failed fetch
  // leaves nothing behind for the next one to find.
  auto page = std::make_unique<TABSPage>(*this);
  page->SetPageNo(page_no);
  page->SetOwnerSession(session);
  // On failure the unique_ptr frees the page, which is not yet in any list.
  if (!ReadPage(*page)) {
    RaiseEngineErrorFmt(page_error::kReadFailed,
                        "Error reading database file page. Page No: %d, type %d",
                        {page_no, expected_type});
  }
  // The type check is skipped in repair mode, when pages carry no header, and for kAnyPageType.
  if (!repair_mode_ && HasPageHeaders() && expected_type != page_header::kAnyPageType &&
      page->PageType() != expected_type) {
    RaiseEngineErrorFmt(page_error::kInvalidPageType,
                        "Invalid page type. Possible data corruption. Expecting type %d, but "
                        "found %d",
                        {expected_type, page->PageType()});
  }
  cache_.Insert(page.get());
  page->SetCurrentList(&cache_);
  MarkPageFresh(session, *page);
  // From here the cache list holds the page; it is deleted by eviction, DropCachedCopy, FreeList
  // or the destructor.
  return page.release();
}

TABSPage* TABSPageManager::AddPage(int32_t session, uint16_t page_type) {
  assert(CallerSerialised());
  CheckSession(session);
  Session& record = FindOrCreateSession(session);
  auto page = std::make_unique<TABSPage>(*this);
  page->SetOwnerSession(session);
  AllocatePageNo(*page);
  const int32_t page_no = page->PageNo();
  // Nothing has been registered yet, so the unique_ptr frees the page and the number needs no
  // return.
  if (page_no == -1) RaiseEngineError(page_error::kInvalidPageNumber, "Invalid page number");
  try {
    if (!page->HasBuffer()) page->AllocateBuffer();
    page->SetUseCount(1);
    page->SetDirty(true);
    if (HasPageHeaders()) {
      page->SetPageType(page_type);
      // The start value lies in [0, kWriteCounterStartLimit).
      page->SetWriteCounter(static_cast<int32_t>(platform::Random32() % kWriteCounterStartLimit));
    }
    // A reused number may still have a cached copy from before it was freed. That copy is deleted,
    // or detached if it is in use.
    DropCachedCopy(page_no);
    record.allocated.Append(page_no);
    record.changes.Insert(page.get());
  } catch (...) {
    const int32_t listed = record.allocated.IndexOf(page_no);
    if (listed >= 0) record.allocated.Delete(listed);
    FreePageNo(page_no);
    throw;
  }
  // Past the try block nothing can fail, so the change set's ownership of the page takes effect.
  page->SetCurrentList(&record.changes);
  ++pages_in_use_;
  return page.release();
}

void TABSPageManager::ReleasePage(TABSPage* page) {
  assert(CallerSerialised());
  assert(&page->Manager() == this && "a page goes back to the manager that made it");
  // This check runs even in builds without assertions.
  if (page->UseCount() <= 0) {
    throw EAssertionFailed("Page released more often than fetched", "ABSPageManager", __LINE__);
  }
  page->SetUseCount(page->UseCount() - 1);
  // Only the last release moves a page; earlier releases just lower the count.
  if (page->UseCount() == 0) {
    --pages_in_use_;
    assert(pages_in_use_ >= 0);
    page->SetReadDuringUse(false);
    // A null list marks a detached page: DropCachedCopy replaced its cached copy while it was in
    // use.
    if (page->CurrentList() == nullptr) {
      ReleaseDetached(page);
      return;
    }
    // A dirty page in a change set stays there. Only a cache page that became dirty moves to its
    // owner's change set.
    if (page->CurrentList() == &cache_) {
      if (page->Dirty()) {
        MoveIntoChangeSet(page);
      } else {
        cache_.Touch(page->PageNo());
      }
    }
  }
  // Evicts at most one page per release, and none when the least recently used page is in use. For
  // example, with capacity 512 and 513 cached pages, the cache stays at 513 until that page is
  // idle.
  if (page->CurrentList() == &cache_ && cache_.Count() > cache_capacity_) {
    EvictLeastRecentlyUsed();
  }
}

void TABSPageManager::CommitSessionPages(int32_t session) {
  assert(CallerSerialised());
  Session* record = FindSession(session);
  if (record == nullptr) return;
  // Raises before anything changes.
  CheckCommittable(session, *record);
  FreePendingPages(*record);
  // From here the session's allocations count as committed, and DiscardSessionPages no longer
  // gives them back.
  record->allocated.SetCount(0);
  WriteChangeSet(*record);
}

void TABSPageManager::DiscardSessionPages(int32_t session) {
  assert(CallerSerialised());
  Session* record = FindSession(session);
  if (record == nullptr) return;
  CheckDiscardable(*record);
  // Change-set pages are deleted unwritten; the cache keeps the last committed copies.
  FreeList(record->changes);
  for (int32_t i = 0; i < record->allocated.Count(); ++i) FreePageNo(record->allocated.Item(i));
  record->allocated.SetCount(0);
  // Cleared without freeing, so the session's deletions are forgotten.
  record->to_free.SetCount(0);
}

// Raises before freeing anything. Detached pages are left alone.
void TABSPageManager::FreeAllPages() {
  for (const auto& [id, record] : sessions_) {
    if (record->changes.Count() > 0) {
      RaiseEngineError(page_error::kPendingChanges, "Cannot free non-commited pages");
    }
  }
  // Freeing a page a caller still holds would leave the caller with a dangling page.
  for (int32_t i = 0; i < cache_.Count(); ++i) {
    if (cache_.PageAt(i)->UseCount() > 0) {
      RaiseEngineError(page_error::kPagesNotReleased, "Some session pages not released");
    }
  }
  FreeList(cache_);
}

bool TABSPageManager::HasPendingWork(int32_t session) const {
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return false;
  const Session& record = *found->second;
  return record.changes.Count() > 0 || record.allocated.Count() > 0 || record.to_free.Count() > 0;
}

// Session records are never erased, so the pointer stays valid for the manager's lifetime.
const TABSIntegerArray* TABSPageManager::AllocatedPages(int32_t session) const {
  const auto found = sessions_.find(session);
  return found == sessions_.end() ? nullptr : &found->second->allocated;
}

const TABSIntegerArray* TABSPageManager::PagesToFree(int32_t session) const {
  const auto found = sessions_.find(session);
  return found == sessions_.end() ? nullptr : &found->second->to_free;
}

void TABSPageManager::CheckSessionCommittable(int32_t session) const {
  const auto found = sessions_.find(session);
  if (found != sessions_.end()) CheckCommittable(session, *found->second);
}

void TABSPageManager::DropIdleCachedPages() {
  // Runs backwards so that deleting entry i does not shift the entries still to be visited.
  for (int32_t i = cache_.Count() - 1; i >= 0; --i) {
    TABSPage* page = cache_.PageAt(i);
    if (page->UseCount() > 0) continue;
    cache_.Delete(page->PageNo());
    delete page;
  }
}

TABSPageManager::Session& TABSPageManager::FindOrCreateSession(int32_t session) {
  // operator[] inserts an empty pointer for a new id, which is then filled. Records are made
  // lazily and kept.
  std::unique_ptr<Session>& record = sessions_[session];
  if (!record) record = std::make_unique<Session>();
  return *record;
}

TABSPageManager::Session* TABSPageManager::FindSession(int32_t session) {
  const auto found = sessions_.find(session);
  return found == sessions_.end() ? nullptr : found->second.get();
}

// Everything a commit could refuse is checked before anything changes, so that a refused
// commit leaves the session's pages as they were.
void TABSPageManager::CheckCommittable(int32_t session, const Session& record) const {
  const auto in_use_by_session = [session](const TABSPage* page) {
    return page->OwnerSession() == session && page->UseCount() > 0;
  };
  // Commits run after every change outside a transaction: skip the scan when nothing is in use.
  for (int32_t i = 0; pages_in_use_ > 0 && i < cache_.Count(); ++i) {
    if (in_use_by_session(cache_.PageAt(i))) {
      RaiseEngineError(page_error::kPagesNotReleased, "Some session pages not released");
    }
  }
  // Detached pages are always scanned; the shortcut above applies only to the cache.
  for (const auto& page : detached_) {
    if (in_use_by_session(page.get())) {
      RaiseEngineError(page_error::kPagesNotReleased, "Some session pages not released");
    }
  }
  // Every page in a change set must be dirty and released before it can be written.
  for (int32_t i = 0; i < record.changes.Count(); ++i) {
    const TABSPage* page = record.changes.PageAt(i);
    if (!page->Dirty()) RaiseEngineError(page_error::kNotDirtyAtCommit, "Invalid page");
    if (page->UseCount() > 0) RaiseEngineError(page_error::kUsedAtCommit, "Cannot write used page");
  }
}

void TABSPageManager::FreePendingPages(Session& record) {
  for (int32_t i = 0; i < record.to_free.Count(); ++i) {
    const int32_t page_no = record.to_free.Item(i);
    FreePageNo(page_no);
    // The session's uncommitted copy of a freed page is deleted unwritten.
    if (TABSPage* changed = record.changes.Find(page_no)) {
      record.changes.Delete(page_no);
      delete changed;
    }
    // A cached copy still in use is detached rather than deleted.
    DropCachedCopy(page_no);
  }
  record.to_free.SetCount(0);
}

// Writes in ascending page order; each written page becomes the cached copy while the cache
// has room.
void TABSPageManager::WriteChangeSet(Session& record) {
  TABSSortedPageList& changes = record.changes;
  // Counts the pages already handled, that is, written and then either cached or deleted.
  int32_t written = 0;
  try {
    for (; written < changes.Count(); ++written) {
      TABSPage* page = changes.PageAt(written);
      WritePage(*page);
      page->SetDirty(false);
      // The old clean copy goes first, so the cache never lists two pages with one number.
      DropCachedCopy(page->PageNo());
      if (cache_.Count() < cache_capacity_) {
        cache_.Insert(page);
        page->SetCurrentList(&cache_);
      } else {
        delete page;
      }
    }
  } catch (...) {
    // Drops from the change set the pages already moved or deleted. The failing page and those
    // after it stay, still dirty.
    changes.DeleteFirst(written);
    throw;
  }
  // Clear without deleting: every page now lives in the cache or has been deleted.
  changes.Clear();
}

void TABSPageManager::CheckDiscardable(const Session& record) const {
  for (int32_t i = 0; i < record.changes.Count(); ++i) {
    const TABSPage* page = record.changes.PageAt(i);
    if (!page->Dirty()) RaiseEngineError(page_error::kNotDirtyAtDiscard, "Invalid index page");
    if (page->UseCount() > 0) {
      RaiseEngineError(page_error::kUsedAtDiscard, "Cannot remove used page");
    }
  }
}

// A page that lost its place in the cache while in use: kept as a change when the session
// changed it, else no longer needed.
void TABSPageManager::ReleaseDetached(TABSPage* page) {
  const auto found = std::find_if(detached_.begin(), detached_.end(),
                                  [page](const auto& held) { return held.get() == page; });
  // Takes ownership out of detached_, so a clean page is deleted when `held` goes out of scope.
  std::unique_ptr<TABSPage> held = std::move(*found);
  detached_.erase(found);
  if (!page->Dirty()) return;
  Session& record = FindOrCreateSession(page->OwnerSession());
  record.changes.Insert(page);
  page->SetCurrentList(&record.changes);
  // Ownership passes to the change set.
  held.release();
}

void TABSPageManager::MoveIntoChangeSet(TABSPage* page) {
  Session& record = FindOrCreateSession(page->OwnerSession());
  // The page joins the change set before it leaves the cache, so at no step is it in neither list.
  record.changes.Insert(page);
  cache_.Delete(page->PageNo());
  page->SetCurrentList(&record.changes);
}

// Only the page touched longest ago is a candidate; a page in use is never evicted.
void TABSPageManager::EvictLeastRecentlyUsed() {
  // The cache is never empty here: the only caller runs when Count exceeds a capacity of at least
  // 0.
  TABSPage* oldest = cache_.LeastRecentlyUsed();
  if (oldest->UseCount() > 0) return;
  cache_.Delete(oldest->PageNo());
  delete oldest;
}

void TABSPageManager::DropCachedCopy(int32_t page_no) {
  TABSPage* cached = cache_.Find(page_no);
  if (cached == nullptr) return;
  // Room first, so that nothing can fail once the page has left the cache.
  if (cached->UseCount() > 0) detached_.reserve(detached_.size() + 1);
  cache_.Delete(page_no);
  // The null list tells ReleasePage that the page is detached.
  cached->SetCurrentList(nullptr);
  if (cached->UseCount() > 0) {
    // Cannot reallocate after the reserve above.
    detached_.emplace_back(cached);
  } else {
    delete cached;
  }
}

void TABSPageManager::FreeList(TABSSortedPageList& list) {
  DeletePages(list);
  // DeletePages leaves the pointers in place; clearing keeps the list from holding deleted pages.
  list.Clear();
}

void TABSPageManager::DeletePages(const TABSSortedPageList& list) {
  for (int32_t i = 0; i < list.Count(); ++i) delete list.PageAt(i);
}

}  // namespace tabshift
