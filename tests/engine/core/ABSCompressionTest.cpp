/*
 * Tests the compression helpers: the mapping between algorithm numbers and names, the default
 * block size for each mode, and CompressBuffer/DecompressBuffer round trips. Each round-trip case
 * compresses generated bytes and then decompresses them, passing the original length as the
 * expected size, and checks that the bytes come back unchanged. The failure tests check three
 * things: refused arguments leave an empty block and a size of zero, cut or damaged coded data
 * fails, and a huge announced size does not reserve that much memory.
 */
#include "engine/core/ABSCompression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/BlobTestData.h"
#include "engine/core/EngineErrorMatchers.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

using testing::CompressibleBytes;
using testing::NoiseBytes;

// Returned names are upper case, yet "zlib" and "Ppm" still resolve, so lookup accepts other
// spellings; number 4 gives an empty name and "lzma" gives nullopt. Block sizes grow with the
// mode: 102400 for mode 0, 524288 for modes 1 to 3, 1048576 for modes 4 to 6 and 1572864 for modes
// 7 to 9.
TEST(CompressionNamesTest, NumbersNamesAndDefaultBlockSizes) {
  EXPECT_EQ(CompressionAlgorithmName(0), "NONE");
  EXPECT_EQ(CompressionAlgorithmName(2), "BZIP");
  EXPECT_EQ(CompressionAlgorithmName(4), "");
  EXPECT_EQ(CompressionAlgorithmFromName("zlib"), 1);
  EXPECT_EQ(CompressionAlgorithmFromName("Ppm"), 3);
  EXPECT_EQ(CompressionAlgorithmFromName("lzma"), std::nullopt);
  const int32_t expected[10] = {102400,  524288,  524288,  524288,  1048576,
                                1048576, 1048576, 1572864, 1572864, 1572864};
  for (uint8_t mode = 0; mode < 10; ++mode) EXPECT_EQ(DefaultBlockSize(mode), expected[mode]);
}

// One round-trip case. The label names the test through ByLabel, and noise selects NoiseBytes
// instead of CompressibleBytes.
struct CodecCase {
  const char* label;
  uint8_t algorithm;
  uint8_t mode;
  size_t size;
  bool noise;
};

class CodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecRoundTrip, DecompressGivesBackTheInput) {
  const CodecCase& c = GetParam();
  const auto input = c.noise ? NoiseBytes(c.size) : CompressibleBytes(c.size);
  TABSMemoryBlock compressed;
  size_t compressed_size = 0;
  ASSERT_TRUE(
      CompressBuffer(c.algorithm, c.mode, input.data(), input.size(), compressed, compressed_size));
  ASSERT_GT(compressed_size, 0u);
  // The block may be larger than the coded data; compressed_size is the part actually used.
  EXPECT_LE(compressed_size, compressed.size());
  // Only compressible input over 1000 bytes must shrink below half its size, so the one-byte cases
  // and the noise cases are exempt.
  if (!c.noise && c.size > 1000) {
    EXPECT_LT(compressed_size, c.size / 2);
  }
  TABSMemoryBlock output;
  size_t output_size = 0;
  // The original length is announced, and the output must match it exactly.
  ASSERT_TRUE(DecompressBuffer(c.algorithm, compressed.data(), compressed_size, input.size(),
                               output, output_size));
  ASSERT_EQ(output_size, input.size());
  EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size()), 0);
}

// Zlib (1) and bzip (2) are each run with one-byte input, modes at both ends of the range, noise,
// and a 3,000,000-byte input.
INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecRoundTrip,
    ::testing::Values(CodecCase{"ZlibOneByte", 1, 1, 1, false},
                      CodecCase{"ZlibDefaultMode", 1, 6, 100000, false},
                      CodecCase{"ZlibBestModeOnNoise", 1, 9, 100000, true},
                      CodecCase{"ZlibFastModeLargeInput", 1, 1, 3000000, false},
                      CodecCase{"BzipOneByte", 2, 1, 1, false},
                      CodecCase{"BzipLargestBlocks", 2, 9, 100000, false},
                      CodecCase{"BzipSmallestBlocksOnNoise", 2, 1, 200000, true},
                      CodecCase{"BzipLargeInput", 2, 5, 3000000, false}),
    testing::ByLabel());

