// The PPM codec (algorithm 3): round trips for every mode, the header word, the output buffer
// rule, the memory each mode takes, and damaged coded bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/ABSCompression.h"
#include "engine/core/ABSPpmd.h"
#include "engine/core/BlobTestData.h"
#include "engine/core/EngineErrorMatchers.h"

namespace tabshift {
namespace {

using testing::CompressibleBytes;
using testing::NoiseBytes;
using testing::NovelBytes;

// The algorithm number passed to CompressBuffer and DecompressBuffer for every case in this file.
constexpr uint8_t kPpm = compression_algorithm::kPpm;

// Records of a fixed layout: counters, small numbers and repeated codes, as a table stores.
std::vector<uint8_t> BinaryRecords(size_t size) {
  // Builds 16-byte records of four little-endian 32-bit fields, then trims them to size. The extra
  // 32 reserved bytes cover the up to 15 bytes by which the last record overshoots.
  std::vector<uint8_t> bytes;
  bytes.reserve(size + 32);
  for (uint32_t id = 0; bytes.size() < size; ++id) {
    const uint32_t fields[4] = {id, id * 7 % 1000, 0x00010000u | (id % 13), 0xFFFFFFFFu};
    for (uint32_t field : fields) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(field >> (8 * i)));
    }
  }
  bytes.resize(size);
  return bytes;
}

std::vector<uint8_t> RepeatedBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  // Repeats the 9-byte pattern, which gives a small model highly predictable input.
  for (size_t i = 0; i < size; ++i) bytes[i] = "abcabcabd"[i % 9];
  return bytes;
}

enum class Kind { kText, kBinary, kNoise, kRepeated };

std::vector<uint8_t> Bytes(Kind kind, size_t size) {
  switch (kind) {
    case Kind::kText:
      return CompressibleBytes(size);
    case Kind::kBinary:
      return BinaryRecords(size);
    case Kind::kNoise:
      return NoiseBytes(size);
    case Kind::kRepeated:
      return RepeatedBytes(size);
  }
  // Reached by no Kind value; it keeps every path returning.
  return {};
}

const char* KindName(Kind kind) {
  static const char* const kNames[] = {"Text", "Binary", "Noise", "Repeated"};
  // The array is indexed by the enum value, so its order must follow Kind.
  return kNames[static_cast<int>(kind)];
}

struct RoundTripCase {
  uint8_t mode;
  Kind kind;
  size_t size;
};

std::string CaseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
  // Builds names such as Mode5Text30000.
  return "Mode" + std::to_string(info.param.mode) + KindName(info.param.kind) +
         std::to_string(info.param.size);
}

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  // Each mode from 1 to 9 meets each kind at 1 byte and at 30000 bytes.
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    for (Kind kind : {Kind::kText, Kind::kBinary, Kind::kNoise, Kind::kRepeated}) {
      cases.push_back({mode, kind, 1});
      cases.push_back({mode, kind, 30000});
    }
  }
  // Sizes across the BLOB block size.
  for (uint8_t mode : {1, 5, 9}) {
    for (size_t size : {102399u, 102400u, 102401u}) cases.push_back({mode, Kind::kText, size});
  }
  // Two further mixes of mode, kind and size around 102400.
  cases.push_back({3, Kind::kBinary, 102400});
  cases.push_back({7, Kind::kNoise, 102401});
  return cases;
}

class PpmRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PpmRoundTrip, DecompressGivesBackTheInput) {
  const RoundTripCase& c = GetParam();
  const auto input = Bytes(c.kind, c.size);
  TABSMemoryBlock compressed;
  size_t compressed_size = 0;
  ASSERT_TRUE(
      CompressBuffer(kPpm, c.mode, input.data(), input.size(), compressed, compressed_size));
  // The compressed block is sized as input + input / 20 + 50. For example, 30000 gives 30000 +
  // 1500 + 50 = 31550 bytes, and the coded size must fit in it.
  EXPECT_EQ(compressed.size(), c.size + c.size / 20 + 50);
  EXPECT_LE(compressed_size, compressed.size());
  // Except for noise, inputs over 1000 bytes must shrink below a third of their size.
  if (c.size > 1000 && c.kind != Kind::kNoise) {
    EXPECT_LT(compressed_size, c.size / 3);
  }
  TABSMemoryBlock output;
  size_t output_size = 0;
  ASSERT_TRUE(DecompressBuffer(kPpm, compressed.data(), compressed_size, input.size(), output,
                               output_size));
  ASSERT_EQ(output_size, input.size());
  EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PpmRoundTrip, ::testing::ValuesIn(RoundTripCases()), CaseName);

