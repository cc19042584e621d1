/*
 * Finds a page with room by scanning the directory's last leaf downwards and then its first leaf
 * upwards, passing each entry's value to the caller's predicate.
 */
#include "engine/disk/ABSPageSearch.h"

namespace tabshift {
namespace {

int32_t LeafOf(const TABSKeyPath& path) {
  return path.levels[path.depth - 1].page_no;
}

// Scans the leaf the path stands on, moving with `step`; true with the page when one has room.
bool ScanLeaf(TABSBTreePageIndex& directory, int32_t session, TABSKeyPath& path, bool upwards,
              const std::function<bool(uint16_t)>& has_room, int32_t& page_no) {
  const int32_t leaf = LeafOf(path);
  do {
    if (has_room(directory.ValueAt(session, path))) {
      page_no = directory.PageNoAt(session, path);
      return true;
    }
  } while ((upwards ? directory.FindNext(session, path) : directory.FindPrior(session, path)) &&
           LeafOf(path) == leaf);
  return false;
}

}  // namespace

bool FindPageWithRoomInEdgeLeaves(TABSBTreePageIndex& directory, int32_t session,
                                  const std::function<bool(uint16_t)>& has_room, int32_t& page_no) {
  // An empty directory has no root and no page to offer.
  if (directory.RootPageNo() < 0) return false;
  TABSKeyPath path;
  if (!directory.FindLast(session, path)) return false;
  if (ScanLeaf(directory, session, path, false, has_room, page_no)) return true;
  // With a single leaf, this second scan tests the same entries again.
  path = {};
  return directory.FindFirst(session, path) &&
         ScanLeaf(directory, session, path, true, has_room, page_no);
}

}  // namespace tabshift
