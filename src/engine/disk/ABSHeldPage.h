// Holds one page fetched from a page manager and releases it on every way out of a scope.
#pragma once

#include "engine/core/ABSPageManager.h"

namespace tabshift {

class TABSHeldPage {
 public:
  TABSHeldPage(TABSPageManager& pages, TABSPage* page) : pages_(pages), page_(page) {}
  TABSHeldPage(const TABSHeldPage&) = delete;
  TABSHeldPage& operator=(const TABSHeldPage&) = delete;
  ~TABSHeldPage() { Reset(nullptr); }

  TABSPage* Get() const { return page_; }
  TABSPage* operator->() const { return page_; }
  TABSPage& operator*() const { return *page_; }
  // Releases the page held so far and holds `page` instead.
  void Reset(TABSPage* page) {
    if (page_ != nullptr) pages_.ReleasePage(page_);
    page_ = page;
  }

 private:
  TABSPageManager& pages_;
  TABSPage* page_;
};

}  // namespace tabshift