TEST(PpmCodecTest, EmptyInputCodesToTheEndMarkAlone) {
  std::vector<uint8_t> coded(64);
  // Called directly with no input. The result is an optional size, present when coding succeeded.
  const auto size = ppmd::Encode(nullptr, 0, 4, 7u << 20, coded.data(), coded.size());
  ASSERT_TRUE(size.has_value());
  EXPECT_GT(*size, 0u);
  TABSMemoryBlock output;
  // Decoding those bytes yields zero bytes.
  EXPECT_EQ(ppmd::Decode(coded.data(), *size, 4, 7u << 20, output, 100), 0u);
  // The engine's buffer calls refuse empty input, as for every algorithm.
  TABSMemoryBlock compressed;
  size_t compressed_size = 0;
  // The same empty input is refused when it goes through CompressBuffer.
  EXPECT_FALSE(CompressBuffer(kPpm, 1, coded.data(), 0, compressed, compressed_size));
}

TEST(PpmCodecTest, HeaderWordNamesOrderAndMemoryOfTheMode) {
  const uint32_t expected[9] = {0x6011, 0x6022, 0x6063, 0x60F4, 0x6156,
                                0x6187, 0x6279, 0x663C, 0x663F};
  const auto input = CompressibleBytes(500);
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TABSMemoryBlock compressed;
    size_t size = 0;
    ASSERT_TRUE(CompressBuffer(kPpm, mode, input.data(), input.size(), compressed, size));
    const uint8_t* word = compressed.data();
    // Reads the first four coded bytes as a little-endian word and compares it with the word kept
    // for the mode.
    EXPECT_EQ(word[0] | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24, expected[mode - 1]);
  }
  TABSMemoryBlock compressed;
  size_t size = 0;
  // Modes 0 and 10 fall outside 1 to 9 and are refused.
  EXPECT_FALSE(CompressBuffer(kPpm, 0, input.data(), input.size(), compressed, size));
  EXPECT_FALSE(CompressBuffer(kPpm, 10, input.data(), input.size(), compressed, size));
}

// Coded samples with their plain bytes, written by this codec when it was made: they pin the
// stored format, so that BLOBs written by one build read in every later one.
struct CodedSample {
  const char* name;
  uint8_t mode;
  // Builds the plain bytes for the sample on each call.
  std::vector<uint8_t> (*plain)();
  const char* coded_hex;
};

std::vector<uint8_t> SampleText() {
  const std::string text =
      "The page header is 40 bytes; every block of a compressed BLOB starts with a 20-byte "
      "header. The page header is 40 bytes.";
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> SampleRecords() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 24; ++i) {
    for (int value : {i, 0, i % 3, 0xFF}) bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

std::vector<uint8_t> FromHex(const char* hex) {
  std::vector<uint8_t> bytes;
  // Reads two hex digits at a time. An odd final digit is dropped.
  for (; hex[0] != 0 && hex[1] != 0; hex += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex, 2), nullptr, 16)));
  }
  return bytes;
}

const CodedSample kCodedSamples[] = {
    {"TextMode1", 1, SampleText,
     "1160000054163B8B614193ED39699B7D9234188A883FD01754C817F7F2650BFD4CF3C9EFDFF353094CF18A4B3470"
     "95DFE7DC1C521858D930327072BC918ADED2BEEBE49CF0B6975F5F466397F8970A2353C9D90C54"},
    {"TextMode5", 5, SampleText,
     "5661000054163B8B614193ED39699B7D9234188A883FD01754C817F7F2650BFD4CF3C9EFDFF353094CF18A4B3470"
     "95DFE7DC1C521858D930327072BC918ADED2BEEBF2FBA51F8F19388AC5D0C1E0124E7A00"},
    {"TextMode9", 9, SampleText,
     "3F66000054163B8B614193ED39699B7D9234188A883FD01754C817F7F2650BFD4CF3C9EFDFF353094CF18A4B3470"
     "95DFE7DC1C521858D930327072BC918ADED2BEEBF2FBA51F8F19388AC5D0D3FD95A4BF00"},
    {"RecordsMode1", 1, SampleRecords,
     "1160000000042CAADC73A549EC7F500E973551070E9BC20D515C51870B780AC714B91935356FEF1ECCE0AED34665"
     "CB1C3895689821D0E256534300"},
    {"RecordsMode9", 9, SampleRecords,
     "3F66000000042CAADC73A549EC7F500E98A9BAFBEDE60C8AB50913B5CF7D667111272B3F2C90E5BFD69A7B37EB3F"
     "52ED3775E0269A569EAC1E96BE00"},
};

class PpmCodedSample : public ::testing::TestWithParam<CodedSample> {};

