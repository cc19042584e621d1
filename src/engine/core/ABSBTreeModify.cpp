// Inserting and deleting entries of a B+ tree: splits on the way up after an insert, merges
// with a neighbour on the same level and separator repair after a delete.
#include <cstring>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSBTree.h"

namespace tabshift {

void TABSBTree::Insert(int32_t session, const TABSBTreeProbe& probe) {
  TABSKeyPath path;
  // DescendExact fills the path with the page and entry position taken at each level; the last
  // level is the leaf.
  DescendExact(session, probe, path);
  const int32_t leaf_level = path.depth - 1;
  bool overflows;
  {
    // The leaf's page reference lives only in this block, so it has ended before Split fetches
    // pages along the path.
    TABSBTreePageRef leaf(manager_, Fetch(session, path.levels[leaf_level].page_no),
                          reference_size_);
    TABSBTreeContext context{*this, session};
    overflows = leaf->Insert(context, path.levels[leaf_level].position, probe.key, probe.reference);
  }
  // Only an overflowing leaf splits. Each split may push a separator into the parent and split it
  // in turn.
  if (overflows) Split(session, path, leaf_level);
}

// The root keeps its page number. Its entries move into two new pages, and it becomes an internal
// node over them.
void TABSBTree::SplitRoot(int32_t session, TABSBTreePageRef& root) {
  const int32_t count = root->Count();
  const int32_t half = count / 2;
  TABSBTreePageRef first(manager_, Add(session), reference_size_);
  TABSBTreePageRef second(manager_, Add(session), reference_size_);
  // Each half gets the root's header, so it keeps the root's leaf or internal kind. It then loses
  // the root flag and starts empty.
  for (TABSBTreePageRef* part : {&first, &second}) {
    (*part)->CopyHeaderFrom(*root);
    (*part)->SetRoot(false);
    (*part)->SetCount(0);
    part->Modified();
  }
  first->AppendFrom(*root, 0, half);
  // With 7 entries, half is 3: the first page takes entries 0 to 2 and the second takes entries 3
  // to 6.
  second->AppendFrom(*root, half, count - half);
  first->SetNextPageNo(second->PageNo());
  second->SetPrevPageNo(first->PageNo());

  // The first entry's key is a zero-filled placeholder, as the first key of an internal node is
  // not used by searches.
  std::vector<uint8_t> zero_key(key_size_, 0);
  int32_t page_no = first->PageNo();
  root->SetCount(0);
  root->SetLeaf(false);
  // Child page numbers are stored as the entry's reference bytes, read from a local int32_t.
  root->InsertEntry(0, zero_key.data(), reinterpret_cast<const uint8_t*>(&page_no));
  page_no = second->PageNo();
  // The second child is entered under its own first key.
  root->InsertEntry(1, second->Key(0), reinterpret_cast<const uint8_t*>(&page_no));
  root.Modified();
}

void TABSBTree::Split(int32_t session, TABSKeyPath& path, int32_t level) {
  std::vector<uint8_t> separator(key_size_);
  int32_t new_page_no;
  {
    TABSBTreePageRef page(manager_, Fetch(session, path.levels[level].page_no), reference_size_);
    // A root split adds a level instead of a sibling, so no parent entry is inserted.
    if (page->IsRoot()) {
      SplitRoot(session, page);
      return;
    }
    const int32_t count = page->Count();
    // The upper half moves: with 9 entries the page keeps 4 and the new page takes 5.
    const int32_t half = count / 2;
    TABSBTreePageRef added(manager_, Add(session), reference_size_);
    added->CopyHeaderFrom(*page);
    added->SetCount(0);
    added->AppendFrom(*page, half, count - half);
    page->SetCount(half);
    added->SetPrevPageNo(page->PageNo());
    added->SetNextPageNo(page->NextPageNo());
    // The new page goes between the page and its old next sibling; a negative page number means
    // there is no sibling.
    if (page->NextPageNo() >= 0) {
      TABSBTreePageRef next(manager_, Fetch(session, page->NextPageNo()), reference_size_);
      next->SetPrevPageNo(added->PageNo());
      next.Modified();
    }
    page->SetNextPageNo(added->PageNo());
    page.Modified();
    added.Modified();
    // The separator is copied out before the page references end.
    std::memcpy(separator.data(), added->Key(0), key_size_);
    new_page_no = added->PageNo();
  }
  bool overflows;
  {
    TABSBTreePageRef parent(manager_, Fetch(session, path.levels[level - 1].page_no),
                            reference_size_);
    TABSBTreeContext context{*this, session};
    // The new entry goes right after the parent entry that led to the split page, at the position
    // recorded on the way down.
    overflows = parent->Insert(context, path.levels[level - 1].position + 1, separator.data(),
                               reinterpret_cast<const uint8_t*>(&new_page_no));
  }
  // Parents overflow in turn up to the root, which splits by adding a level.
  if (overflows) Split(session, path, level - 1);
}

bool TABSBTree::Delete(int32_t session, const TABSBTreeProbe& probe) {
  TABSKeyPath path;
  // FindEntry leaves the path at the matching entry. With no match nothing is deleted and false is
  // returned.
  if (!FindEntry(session, probe, path)) return false;
  const int32_t leaf_level = path.depth - 1;
  {
    TABSBTreePageRef leaf(manager_, Fetch(session, path.levels[leaf_level].page_no),
                          reference_size_);
    TABSBTreeContext context{*this, session};
    leaf->Delete(context, path, leaf_level, TABSBTreeExtend::Left);
  }
  Rebalance(session, path, leaf_level);
  return true;
}

void TABSBTree::Rebalance(int32_t session, TABSKeyPath& path, int32_t level) {
  bool root;
  bool underflows;
  {
    TABSBTreePageRef page(manager_, Fetch(session, path.levels[level].page_no), reference_size_);
    root = page->IsRoot();
    // Both flags are read, and the page reference ends before any merge fetches the page again.
    underflows = page->Underflows();
  }
  if (root) {
    // A root is never merged; it only loses a level when it has one child.
    CollapseRoot(session);
    return;
  }
  // The previous neighbour is tried first. If neither merge fits, the page stays underfull.
  if (underflows && !MergeIntoPrior(session, path, level)) MergeIntoNext(session, path, level);
}

// A root node with one child takes over the child's entries; the tree loses a level.
void TABSBTree::CollapseRoot(int32_t session) {
  // Repeats because the adopted child may itself be a single-child internal node.
  for (;;) {
    TABSBTreePageRef root(manager_, Fetch(session, root_page_no_), reference_size_);
    // Stops at a leaf root or at any count other than one, zero included.
    if (root->IsLeaf() || root->Count() != 1) return;
    const int32_t child_page_no = root->ChildPageNo(0);
    {
      TABSBTreePageRef child(manager_, Fetch(session, child_page_no), reference_size_);
      root->CopyHeaderFrom(*child);
      root->SetRoot(true);
      root->SetCount(0);
      root->AppendFrom(*child, 0, child->Count());
      // The root has no siblings on its level.
      root->SetPrevPageNo(-1);
      root->SetNextPageNo(-1);
      root.Modified();
    }
    // The child is deleted only after its reference has ended, its entries now living in the root.
    manager_.DeletePage(session, child_page_no);
  }
}

namespace {

bool FitsTogether(TABSBTreePage& page, TABSBTreePage& neighbour) {
  // An empty page always merges. Otherwise the entries of both pages plus one header must be
  // smaller than the usable size; 10 and 20 entries of 30 bytes need 900 bytes plus the header to
  // stay below it.
  return page.Count() == 0 ||
         (page.Count() + neighbour.Count()) * page.EntrySize() + kBTreeHeaderSize <
             page.UsableSize();
}

}  // namespace

bool TABSBTree::MergeIntoPrior(int32_t session, TABSKeyPath& path, int32_t level) {
  const int32_t page_no = path.levels[level].page_no;
  int32_t prior_page_no;
  int32_t next_page_no;
  {
    TABSBTreePageRef page(manager_, Fetch(session, page_no), reference_size_);
    prior_page_no = page->PrevPageNo();
    // PrevPageNo links pages on one level, so the neighbour can have another parent. That is why
    // separators are looked up along the path.
    if (prior_page_no < 0) return false;
    TABSBTreePageRef prior(manager_, Fetch(session, prior_page_no), reference_size_);
    if (!FitsTogether(*page, *prior)) return false;
    // The first key of a node is not used by searches; inside the neighbour it must be real.
    if (!page->IsLeaf() && page->Count() > 0) {
      // The real key is the separator bounding this page from below, taken from the nearest
      // ancestor that has one.
      const std::vector<uint8_t> lower = LowerSeparator(session, path, level);
      page->SetFirstKey(lower.data());
    }
    prior->AppendFrom(*page, 0, page->Count());
    prior.Modified();
    next_page_no = page->NextPageNo();
  }
  // Neighbours are relinked and the page freed before its entry is dropped from the parent, which
  // may in turn rebalance the parent.
  Unlink(session, prior_page_no, next_page_no);
  manager_.DeletePage(session, page_no);
  RemoveChildEntry(session, path, level - 1, TABSBTreeExtend::Left);
  return true;
}

bool TABSBTree::MergeIntoNext(int32_t session, TABSKeyPath& path, int32_t level) {
  const int32_t page_no = path.levels[level].page_no;
  int32_t prior_page_no;
  int32_t next_page_no;
  {
    TABSBTreePageRef page(manager_, Fetch(session, page_no), reference_size_);
    next_page_no = page->NextPageNo();
    if (next_page_no < 0) return false;
    TABSBTreePageRef next(manager_, Fetch(session, next_page_no), reference_size_);
    if (!FitsTogether(*page, *next)) return false;
    if (!next->IsLeaf() && next->Count() > 0) {
      // The next page's placeholder first key becomes the separator bounding it from below, which
      // is this page's upper separator.
      const std::vector<uint8_t> upper = UpperSeparator(session, path, level);
      next->SetFirstKey(upper.data());
    }
    // This page's entries go in front of the next page's entries.
    next->PrependFrom(*page);
    next.Modified();
    prior_page_no = page->PrevPageNo();
  }
  Unlink(session, prior_page_no, next_page_no);
  manager_.DeletePage(session, page_no);
  RemoveChildEntry(session, path, level - 1, TABSBTreeExtend::Right);
  return true;
}

void TABSBTree::Unlink(int32_t session, int32_t prior_page_no, int32_t next_page_no) {
  // A negative number means that side has no neighbour.
  if (prior_page_no >= 0) {
    TABSBTreePageRef prior(manager_, Fetch(session, prior_page_no), reference_size_);
    prior->SetNextPageNo(next_page_no);
    prior.Modified();
  }
  if (next_page_no >= 0) {
    TABSBTreePageRef next(manager_, Fetch(session, next_page_no), reference_size_);
    next->SetPrevPageNo(prior_page_no);
    next.Modified();
  }
}

// Removes the entry of a child whose keys went to a neighbour; a node left without entries
// goes too, and its own entry with it.
void TABSBTree::RemoveChildEntry(int32_t session, TABSKeyPath& path, int32_t level,
                                 TABSBTreeExtend extend) {
  const int32_t page_no = path.levels[level].page_no;
  int32_t prior_page_no = -1;
  int32_t next_page_no = -1;
  bool emptied = false;
  {
    TABSBTreePageRef node = PageRef(session, page_no);
    // A non-root node with one entry holds only the removed child, so the node goes instead of
    // being left empty.
    if (!node->IsRoot() && node->Count() == 1) {
      emptied = true;
      prior_page_no = node->PrevPageNo();
      next_page_no = node->NextPageNo();
    } else {
      TABSBTreeContext context{*this, session};
      node->Delete(context, path, level, extend);
    }
  }
  if (emptied) {
    Unlink(session, prior_page_no, next_page_no);
    manager_.DeletePage(session, page_no);
    // The node's own entry is removed one level up in the same way.
    RemoveChildEntry(session, path, level - 1, extend);
    return;
  }
  // A shrunk node may underflow and merge, which removes an entry higher up.
  Rebalance(session, path, level);
}

namespace {

const TABSKeyPathLevel* LowerSeparatorLevel(const TABSKeyPath& path, int32_t level) {
  for (int32_t l = level - 1; l >= 0; --l) {
    // The entry at position 0 has no real key, so the bound comes from the nearest ancestor where
    // the path did not take the first entry.
    if (path.levels[l].position > 0) return &path.levels[l];
  }
  // The path took the first entry at every level: the leftmost subtree.
  return nullptr;
}

}  // namespace

std::vector<uint8_t> TABSBTree::LowerSeparator(int32_t session, const TABSKeyPath& path,
                                               int32_t level) {
  const TABSKeyPathLevel* at = LowerSeparatorLevel(path, level);
  // Callers here need a bound, so its absence is an internal error.
  if (at == nullptr) throw EABSException(btree_error::kInternal, "Internal index error");
  TABSBTreePageRef node(manager_, Fetch(session, at->page_no), reference_size_);
  return std::vector<uint8_t>(node->Key(at->position), node->Key(at->position) + key_size_);
}

void TABSBTree::SetLowerSeparator(int32_t session, const TABSKeyPath& path, int32_t level,
                                  const uint8_t* key) {
  const TABSKeyPathLevel* at = LowerSeparatorLevel(path, level);
  if (at == nullptr) return;  // the leftmost subtree has no lower separator
  TABSBTreePageRef node(manager_, Fetch(session, at->page_no), reference_size_);
  // Overwrites the ancestor's key in place.
  std::memcpy(node->Key(at->position), key, key_size_);
  node.Modified();
}

std::vector<uint8_t> TABSBTree::UpperSeparator(int32_t session, const TABSKeyPath& path,
                                               int32_t level) {
  for (int32_t l = level - 1; l >= 0; --l) {
    TABSBTreePageRef node(manager_, Fetch(session, path.levels[l].page_no), reference_size_);
    const int32_t position = path.levels[l].position;
    // The nearest ancestor with an entry right of the path holds the upper bound in that entry's
    // key.
    if (position + 1 < node->Count()) {
      return std::vector<uint8_t>(node->Key(position + 1), node->Key(position + 1) + key_size_);
    }
  }
  // Reached for the rightmost subtree, which has no upper bound.
  throw EABSException(btree_error::kInternal, "Internal index error");
}

void TABSBTree::SetUpperSeparator(int32_t session, const TABSKeyPath& path, int32_t level,
                                  const uint8_t* key) {
  // Same search as UpperSeparator, but a rightmost subtree is left unchanged instead of throwing.
  for (int32_t l = level - 1; l >= 0; --l) {
    TABSBTreePageRef node(manager_, Fetch(session, path.levels[l].page_no), reference_size_);
    const int32_t position = path.levels[l].position;
    if (position + 1 < node->Count()) {
      std::memcpy(node->Key(position + 1), key, key_size_);
      node.Modified();
      return;
    }
  }
}

}  // namespace tabshift
