/*
 * Tests WithoutGraphicHeader and the conversion between UTF-16 text and BLOB bytes.
 * WithoutGraphicHeader drops an eight-byte header only when its marker and its length agree with
 * the bytes after it. Each header case returns a span that views the tail of the input blob. The
 * text test stores each code unit as two bytes, low byte first, and decodes them back.
 */
#include <gtest/gtest.h>

#include "engine/access/ABSRowCopyValues.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

// Appends `body` bytes counting up from 0xA0 to the header, so an eight-byte header with body 3
// gives an 11-byte blob.
std::vector<uint8_t> Picture(std::vector<uint8_t> header, size_t body) {
  for (size_t i = 0; i < body; ++i) header.push_back(static_cast<uint8_t>(0xA0 + i));
  return header;
}

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> blob;
  // The expected span size; it is the whole blob size whenever the header is kept.
  size_t copied;
};

class GraphicHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(GraphicHeader, IsLeftOutOnlyWhenItMatchesTheLength) {
  const std::vector<uint8_t>& blob = GetParam().blob;
  const std::span<const uint8_t> copied = WithoutGraphicHeader(blob);
  ASSERT_EQ(copied.size(), GetParam().copied);
  // The span must end where the blob ends: Matching gives 3 bytes starting at 11 - 3 = 8, just
  // past the header.
  EXPECT_EQ(copied.data(), blob.data() + (blob.size() - copied.size()));
}

// Header bytes 4..7 are a little-endian length. In NegativeLength, 0xF8 0xFF 0xFF 0xFF is -8,
// which never matches the 0 bytes that follow, so all 8 bytes stay. TooShort has only 7 bytes, so
// it has no whole header and is kept entire.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicHeader,
    ::testing::Values(HeaderCase{"Matching", Picture({1, 0, 0, 1, 3, 0, 0, 0}, 3), 3},
                      HeaderCase{"HeaderOnly", Picture({1, 0, 0, 1, 0, 0, 0, 0}, 0), 0},
                      HeaderCase{"WrongLength", Picture({1, 0, 0, 1, 4, 0, 0, 0}, 3), 11},
                      HeaderCase{"WrongMarker", Picture({1, 0, 1, 0, 3, 0, 0, 0}, 3), 11},
                      HeaderCase{"NegativeLength", Picture({1, 0, 0, 1, 0xF8, 0xFF, 0xFF, 0xFF}, 0),
                                 8},
                      HeaderCase{"TooShort", {1, 0, 0, 1, 0, 0, 0}, 7}, HeaderCase{"Empty", {}, 0}),
    testing::ByMember<&HeaderCase::name>());

TEST(WideTextAndBlob, TextBecomesTwoBytesPerCharacterAndBack) {
  // The code units 0x0041, 0x00E9 and 0x4E2D each become two bytes, low byte first.
  const std::u16string text = u"A\u00e9\u4e2d";
  const std::vector<uint8_t> bytes = WideTextToBlobBytes(text);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 0, 0xE9, 0, 0x2D, 0x4E}));
  EXPECT_EQ(BlobBytesToWideText(bytes), text);
  std::vector<uint8_t> odd = bytes;
  // A trailing odd byte has no partner, so decoding ignores it and gives the same text.
  odd.push_back(0x7F);
  EXPECT_EQ(BlobBytesToWideText(odd), text);
  EXPECT_EQ(BlobBytesToWideText({}), u"");
}

}  // namespace
}  // namespace tabshift
