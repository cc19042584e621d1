/*
 * Implements what happens inside one page of a B+ tree, with separate controllers for leaf pages
 * and node pages. Both controllers offer the same operations: compare, search, insert, delete, go
 * to the first or last entry, read the first or last entry, free, and check. A leaf holds keys
 * with their references, while a node holds separator keys with child page numbers, and a node's
 * entry 0 always leads to its leftmost child. Its key there is not used by searches. Node methods
 * reach child pages through the tree's PageRef and may change separators stored higher up through
 * the tree's SetLowerSeparator and SetUpperSeparator. Integrity checks recurse through the tree's
 * CheckSubtree, and each page returns its first and last entries and sibling links for its parent
 * to check.
 */
#include "engine/core/ABSBTreeController.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSBTree.h"

namespace tabshift {
namespace {

constexpr const char* kIntegrityFormat = "Index integrity error. PageNo=%d EntryNo=%d";

// The function never returns, so callers can raise it from inside a check without a fallthrough
// path.
[[noreturn]] void RaiseIntegrity(int32_t code, const char* format, int32_t page_no,
                                 int32_t entry_no) {
  throw EABSException(code, format, {page_no, entry_no});
}

// An entry is copied as the key followed by its reference, EntrySize bytes from Key(i). Callers
// find the reference at KeySize bytes into the copy. An empty page yields false before index -1
// could be read.
bool CopyEntry(const TABSBTreePage& page, int32_t i, std::vector<uint8_t>& entry) {
  if (page.Count() == 0) return false;
  entry.assign(page.Key(i), page.Key(i) + page.EntrySize());
  return true;
}

}  // namespace

// ---- leaf pages ----

int TABSBTreeLeafController::CompareWithEntry(TABSBTreeContext& context, TABSBTreePage& page,
                                              int32_t i, const TABSBTreeProbe& probe) const {
  // A positive result means the probe is above the entry at i. Both searches below rely on that
  // sign.
  return context.tree.order_.CompareEntry(probe, page.Key(i), page.Reference(i));
}

bool TABSBTreeLeafController::Insert(TABSBTreeContext&, TABSBTreePage& page, int32_t i,
                                     const uint8_t* key, const uint8_t* reference) const {
  page.InsertEntry(i, key, reference);
  page.MarkDirty();
  // The return value tells the caller whether the page now holds too much and has to be split.
  return page.Overflows();
}

// Deleting from a leaf alone never changes separators.
void TABSBTreeLeafController::Delete(TABSBTreeContext&, TABSBTreePage& page,
                                     const TABSKeyPath& path, int32_t level,
                                     TABSBTreeExtend) const {
  page.RemoveEntries(path.levels[level].position, 1);
  page.MarkDirty();
}

// A leaf has no pages below it. The tree deletes the leaf page itself.
void TABSBTreeLeafController::FreeSubtree(TABSBTreeContext&, TABSBTreePage&) const {}

TABSBTreeSubtreeBounds TABSBTreeLeafController::CheckIntegrity(TABSBTreeContext& context,
                                                               TABSBTreePage& page, int32_t depth,
                                                               TABSBTreeCheckState& state) const {
  const TABSBTreeOrder& order = context.tree.order_;
  // A result of 0 also fails here, so two entries with the same key and reference are a fault.
  for (int32_t i = 1; i < page.Count(); ++i) {
    if (order.CompareStored(page.Key(i - 1), page.Reference(i - 1), page.Key(i),
                            page.Reference(i)) >= 0) {
      RaiseIntegrity(btree_error::kIntegrity, kIntegrityFormat, page.PageNo(), i);
    }
  }
  // The first leaf reached sets the depth that every other leaf must share. An empty leaf is
  // allowed only at depth 0, the root of an empty tree.
  if (state.leaf_depth < 0) state.leaf_depth = depth;
  if (depth != state.leaf_depth || (depth > 0 && page.Count() == 0)) {
    RaiseIntegrity(btree_error::kIntegrity, kIntegrityFormat, page.PageNo(), 0);
  }
  TABSBTreeSubtreeBounds bounds;
  bounds.prev_page_no = page.PrevPageNo();
  bounds.next_page_no = page.NextPageNo();
  // An empty leaf is reported through the empty flag, so its parent skips its first and last
  // entries in the separator checks.
  bounds.empty = !GetFirstEntry(context, page, bounds.first);
  GetLastEntry(context, page, bounds.last);
  return bounds;
}

// Rows mostly arrive in key order, so the probe is first compared with the last entry: beyond
// it, the search would end after the last entry too.
int32_t TABSBTreeLeafController::FindEntry(TABSBTreeContext& context, TABSBTreePage& page,
                                           const TABSBTreeProbe& probe) const {
  const int32_t count = page.Count();
  // This returns the first entry that is not below the probe, or count if there is none. With
  // entries 10, 20, 30 and probe 20, the search narrows to position 1.
  if (count > 0 && CompareWithEntry(context, page, count - 1, probe) > 0) return count;
  int32_t low = 0;
  int32_t high = count;
  while (low < high) {
    const int32_t middle = (low + high) / 2;
    if (CompareWithEntry(context, page, middle, probe) > 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

int32_t TABSBTreeLeafController::GoToFirst(const TABSBTreePage&) const {
  return 0;
}

// An empty root leaf still gives position 0.
int32_t TABSBTreeLeafController::GoToLast(const TABSBTreePage& page) const {
  return std::max(page.Count() - 1, 0);
}

// Lower finds the first key not below the probe, and upper finds the first key above it. With keys
// 10, 20, 20, 30 and probe 20, lower gives 1 and upper gives 3. References are not compared.
int32_t TABSBTreeLeafController::Seek(TABSBTreeContext& context, TABSBTreePage& page,
                                      const TABSBTreeProbe& probe, TABSBTreeBound bound) const {
  const bool upper = bound == TABSBTreeBound::Upper;
  int32_t low = 0;
  int32_t high = page.Count();
  while (low < high) {
    const int32_t middle = (low + high) / 2;
    const int result = context.tree.order_.CompareKey(probe, page.Key(middle));
    if (upper ? result >= 0 : result > 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// Only the key bytes are overwritten. The reference that follows them is unchanged.
void TABSBTreeLeafController::SetFirstKey(TABSBTreePage& page, const uint8_t* key) const {
  std::memcpy(page.Key(0), key, page.KeySize());
}

void TABSBTreeLeafController::SetLastKey(TABSBTreePage& page, const uint8_t* key) const {
  std::memcpy(page.Key(page.Count() - 1), key, page.KeySize());
}

bool TABSBTreeLeafController::GetFirstEntry(TABSBTreeContext&, TABSBTreePage& page,
                                            std::vector<uint8_t>& entry) const {
  return CopyEntry(page, 0, entry);
}

bool TABSBTreeLeafController::GetLastEntry(TABSBTreeContext&, TABSBTreePage& page,
                                           std::vector<uint8_t>& entry) const {
  return CopyEntry(page, page.Count() - 1, entry);
}

// ---- node pages ----

// A separator equal to the probe is settled against the first entry of the subtree it leads
// to; an empty subtree starts above every probe.
int TABSBTreeNodeController::CompareWithEntry(TABSBTreeContext& context, TABSBTreePage& page,
                                              int32_t i, const TABSBTreeProbe& probe) const {
  // Only a tie on the key reads the child page. The comparison then moves to the child's first
  // entry, key and reference, taken from its leftmost leaf.
  const TABSBTreeOrder& order = context.tree.order_;
  const int result = order.CompareKey(probe, page.Key(i));
  if (result != 0) return result;
  std::vector<uint8_t> first;
  TABSBTreePageRef child = context.tree.PageRef(context.session, page.ChildPageNo(i));
  if (!child->GetFirstEntry(context, first)) return 1;
  return order.CompareEntry(probe, first.data(), first.data() + page.KeySize());
}

// Entry 0 always leads to the leftmost child; a new child can only come after it.
bool TABSBTreeNodeController::Insert(TABSBTreeContext&, TABSBTreePage& page, int32_t i,
                                     const uint8_t* key, const uint8_t* reference) const {
  // Position 0 is refused, so the leftmost child keeps entry 0.
  if (i <= 0) throw EABSException(btree_error::kInternal, "Internal index error");
  page.InsertEntry(i, key, reference);
  page.MarkDirty();
  return page.Overflows();
}

// Removes the entry of a child whose keys went to a neighbour. With Extend::Left the neighbour
// before it takes over its key range, with Extend::Right the one after it; the separators that
// bound the range move accordingly.
void TABSBTreeNodeController::Delete(TABSBTreeContext& context, TABSBTreePage& page,
                                     const TABSKeyPath& path, int32_t level,
                                     TABSBTreeExtend extend) const {
  const int32_t position = path.levels[level].position;
  const int32_t count = page.Count();
  // When the first child is removed and the neighbour before it takes its range, this node's range
  // now starts at its second child's separator. That separator is pushed to the level that holds
  // this node's lower bound.
  if (extend == TABSBTreeExtend::Left && position == 0 && count > 1) {
    context.tree.SetLowerSeparator(context.session, path, level, page.Key(1));
  } else if (extend == TABSBTreeExtend::Right && position > 0) {
    // When the next child takes the range, it inherits the removed child's separator. If the
    // removed child is the last one here, its separator becomes this node's upper limit at the
    // level above.
    if (position + 1 < count) {
      std::memcpy(page.Key(position + 1), page.Key(position), page.KeySize());
    } else {
      context.tree.SetUpperSeparator(context.session, path, level, page.Key(position));
    }
  }
  page.RemoveEntries(position, 1);
  page.MarkDirty();
}

// Each child subtree is freed first and its page deleted through the tree. This node's own page is
// left to the caller.
void TABSBTreeNodeController::FreeSubtree(TABSBTreeContext& context, TABSBTreePage& page) const {
  for (int32_t i = 0; i < page.Count(); ++i) {
    context.tree.FreeSubtree(context.session, page.ChildPageNo(i));
  }
}

TABSBTreeSubtreeBounds TABSBTreeNodeController::CheckIntegrity(TABSBTreeContext& context,
                                                               TABSBTreePage& page, int32_t depth,
                                                               TABSBTreeCheckState& state) const {
  const TABSBTreeOrder& order = context.tree.order_;
  const int32_t page_no = page.PageNo();
  // The first key of a node is not used by searches and takes no part in the order.
  for (int32_t i = 2; i < page.Count(); ++i) {
    if (order.CompareStored(page.Key(i - 1), nullptr, page.Key(i), nullptr) > 0) {
      RaiseIntegrity(btree_error::kIntegrity, kIntegrityFormat, page_no, i);
    }
  }
  if (page.Count() == 0) RaiseIntegrity(btree_error::kIntegrity, kIntegrityFormat, page_no, 0);
  TABSBTreeSubtreeBounds bounds;
  bounds.prev_page_no = page.PrevPageNo();
  bounds.next_page_no = page.NextPageNo();
  const uint16_t key_size = page.KeySize();
  TABSBTreeSubtreeBounds before;
  int32_t before_page_no = -1;
  for (int32_t i = 0; i < page.Count(); ++i) {
    const int32_t child_page_no = page.ChildPageNo(i);
    TABSBTreeSubtreeBounds child =
        context.tree.CheckSubtree(context.session, child_page_no, depth + 1, state);
    if (i > 0) {
      // Children next to each other must link to each other both ways through their sibling links.
      if (before.next_page_no != child_page_no || child.prev_page_no != before_page_no) {
        RaiseIntegrity(btree_error::kLeafLink,
                       "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", page_no,
                       i);
      }
      const uint8_t* separator = page.Key(i);
      // Each separator must lie between the last key of the child before it and the first key of
      // its own child. The full entries on either side must also be strictly ordered, which
      // catches duplicates across children that the keys alone allow.
      if ((!before.empty &&
           order.CompareStored(before.last.data(), nullptr, separator, nullptr) > 0) ||
          (!child.empty &&
           order.CompareStored(separator, nullptr, child.first.data(), nullptr) > 0) ||
          (!before.empty && !child.empty &&
           order.CompareStored(before.last.data(), before.last.data() + key_size,
                               child.first.data(), child.first.data() + key_size) >= 0)) {
        RaiseIntegrity(btree_error::kIntegrity, kIntegrityFormat, page_no, i);
      }
    }
    // The node's first entry comes from its first non-empty child and its last entry from its last
    // non-empty child.
    if (!child.empty) {
      if (bounds.empty) bounds.first = child.first;
      bounds.empty = false;
      bounds.last = child.last;
    }
    before = std::move(child);
    before_page_no = child_page_no;
  }
  return bounds;
}

// The last child whose subtree starts at or below the probe; as in a leaf, a probe at or beyond
// the last separator goes to the last child at once.
int32_t TABSBTreeNodeController::FindEntry(TABSBTreeContext& context, TABSBTreePage& page,
                                           const TABSBTreeProbe& probe) const {
  const int32_t last = page.Count() - 1;
  // The search returns the last separator at or below the probe, or 0 if none is. With separators
  // [unused, 20, 40] and probe 30, it returns 1. Entry 0 is never compared.
  if (last >= 1 && CompareWithEntry(context, page, last, probe) >= 0) return last;
  int32_t low = 1;
  int32_t high = last;
  int32_t child = 0;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    if (CompareWithEntry(context, page, middle, probe) >= 0) {
      child = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return child;
}

int32_t TABSBTreeNodeController::GoToFirst(const TABSBTreePage&) const {
  return 0;
}

int32_t TABSBTreeNodeController::GoToLast(const TABSBTreePage& page) const {
  return std::max(page.Count() - 1, 0);
}

int32_t TABSBTreeNodeController::Seek(TABSBTreeContext& context, TABSBTreePage& page,
                                      const TABSBTreeProbe& probe, TABSBTreeBound bound) const {
  // Lower gives the last child whose separator is strictly below the probe, so keys equal to the
  // probe that sit in the previous child are still reached. With separators [unused, 20, 40] and
  // probe 20, lower gives 0 and upper gives 1.
  const bool upper = bound == TABSBTreeBound::Upper;
  int32_t low = 1;
  int32_t high = page.Count() - 1;
  int32_t child = 0;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int result = context.tree.order_.CompareKey(probe, page.Key(middle));
    if (upper ? result >= 0 : result > 0) {
      child = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return child;
}

// Gives the unused first key its real separator, as a node needs once it is merged behind
// another.
void TABSBTreeNodeController::SetFirstKey(TABSBTreePage& page, const uint8_t* key) const {
  // Only the key bytes of entry 0 change. The child page number stays.
  std::memcpy(page.Key(0), key, page.KeySize());
}

void TABSBTreeNodeController::SetLastKey(TABSBTreePage& page, const uint8_t* key) const {
  std::memcpy(page.Key(page.Count() - 1), key, page.KeySize());
}

bool TABSBTreeNodeController::GetFirstEntry(TABSBTreeContext& context, TABSBTreePage& page,
                                            std::vector<uint8_t>& entry) const {
  // Reading the first entry follows the leftmost child down to a leaf, one page reference per
  // level, and an empty node has none.
  if (page.Count() == 0) return false;
  TABSBTreePageRef child = context.tree.PageRef(context.session, page.ChildPageNo(0));
  return child->GetFirstEntry(context, entry);
}

bool TABSBTreeNodeController::GetLastEntry(TABSBTreeContext& context, TABSBTreePage& page,
                                           std::vector<uint8_t>& entry) const {
  // Reading the last entry follows the rightmost child in the same way.
  if (page.Count() == 0) return false;
  TABSBTreePageRef child =
      context.tree.PageRef(context.session, page.ChildPageNo(page.Count() - 1));
  return child->GetLastEntry(context, entry);
}

}  // namespace tabshift
