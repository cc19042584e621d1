/*
 * Manages a page's buffer, which is either a zero-filled block the page owns or memory lent by a
 * caller. Header fields are read and written in little-endian order at fixed offsets. Per-session
 * freshness stamps live in a vector indexed by session id plus 2, which grows only when a stamp is
 * set.
 */
#include "engine/core/ABSPage.h"

#include <cstring>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSPageManager.h"
#include "framework/LittleEndian.h"

namespace tabshift {

// The header size is read once, so Data() is a fixed offset into the buffer.
TABSPage::TABSPage(TABSPageManager& manager)
    : manager_(manager), header_size_(manager.PageHeaderSize()) {}

void TABSPage::AllocateBuffer() {
  owned_ = TABSMemoryBlock(manager_.PageSize(), true);
  buffer_ = owned_.data();
  buffer_size_ = manager_.PageSize();
}

void TABSPage::LendBuffer(uint8_t* buffer) {
  // The owned block is freed first, so OwnsBuffer is false while the lent buffer is in use.
  owned_.Free();
  buffer_ = buffer;
  buffer_size_ = manager_.PageSize();
}

void TABSPage::Enlarge(size_t size) {
  if (buffer_ == nullptr) {
    RaiseEngineError(page_error::kEnlargeWithoutBuffer, "Invalid page buffer. Buffer is Nil");
  }
  if (size < manager_.PageSize()) {
    RaiseEngineError(page_error::kEnlargeBelowPageSize, "Invalid page modification");
  }
  // An owned buffer keeps its contents and zero-fills the growth. A lent one is copied into a new
  // zeroed block, and the lender's memory is left unchanged.
  if (OwnsBuffer()) {
    owned_.Resize(size, true);
  } else {
    TABSMemoryBlock copy(size, true);
    std::memcpy(copy.data(), buffer_, buffer_size_);
    owned_ = std::move(copy);
  }
  buffer_ = owned_.data();
  buffer_size_ = size;
}

uint16_t TABSPage::PageType() const {
  return LoadLE<uint16_t>(buffer_, page_header::kPageTypeOffset);
}

void TABSPage::SetPageType(uint16_t page_type) {
  StoreLE(buffer_, page_header::kPageTypeOffset, page_type);
}

int32_t TABSPage::WriteCounter() const {
  return LoadLE<int32_t>(buffer_, page_header::kWriteCounterOffset);
}

void TABSPage::SetWriteCounter(int32_t counter) {
  StoreLE(buffer_, page_header::kWriteCounterOffset, counter);
}

bool TABSPage::FreshnessStamp(int32_t session, int32_t& stamp) const {
  // The database session -2 maps to index 0, and session 0 maps to index 2. An unknown session, or
  // one never stamped, gives false rather than raising.
  const size_t index = static_cast<size_t>(session + 2);
  if (!IsValidSessionId(session) || index >= freshness_.size() || !freshness_[index].valid) {
    return false;
  }
  stamp = freshness_[index].stamp;
  return true;
}

void TABSPage::SetFreshnessStamp(int32_t session, int32_t stamp) {
  if (!IsValidSessionId(session)) {
    RaiseEngineError(page_error::kInvalidSessionId, "Invalid Session ID");
  }
  const size_t index = static_cast<size_t>(session + 2);
  if (index >= freshness_.size()) freshness_.resize(index + 1);
  freshness_[index] = Freshness{stamp, true};
}

void TABSPage::InvalidateFreshness(int32_t session) {
  const size_t index = static_cast<size_t>(session + 2);
  if (IsValidSessionId(session) && index < freshness_.size()) freshness_[index].valid = false;
}

}  // namespace tabshift