TEST_P(PpmCodedSample, CodesAndDecodesToTheKeptBytes) {
  const CodedSample& sample = GetParam();
  const auto plain = sample.plain();
  const auto coded = FromHex(sample.coded_hex);
  TABSMemoryBlock compressed;
  size_t size = 0;
  ASSERT_TRUE(CompressBuffer(kPpm, sample.mode, plain.data(), plain.size(), compressed, size));
  // Coding the plain bytes must reproduce the kept bytes exactly, in size and content.
  EXPECT_TRUE(size == coded.size() && std::memcmp(compressed.data(), coded.data(), size) == 0);
  TABSMemoryBlock output;
  size_t output_size = 0;
  ASSERT_TRUE(
      DecompressBuffer(kPpm, coded.data(), coded.size(), plain.size(), output, output_size));
  EXPECT_TRUE(output_size == plain.size() &&
              std::memcmp(output.data(), plain.data(), plain.size()) == 0);
}

INSTANTIATE_TEST_SUITE_P(Samples, PpmCodedSample, ::testing::ValuesIn(kCodedSamples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PpmCodecTest, CodingIsDeterministic) {
  const auto input = BinaryRecords(60000);
  TABSMemoryBlock first, second;
  size_t first_size = 0, second_size = 0;
  // Two runs on the same input and mode must give equal sizes and equal bytes.
  ASSERT_TRUE(CompressBuffer(kPpm, 6, input.data(), input.size(), first, first_size));
  ASSERT_TRUE(CompressBuffer(kPpm, 6, input.data(), input.size(), second, second_size));
  ASSERT_EQ(first_size, second_size);
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first_size), 0);
}

// The model restarts when its memory runs out; mode 1 has 2 MB for a 3 MB mix of kinds.
TEST(PpmCodecTest, ModelRestartsWhenItsMemoryRunsOut) {
  std::vector<uint8_t> input;
  for (int part = 0; part < 6; ++part) {
    // Alternates compressible and noise pieces of 500000 bytes each, six pieces in all, for
    // 3000000 bytes.
    const auto piece = part % 2 == 0 ? CompressibleBytes(500000, part) : NoiseBytes(500000, part);
    input.insert(input.end(), piece.begin(), piece.end());
  }
  TABSMemoryBlock compressed;
  size_t size = 0;
  ASSERT_TRUE(CompressBuffer(kPpm, 1, input.data(), input.size(), compressed, size));
  TABSMemoryBlock output;
  size_t output_size = 0;
  ASSERT_TRUE(DecompressBuffer(kPpm, compressed.data(), size, input.size(), output, output_size));
  ASSERT_EQ(output_size, input.size());
  EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size()), 0);
}

TEST(PpmCodecTest, IncompressibleInputFailsInsteadOfOverflowing) {
  // Input the codec cannot shrink enough. CompressBuffer must return false, with an empty block
  // and a size of 0, rather than write past its buffer.
  const auto input = NovelBytes(2000);
  for (uint8_t mode : {1, 5, 9}) {
    TABSMemoryBlock compressed;
    size_t size = 0;
    EXPECT_FALSE(CompressBuffer(kPpm, mode, input.data(), input.size(), compressed, size));
    EXPECT_TRUE(compressed.empty());
    EXPECT_EQ(size, 0u);
  }
}

TEST(PpmCodecTest, ModelMemoryIsTheModesRowAndIsReturned) {
  const auto input = CompressibleBytes(20000);
  // The input and output blocks of the compression, input + input / 20 + 50 bytes, the same rule
  // as in the round trips.
  const size_t buffers = input.size() + input.size() / 20 + 50;
  auto& manager = MemoryManager();
  for (uint8_t mode : {1, 4, 9}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // The mode's model memory in bytes, from memory_mb in its row.
    const int64_t model_bytes = int64_t(PpmMode(mode)->memory_mb) << 20;
    const int64_t before = manager.BytesInUse();
    TABSMemoryBlock compressed;
    size_t size = 0;
    // A limit of exactly the buffers plus the model memory above what was in use must be enough.
    // One byte less must fail with 30004.
    manager.SetMemoryLimit(before + int64_t(buffers) + model_bytes);
    const bool done = CompressBuffer(kPpm, mode, input.data(), input.size(), compressed, size);
    manager.SetMemoryLimit(before + int64_t(buffers) + model_bytes - 1);
    TABSMemoryBlock tight;
    size_t tight_size = 0;
    EXPECT_ENGINE_CODE(CompressBuffer(kPpm, mode, input.data(), input.size(), tight, tight_size),
                       30004);
    // Decoding gets room for the coded and output blocks plus the model.
    manager.SetMemoryLimit(before + int64_t(compressed.size() + input.size()) + model_bytes);
    TABSMemoryBlock output;
    size_t output_size = 0;
    const bool decoded =
        done && DecompressBuffer(kPpm, compressed.data(), size, input.size(), output, output_size);
    manager.SetMemoryLimit(0);
    EXPECT_TRUE(done);
    EXPECT_TRUE(decoded);
    EXPECT_EQ(output_size, input.size());
    // Only the two result blocks remain in use, so the model memory was returned after each call.
    EXPECT_EQ(manager.BytesInUse(), before + int64_t(compressed.size() + output.size()));
  }
}

