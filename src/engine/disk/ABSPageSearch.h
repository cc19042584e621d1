// The search of a page directory for a page with room. Only two leaf pages are looked at: the
// last leaf, from its highest page number down, then the first leaf, from its lowest page
// number up. An insert thus costs the same however large the table; a page with room listed
// only in a middle leaf is not found, which costs a new page at worst.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/ABSBTreePageIndex.h"

namespace tabshift {

// The first page whose directory value passes `has_room`; false when neither leaf has one.
bool FindPageWithRoomInEdgeLeaves(TABSBTreePageIndex& directory, int32_t session,
                                  const std::function<bool(uint16_t)>& has_room, int32_t& page_no);

}  // namespace tabshift