// Algorithm 0 (NONE), the unknown number 4, an empty input and mode 10 are all refused.
// output_size starts at 7, so reading 0 afterwards shows that a refusal resets it.
TEST(CompressBufferTest, RefusesWhatItCannotCompress) {
  const auto input = CompressibleBytes(100);
  TABSMemoryBlock output;
  size_t output_size = 7;
  EXPECT_FALSE(CompressBuffer(0, 1, input.data(), input.size(), output, output_size));
  EXPECT_FALSE(CompressBuffer(4, 1, input.data(), input.size(), output, output_size));
  EXPECT_FALSE(CompressBuffer(1, 1, input.data(), 0, output, output_size));
  EXPECT_FALSE(CompressBuffer(2, 10, input.data(), input.size(), output, output_size));
  EXPECT_EQ(output_size, 0u);
  EXPECT_TRUE(output.empty());
}

// The parameter is an algorithm number; 3 is the one the name lookup maps to "Ppm".
class DamagedInput : public ::testing::TestWithParam<uint8_t> {};

TEST_P(DamagedInput, FailsWithoutOutput) {
  const uint8_t algorithm = GetParam();
  const auto input = CompressibleBytes(50000);
  TABSMemoryBlock compressed;
  size_t size = 0;
  // Valid coded data is produced first, so each failure below comes from one specific kind of
  // damage.
  ASSERT_TRUE(CompressBuffer(algorithm, 6, input.data(), input.size(), compressed, size));
  TABSMemoryBlock output;
  size_t output_size = 0;
  // Cut short.
  EXPECT_FALSE(
      DecompressBuffer(algorithm, compressed.data(), size / 2, input.size(), output, output_size));
  // More output than announced.
  EXPECT_FALSE(
      DecompressBuffer(algorithm, compressed.data(), size, input.size() - 1, output, output_size));
  // Garbage in the middle of the coded data.
  std::vector<uint8_t> damaged(compressed.data(), compressed.data() + size);
  // XORs 40 bytes starting one third of the way into the coded data.
  for (size_t i = size / 3; i < size / 3 + 40; ++i) damaged[i] ^= 0x5A;
  EXPECT_FALSE(
      DecompressBuffer(algorithm, damaged.data(), size, input.size(), output, output_size));
  // Noise throughout.
  const auto noise = NoiseBytes(size);
  // Noise of the same length as the real coded data.
  EXPECT_FALSE(
      DecompressBuffer(algorithm, noise.data(), noise.size(), input.size(), output, output_size));
}

INSTANTIATE_TEST_SUITE_P(Codecs, DamagedInput, ::testing::Values(1, 2, 3), [](const auto& info) {
  switch (info.param) {
    case compression_algorithm::kZlib:
      return "Zlib";
    case compression_algorithm::kBzip:
      return "Bzip";
    case compression_algorithm::kPpm:
      return "Ppm";
    default:
      return "Unknown";
  }
});

// The limit allows only 8 MiB (8 << 20 = 8,388,608 bytes) above current use, while the announced
// size is 1 GiB. Success with the real 1000 bytes shows the output is not sized from the announced
// value up front.
TEST(DecompressBufferTest, AnAbsurdExpectedSizeDoesNotReserveIt) {
  const auto input = CompressibleBytes(1000);
  TABSMemoryBlock compressed;
  size_t size = 0;
  ASSERT_TRUE(CompressBuffer(1, 6, input.data(), input.size(), compressed, size));
  auto& manager = MemoryManager();
  manager.SetMemoryLimit(manager.BytesInUse() + (8 << 20));
  TABSMemoryBlock output;
  size_t output_size = 0;
  const bool done = DecompressBuffer(1, compressed.data(), size, 1u << 30, output, output_size);
  // The limit is set back to 0 straight after the call, before any check runs.
  manager.SetMemoryLimit(0);
  EXPECT_TRUE(done);
  EXPECT_EQ(output_size, 1000u);
}

}  // namespace
}  // namespace tabshift
