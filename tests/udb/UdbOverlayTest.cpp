/*
 * Checks TUdbOverlay, a set of byte writes laid over a file. Write records ranges. Patch copies
 * the recorded bytes onto a buffer and leaves the rest alone. End, Touches, Empty and Clear report
 * on what is held or drop it.
 */
#include <gtest/gtest.h>

#include <string>

#include "udb/UdbOverlay.h"

namespace tabshift::udb {
namespace {

void Write(TUdbOverlay& overlay, uint64_t offset, const std::string& bytes) {
  overlay.Write(offset, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Read(const TUdbOverlay& overlay, uint64_t offset, size_t length) {
  // The '.' fill stands for the file's bytes, since Patch changes only the bytes the overlay
  // holds.
  std::string bytes(length, '.');
  overlay.Patch(offset, reinterpret_cast<uint8_t*>(bytes.data()), length);
  return bytes;
}

// Later writes win where they overlap earlier ones; bytes never written keep the file's.
TEST(UdbOverlayTest, LaterWritesWinAndUnwrittenBytesShowTheFile) {
  TUdbOverlay overlay;
  EXPECT_TRUE(overlay.Empty());
  Write(overlay, 4, "aaaaaa");  // 4..9
  Write(overlay, 12, "bbbb");   // 12..15, apart
  Write(overlay, 8, "CCCCCC");  // 8..13: overlaps both
  Write(overlay, 16, "dd");     // touches 12..15 without overlapping
  Write(overlay, 2, "E");
  EXPECT_EQ(Read(overlay, 0, 20), "..E.aaaaCCCCCCbbdd..");
  EXPECT_EQ(Read(overlay, 9, 4), "CCCC");
  // End is one past the last written byte: "dd" at 16 covers 16 and 17, so End is 18 and
  // Touches(18, 5) finds nothing.
  EXPECT_EQ(overlay.End(), 18u);
  EXPECT_TRUE(overlay.Touches(17, 1));
  EXPECT_FALSE(overlay.Touches(18, 5));
  EXPECT_FALSE(overlay.Touches(3, 1));
  EXPECT_TRUE(overlay.Touches(0, 3));
  overlay.Clear();
  EXPECT_TRUE(overlay.Empty());
  EXPECT_EQ(Read(overlay, 0, 4), "....");
}

}  // namespace
}  // namespace tabshift::udb