TEST(PpmCodecTest, HeaderOfNoModeFails) {
  const auto input = CompressibleBytes(5000);
  TABSMemoryBlock compressed;
  size_t size = 0;
  ASSERT_TRUE(CompressBuffer(kPpm, 2, input.data(), input.size(), compressed, size));
  TABSMemoryBlock output;
  size_t output_size = 0;
  // Each word replaces the header word with one that does not match the one written for mode 2,
  // and decoding must fail.
  for (uint32_t word : {0x6000u, 0x6012u, 0x7022u, 0x16022u, 0x8022u}) {
    SCOPED_TRACE(word);
    std::vector<uint8_t> bytes(compressed.data(), compressed.data() + size);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    EXPECT_FALSE(
        DecompressBuffer(kPpm, bytes.data(), bytes.size(), input.size(), output, output_size));
  }
  // Four bytes, the header word alone, also fail.
  EXPECT_FALSE(DecompressBuffer(kPpm, compressed.data(), 4, input.size(), output, output_size));
}

TEST(PpmCodecTest, CutOrOverlongDataFails) {
  const auto input = CompressibleBytes(50000);
  TABSMemoryBlock compressed;
  size_t size = 0;
  ASSERT_TRUE(CompressBuffer(kPpm, 5, input.data(), input.size(), compressed, size));
  TABSMemoryBlock output;
  size_t output_size = 0;
  EXPECT_FALSE(
      DecompressBuffer(kPpm, compressed.data(), size - 1, input.size(), output, output_size));
  EXPECT_FALSE(
      DecompressBuffer(kPpm, compressed.data(), size / 2, input.size(), output, output_size));
  // An expected length one short of the real output fails too.
  EXPECT_FALSE(
      DecompressBuffer(kPpm, compressed.data(), size, input.size() - 1, output, output_size));
  // An absurd expected length reserves nothing beyond what decodes.
  ASSERT_TRUE(
      DecompressBuffer(kPpm, compressed.data(), size, size_t(1) << 30, output, output_size));
  EXPECT_EQ(output_size, input.size());
  // The output block stays below 4 MiB, even though 1 GiB was announced.
  EXPECT_LT(output.size(), size_t(4) << 20);
}

// Seeded random damage: flips, overwritten runs and cuts. Each round must end in a failure or
// in bytes whose checksum the caller would then refuse, never in a crash or a hang.
// PPM_DAMAGE_ROUNDS sets the number of rounds.
TEST(PpmCodecTest, DamagedDataFailsOrDecodesToOtherBytes) {
  const char* rounds_setting = std::getenv("PPM_DAMAGE_ROUNDS");
  // Defaults to 200 rounds when the variable is unset.
  const int rounds = rounds_setting != nullptr ? std::atoi(rounds_setting) : 200;
  const auto input = CompressibleBytes(20000);
  TABSMemoryBlock compressed[3];
  size_t sizes[3] = {};
  const uint8_t modes[3] = {1, 5, 9};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        CompressBuffer(kPpm, modes[i], input.data(), input.size(), compressed[i], sizes[i]));
  }
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Seeded by the round number, so any failing round repeats exactly.
    std::mt19937 random(static_cast<uint32_t>(round));
    // Rounds take modes 1, 5 and 9 in turn.
    const int which = round % 3;
    std::vector<uint8_t> bytes(compressed[which].data(), compressed[which].data() + sizes[which]);
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int edit = 0; edit < edits; ++edit) {
      // Edits start at byte 4, so the header word stays intact and the damage falls in the coded
      // data.
      const size_t at = 4 + random() % (bytes.size() - 4);
      if (random() % 2 == 0) {
        bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      } else {
        for (size_t i = at; i < std::min(bytes.size(), at + 1 + random() % 16); ++i) {
          bytes[i] = static_cast<uint8_t>(random());
        }
      }
    }
    // One round in four also cuts the bytes, keeping at least the 4-byte header.
    if (random() % 4 == 0) bytes.resize(4 + random() % (bytes.size() - 4));
    TABSMemoryBlock output;
    size_t output_size = 0;
    // A round counts as a failure whether decoding fails outright or gives back bytes that differ
    // from the input in length or content.
    if (!DecompressBuffer(kPpm, bytes.data(), bytes.size(), input.size(), output, output_size) ||
        output_size != input.size() ||
        std::memcmp(output.data(), input.data(), input.size()) != 0) {
      ++failures;
    }
  }
  // Damage early in the coded bytes cannot go unnoticed; most rounds must fail.
  EXPECT_GT(failures, rounds * 9 / 10);
}

}  // namespace
}  // namespace tabshift
