/*
 * Keeps a B+ tree of fixed-size entries in index pages of a page manager and walks it level by
 * level, leaving the work inside one page to that page's controller. Searches fill a TABSKeyPath
 * with one level per page from the root down: the page number, the position within that page and
 * the page's entry count. The walking, reading and counting methods then work from that path and
 * from the sibling links between pages of the same level. root_page_no_ must be set, by CreateRoot
 * or SetRootPageNo, before any method that calls RequireRoot.
 */
#include "engine/core/ABSBTree.h"

#include <cstring>

#include "engine/base/ABSExcept.h"

namespace tabshift {

TABSBTree::TABSBTree(TABSPageManager& manager, uint16_t key_size, uint16_t reference_size,
                     const TABSBTreeOrder& order)
    : manager_(manager), key_size_(key_size), reference_size_(reference_size), order_(order) {}

// Negative page numbers are rejected here, so a path or sibling link that reaches -1 raises
// instead of being passed to the manager.
TABSPage* TABSBTree::Fetch(int32_t session, int32_t page_no) {
  if (page_no < 0) {
    throw EABSException(btree_error::kInvalidIndexPageNo, "Index error: invalid page number");
  }
  return manager_.GetPage(session, page_no, true, kTableIndexPageType);
}

TABSPage* TABSBTree::Add(int32_t session) {
  return manager_.AddPage(session, kTableIndexPageType);
}

int32_t TABSBTree::RequireRoot() const {
  if (root_page_no_ < 0) throw EABSException(btree_error::kNoRoot, "Invalid page number");
  return root_page_no_;
}

void TABSBTree::CreateRoot(int32_t session) {
  // The new page starts as an empty leaf that is also the root, so a fresh tree has depth 1 and no
  // entries.
  TABSBTreePageRef root(manager_, Add(session), reference_size_);
  root->Initialise(true, true, key_size_);
  root.Modified();
  root_page_no_ = root->PageNo();
}

// The block scope drops the page reference before DeletePage runs, so the page is no longer held
// when the manager deletes it.
void TABSBTree::FreeSubtree(int32_t session, int32_t page_no) {
  {
    TABSBTreePageRef page = PageRef(session, page_no);
    TABSBTreeContext context{*this, session};
    page->FreeSubtree(context);
  }
  manager_.DeletePage(session, page_no);
}

void TABSBTree::Free(int32_t session) {
  FreeSubtree(session, RequireRoot());
  // Resetting to -1 makes any later call that needs the root raise kNoRoot until a root is created
  // or set again.
  root_page_no_ = -1;
}

// Unlike Free, this keeps the root page and only reinitialises it as an empty leaf, so RootPageNo
// stays the same.
void TABSBTree::Clear(int32_t session) {
  TABSBTreePageRef root = PageRef(session, RequireRoot());
  TABSBTreeContext context{*this, session};
  root->FreeSubtree(context);
  root->Initialise(true, true, key_size_);
  root.Modified();
}

// ---- searching ----

void TABSBTree::SetLevel(TABSKeyPath& path, int32_t level, int32_t page_no, int32_t position,
                         int32_t count) {
  // Only levels below kMaxLevels are accepted. Because depth becomes level + 1, any deeper levels
  // left from an earlier search are dropped from the path.
  if (level >= TABSKeyPath::kMaxLevels) {
    throw EABSException(btree_error::kInvalidPath, "Invalid index key path");
  }
  path.levels[level] = {page_no, position, count};
  path.depth = level + 1;
  path.current_level = level;
}

// The leaf position may equal the leaf's count, which means the probe is above every entry of that
// leaf.
void TABSBTree::DescendExact(int32_t session, const TABSBTreeProbe& probe, TABSKeyPath& path) {
  TABSBTreeContext context{*this, session};
  int32_t page_no = RequireRoot();
  for (int32_t level = 0;; ++level) {
    TABSBTreePageRef page = PageRef(session, page_no);
    const int32_t position = page->FindEntry(context, probe);
    SetLevel(path, level, page_no, position, page->Count());
    if (page->IsLeaf()) return;
    page_no = page->ChildPageNo(position);
  }
}

// As an example, take a leaf of three entries that are all below the probe. Seek gives position 3,
// which is moved to 2, and StepNext then lands on entry 0 of the next leaf, or returns false if
// there is none.
bool TABSBTree::DescendBound(int32_t session, const TABSBTreeProbe& probe, bool upper,
                             TABSKeyPath& path) {
  TABSBTreeContext context{*this, session};
  const TABSBTreeBound bound = upper ? TABSBTreeBound::Upper : TABSBTreeBound::Lower;
  int32_t page_no = RequireRoot();
  for (int32_t level = 0;; ++level) {
    TABSBTreePageRef page = PageRef(session, page_no);
    const int32_t position = page->Seek(context, probe, bound);
    SetLevel(path, level, page_no, position, page->Count());
    if (page->IsLeaf()) {
      if (position < page->Count()) return true;
      // An empty leaf can only be the root of an empty tree, so there is nothing past it to step
      // to.
      if (page->Count() == 0) return false;
      path.levels[level].position = page->Count() - 1;
      break;
    }
    page_no = page->ChildPageNo(position);
  }
  return StepNext(session, path);
}

// At every level this takes the first entry or the last entry, so the path ends at the tree's
// first entry or its last entry.
void TABSBTree::DescendEdge(int32_t session, bool last, TABSKeyPath& path) {
  int32_t page_no = RequireRoot();
  for (int32_t level = 0;; ++level) {
    TABSBTreePageRef page = PageRef(session, page_no);
    const int32_t position = last ? page->GoToLast() : page->GoToFirst();
    SetLevel(path, level, page_no, position, page->Count());
    if (page->IsLeaf()) return;
    page_no = page->ChildPageNo(position);
  }
}

bool TABSBTree::FindEntry(int32_t session, const TABSBTreeProbe& probe, TABSKeyPath& path) {
  DescendExact(session, probe, path);
  const TABSKeyPathLevel& leaf_level = path.levels[path.depth - 1];
  // A position past the end of the leaf means no entry equals the probe.
  if (leaf_level.position >= leaf_level.entry_count) return false;
  TABSBTreePageRef leaf = PageRef(session, leaf_level.page_no);
  TABSBTreeContext context{*this, session};
  return leaf->CompareWithEntry(context, leaf_level.position, probe) == 0;
}

bool TABSBTree::Seek(int32_t session, const TABSBTreeProbe& probe, TABSSeekOperator op,
                     bool towards_last, TABSKeyPath& path) {
  // The reference is dropped, so every comparison below uses the key alone and a probe matches all
  // entries with that key.
  const TABSBTreeProbe by_key{probe.key, nullptr, probe.full_key};
  std::vector<uint8_t> key(key_size_);
  const auto key_matches = [&] {
    ReadEntry(session, path, key.data(), nullptr);
    return order_.CompareKey(by_key, key.data()) == 0;
  };
  switch (op) {
    case TABSSeekOperator::Equal:
      // The upper bound is the first entry above the key, and the entry just before it is the last
      // one that could equal the key. If nothing lies above the key, that candidate is the tree's
      // last entry.
      if (towards_last) {
        if (!DescendBound(session, by_key, true, path)) return Last(session, path) && key_matches();
        return StepPrior(session, path) && key_matches();
      }
      return DescendBound(session, by_key, false, path) && key_matches();
    case TABSSeekOperator::Greater:
    case TABSSeekOperator::GreaterOrEqual:
      if (!DescendBound(session, by_key, op == TABSSeekOperator::Greater, path)) return false;
      // Every entry after the first match also satisfies Greater or GreaterOrEqual, so
      // towards_last goes to the last entry of the tree.
      return !towards_last || Last(session, path);
    case TABSSeekOperator::Less:
    case TABSSeekOperator::LessOrEqual: {
      // LessOrEqual stops at the first entry above the key and Less stops at the first entry not
      // below it. The entry before that bound is the last one that satisfies the operator, and if
      // there is no bound, every entry satisfies it.
      const bool upper = op == TABSSeekOperator::LessOrEqual;
      const bool found_bound = DescendBound(session, by_key, upper, path);
      const bool any = found_bound ? StepPrior(session, path) : Last(session, path);
      // Only the last match needs the step back. Otherwise, if any entry matches, the tree's first
      // entry does too.
      return any && (towards_last || First(session, path));
    }
  }
  return false;
}

// ---- walking ----

bool TABSBTree::First(int32_t session, TABSKeyPath& path) {
  DescendEdge(session, false, path);
  // Only an empty root leaf has a count of 0, so false means the tree is empty.
  return path.levels[path.depth - 1].entry_count > 0;
}

bool TABSBTree::Last(int32_t session, TABSKeyPath& path) {
  DescendEdge(session, true, path);
  return path.levels[path.depth - 1].entry_count > 0;
}

bool TABSBTree::StepNext(int32_t session, TABSKeyPath& path) {
  const int32_t leaf = path.depth - 1;
  if (path.levels[leaf].position + 1 < path.levels[leaf].entry_count) {
    ++path.levels[leaf].position;
    return true;
  }
  // The loop climbs to the nearest ancestor that still has an entry after its position. Every
  // level below it then moves to the next page of its own level.
  int32_t level = leaf - 1;
  while (level >= 0 && path.levels[level].position + 1 >= path.levels[level].entry_count) --level;
  if (level < 0) return false;
  ++path.levels[level].position;
  // This relies on each level's pages being linked in key order, so the page after the one on the
  // path is the first page under the entry the level above moved to.
  for (int32_t below = level + 1; below <= leaf; ++below) {
    int32_t next;
    {
      TABSBTreePageRef page(manager_, Fetch(session, path.levels[below].page_no), reference_size_);
      next = page->NextPageNo();
    }
    TABSBTreePageRef page(manager_, Fetch(session, next), reference_size_);
    path.levels[below] = {next, 0, page->Count()};
  }
  return path.levels[leaf].entry_count > 0;
}

bool TABSBTree::StepPrior(int32_t session, TABSKeyPath& path) {
  const int32_t leaf = path.depth - 1;
  if (path.levels[leaf].position > 0) {
    --path.levels[leaf].position;
    return true;
  }
  // This mirrors StepNext: the lower levels move to the prior page of their level and take its
  // last position.
  int32_t level = leaf - 1;
  while (level >= 0 && path.levels[level].position == 0) --level;
  if (level < 0) return false;
  --path.levels[level].position;
  for (int32_t below = level + 1; below <= leaf; ++below) {
    int32_t prior;
    {
      TABSBTreePageRef page(manager_, Fetch(session, path.levels[below].page_no), reference_size_);
      prior = page->PrevPageNo();
    }
    TABSBTreePageRef page(manager_, Fetch(session, prior), reference_size_);
    path.levels[below] = {prior, page->Count() - 1, page->Count()};
  }
  // If the page reached is empty, its position is -1 and the step reports false.
  return path.levels[leaf].position >= 0;
}

bool TABSBTree::Next(int32_t session, TABSKeyPath& path) {
  return StepNext(session, path);
}

bool TABSBTree::Prior(int32_t session, TABSKeyPath& path) {
  return StepPrior(session, path);
}

void TABSBTree::ReadEntry(int32_t session, const TABSKeyPath& path, uint8_t* key,
                          uint8_t* reference) {
  // The path must end at an existing leaf entry. A path ending past the end of a leaf, as
  // DescendExact can leave it, raises here.
  if (path.depth <= 0) throw EABSException(btree_error::kInvalidPath, "Invalid index key path");
  const TABSKeyPathLevel& level = path.levels[path.depth - 1];
  TABSBTreePageRef leaf(manager_, Fetch(session, level.page_no), reference_size_);
  if (!leaf->IsLeaf()) throw EABSException(btree_error::kInternal, "Internal index error");
  if (level.position < 0 || level.position >= leaf->Count()) {
    throw EABSException(btree_error::kInvalidPosition, "Index error: invalid position");
  }
  // A null buffer skips that part, so callers can read only the key or only the reference.
  if (key != nullptr) std::memcpy(key, leaf->Key(level.position), key_size_);
  if (reference != nullptr) {
    std::memcpy(reference, leaf->Reference(level.position), reference_size_);
  }
}

void TABSBTree::WriteReference(int32_t session, const TABSKeyPath& path, const uint8_t* reference) {
  const TABSKeyPathLevel& level = path.levels[path.depth - 1];
  TABSBTreePageRef leaf(manager_, Fetch(session, level.page_no), reference_size_);
  if (level.position < 0 || level.position >= leaf->Count()) {
    throw EABSException(btree_error::kInvalidPosition, "Index error: invalid position");
  }
  std::memcpy(leaf->Reference(level.position), reference, reference_size_);
  // Only the reference bytes change, in place. The key and the entry's position stay as they were.
  leaf.Modified();
}

// The result is the position in the leaf plus the counts of all earlier leaves, found by following
// prior links. For example, with leaves of 4 and 5 entries before the current leaf and position 2,
// the result is 11.
int64_t TABSBTree::Ordinal(int32_t session, const TABSKeyPath& path) {
  const TABSKeyPathLevel& level = path.levels[path.depth - 1];
  int64_t ordinal = level.position;
  int32_t page_no;
  {
    TABSBTreePageRef leaf(manager_, Fetch(session, level.page_no), reference_size_);
    page_no = leaf->PrevPageNo();
  }
  while (page_no >= 0) {
    TABSBTreePageRef leaf(manager_, Fetch(session, page_no), reference_size_);
    ordinal += leaf->Count();
    page_no = leaf->PrevPageNo();
  }
  return ordinal;
}

bool TABSBTree::EntryAtOrdinal(int32_t session, int64_t ordinal, uint8_t* key, uint8_t* reference) {
  TABSKeyPath path;
  // An empty index raises, even before a negative ordinal is checked.
  if (!First(session, path)) {
    throw EABSException(btree_error::kEmptyIndex, "Cannot retrieve record from empty index");
  }
  if (ordinal < 0) return false;
  int32_t page_no = path.levels[path.depth - 1].page_no;
  // This walks forward, taking each leaf's count off the ordinal. With leaves of 4 and 5 entries,
  // ordinal 6 becomes 2 in the second leaf.
  while (page_no >= 0) {
    TABSBTreePageRef leaf(manager_, Fetch(session, page_no), reference_size_);
    if (ordinal < leaf->Count()) {
      const int32_t position = static_cast<int32_t>(ordinal);
      if (key != nullptr) std::memcpy(key, leaf->Key(position), key_size_);
      if (reference != nullptr) std::memcpy(reference, leaf->Reference(position), reference_size_);
      return true;
    }
    ordinal -= leaf->Count();
    page_no = leaf->NextPageNo();
  }
  return false;
}

// Each level adds its position divided by the product of the counts so far. For example, root
// position 1 of 4 and leaf position 5 of 10 give 1/4 + 5/40 = 0.375. The loop stops at an empty
// level.
double TABSBTree::Fraction(const TABSKeyPath& path) {
  double fraction = 0;
  double scale = 1;
  for (int32_t level = 0; level < path.depth; ++level) {
    const TABSKeyPathLevel& at = path.levels[level];
    if (at.entry_count <= 0) break;
    scale *= at.entry_count;
    fraction += at.position / scale;
  }
  return fraction;
}

// Leaves are walked along their next links from the leftmost one, so the cost grows with the
// number of leaves.
int64_t TABSBTree::Count(int32_t session) {
  TABSKeyPath path;
  DescendEdge(session, false, path);
  int64_t count = 0;
  int32_t page_no = path.levels[path.depth - 1].page_no;
  while (page_no >= 0) {
    TABSBTreePageRef leaf(manager_, Fetch(session, page_no), reference_size_);
    count += leaf->Count();
    page_no = leaf->NextPageNo();
  }
  return count;
}

// Depth is the number of levels on the leftmost path. It is 1 when the root is a leaf.
int32_t TABSBTree::Depth(int32_t session) {
  TABSKeyPath path;
  DescendEdge(session, false, path);
  return path.depth;
}

}  // namespace tabshift
