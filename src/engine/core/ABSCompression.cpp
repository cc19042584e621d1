/*
 * Compresses and decompresses whole buffers with zlib, bzip2 or a PPM coder, selected by algorithm
 * number, and maps algorithm numbers to names and compression modes to block sizes and PPM models.
 * CompressBuffer and DecompressBuffer check the sizes and dispatch to one codec pair per
 * algorithm. The zlib and bzip2 codecs run their streams through RunCodec, which grows one output
 * buffer until the stream ends, up to a size limit. The PPM coder writes a 4-byte header word that
 * names its model, and every PPM coding holds one process-wide lock.
 */
#include "engine/core/ABSCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSPpmd.h"
#include "framework/Text.h"
#include "platform/CriticalSection.h"

namespace tabshift {
namespace {

constexpr std::array<std::string_view, 4> kAlgorithmNames = {"NONE", "ZLIB", "BZIP", "PPM"};
// The zlib interface version this engine was written against; zlib accepts any 1.x here.
constexpr const char* kZlibVersion = "1.2.3";
// Bytes added per retry while the output buffer is below kFirstDecompressBuffer; at or above it
// the buffer doubles instead.
constexpr size_t kGrowthStep = 256;
// The largest buffer either side of a codec: a block of the memory manager.
constexpr size_t kMaxCodecBuffer = TABSMemoryManager::kMaxBlockSize;
// First output buffer when decompressing: the expected size, but no more than this unless
// the data really produces more.
constexpr size_t kFirstDecompressBuffer = 1 << 20;

// One {model_order, memory_mb} entry per PPM mode, where mode m uses entry m-1; PpmModeOfHeader
// also searches this table to read a header back.
constexpr PpmModeSettings kPpmModes[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 22},
                                          {8, 25}, {10, 40}, {13, 100}, {16, 100}};
constexpr size_t kPpmHeaderSize = 4;

// The PPM codec is process-wide state: one coding at a time.
platform::CriticalSection& PpmLock() {
  static platform::CriticalSection lock;
  return lock;
}

// Sizes the first compression buffer as the input plus a tenth plus 267, rounded down to a
// multiple of 256. For 1000 bytes, 1000+100+267=1367, which rounds down to 1280.
size_t CompressOutputSize(size_t input_size) {
  return (input_size + input_size / 10 + 267) & ~size_t(255);
}

// Drives one codec over a whole buffer. `step` runs the codec once on the current buffers
// and returns +1 when the stream is complete, 0 when it needs more output room, -1 on error.
template <typename Step>
bool RunCodec(size_t first_size, size_t limit, Step step, TABSMemoryBlock& output,
              size_t& output_size) {
  // max with 1 keeps the first buffer non-empty, so the codec always has room to write.
  TABSMemoryBlock buffer(std::max<size_t>(first_size, 1));
  size_t produced = 0;
  for (;;) {
    // `produced` is the codec's running output total, so each call writes just after the bytes
    // already produced and updates that total.
    const int result = step(buffer.data() + produced, buffer.size() - produced, produced);
    if (result < 0) return false;
    if (result > 0) break;
    // Already at the limit with the stream unfinished means the data needs more room than allowed,
    // so this is a failure, not another retry.
    if (buffer.size() >= limit) return false;
    // Below 1 MiB the buffer grows by 256 bytes per retry, and from then on it doubles, but never
    // past `limit`. For example, 1280 becomes 1536 and then 1792.
    const size_t grown =
        buffer.size() < kFirstDecompressBuffer ? buffer.size() + kGrowthStep : buffer.size() * 2;
    buffer.Resize(std::min(grown, limit));
  }
  // A stream that ends with no output counts as failure, so a caller never gets an empty result.
  if (produced == 0) return false;
  output = std::move(buffer);
  output_size = produced;
  return true;
}

bool ZlibCompress(int level, const uint8_t* input, size_t size, TABSMemoryBlock& output,
                  size_t& output_size) {
  z_stream stream{};
  if (deflateInit_(&stream, level, kZlibVersion, sizeof stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(size);
  const bool done = RunCodec(
      CompressOutputSize(size), kMaxCodecBuffer,
      [&](uint8_t* out, size_t room, size_t& produced) {
        stream.next_out = out;
        // avail_out is a uInt, so each call offers at most kMaxCodecBuffer bytes even when the
        // buffer is larger.
        stream.avail_out = static_cast<uInt>(std::min(room, kMaxCodecBuffer));
        const int result = deflate(&stream, Z_FINISH);
        produced = stream.total_out;
        if (result == Z_STREAM_END) return 1;
        // Z_BUF_ERROR only means deflate could not progress for lack of output room, so RunCodec
        // grows the buffer and calls again.
        return result == Z_OK || result == Z_BUF_ERROR ? 0 : -1;
      },
      output, output_size);
  // Ends the stream on success and on failure alike, freeing zlib's state.
  deflateEnd(&stream);
  return done;
}

bool ZlibDecompress(const uint8_t* input, size_t size, size_t expected, TABSMemoryBlock& output,
                    size_t& output_size) {
  z_stream stream{};
  if (inflateInit_(&stream, kZlibVersion, sizeof stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(size);
  const bool done = RunCodec(
      std::min(expected, kFirstDecompressBuffer), expected,
      [&](uint8_t* out, size_t room, size_t& produced) {
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&stream, Z_FINISH);
        produced = stream.total_out;
        if (result == Z_STREAM_END) return 1;
        // Out of input before the end: the data is cut short.
        if (stream.avail_in == 0 && stream.avail_out != 0) return -1;
        return result == Z_OK || result == Z_BUF_ERROR ? 0 : -1;
      },
      output, output_size);
  inflateEnd(&stream);
  return done;
}

bool BzipCompress(int block_size, const uint8_t* input, size_t size, TABSMemoryBlock& output,
                  size_t& output_size) {
  bz_stream stream{};
  // Block size is the caller's mode, verbosity 0 and workFactor 0, which selects the library
  // default.
  if (BZ2_bzCompressInit(&stream, block_size, 0, 0) != BZ_OK) return false;
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(input));
  stream.avail_in = static_cast<unsigned int>(size);
  const bool done = RunCodec(
      CompressOutputSize(size), kMaxCodecBuffer,
      [&](uint8_t* out, size_t room, size_t& produced) {
        stream.next_out = reinterpret_cast<char*>(out);
        stream.avail_out = static_cast<unsigned int>(std::min(room, kMaxCodecBuffer));
        const int result = BZ2_bzCompress(&stream, BZ_FINISH);
        // Only the low 32 bits of bzip2's output count are read.
        produced = stream.total_out_lo32;
        if (result == BZ_STREAM_END) return 1;
        // BZ_FINISH_OK means bzip2 still has output pending, which asks for a larger buffer.
        return result == BZ_FINISH_OK ? 0 : -1;
      },
      output, output_size);
  BZ2_bzCompressEnd(&stream);
  return done;
}

bool BzipDecompress(const uint8_t* input, size_t size, size_t expected, TABSMemoryBlock& output,
                    size_t& output_size) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(input));
  stream.avail_in = static_cast<unsigned int>(size);
  const bool done = RunCodec(
      std::min(expected, kFirstDecompressBuffer), expected,
      [&](uint8_t* out, size_t room, size_t& produced) {
        stream.next_out = reinterpret_cast<char*>(out);
        stream.avail_out = static_cast<unsigned int>(room);
        const int result = BZ2_bzDecompress(&stream);
        produced = stream.total_out_lo32;
        if (result == BZ_STREAM_END) return 1;
        if (result != BZ_OK) return -1;
        // Out of input before the end: the data is cut short.
        return stream.avail_in == 0 && stream.avail_out != 0 ? -1 : 0;
      },
      output, output_size);
  BZ2_bzDecompressEnd(&stream);
  return done;
}

bool PpmCompress(uint8_t mode, const uint8_t* input, size_t size, TABSMemoryBlock& output,
                 size_t& output_size) {
  const auto settings = PpmMode(mode);
  if (!settings) return false;
  // Room for the 4-byte header plus the input, a twentieth extra and 50 bytes. If the coder needs
  // more it fails; nothing here grows the buffer.
  TABSMemoryBlock buffer(size + size / 20 + 50);
  const uint32_t word = PpmHeaderWord(*settings);
  // Stores the header word least significant byte first, which is the order PpmModeOfHeader reads
  // it back.
  for (size_t i = 0; i < kPpmHeaderSize; ++i) buffer.data()[i] = uint8_t(word >> (8 * i));
  std::optional<size_t> coded;
  {
    // The lock is held only around the coder call, so the buffer work is done outside it.
    std::lock_guard<platform::CriticalSection> hold(PpmLock());
    // memory_mb << 20 turns megabytes into bytes. Mode 1 gives 2 << 20 = 2097152.
    coded = ppmd::Encode(input, size, settings->model_order, settings->memory_mb << 20,
                         buffer.data() + kPpmHeaderSize, buffer.size() - kPpmHeaderSize);
  }
  if (!coded) return false;
  output = std::move(buffer);
  output_size = kPpmHeaderSize + *coded;
  return true;
}

// The header word names the model; a word of no mode is damage.
std::optional<PpmModeSettings> PpmModeOfHeader(const uint8_t* input) {
  uint32_t word = 0;
  // The word is built from the four bytes with the first byte lowest. The caller has already
  // checked that more than 4 bytes exist.
  for (size_t i = 0; i < kPpmHeaderSize; ++i) word |= uint32_t(input[i]) << (8 * i);
  for (const PpmModeSettings& settings : kPpmModes) {
    if (PpmHeaderWord(settings) == word) return settings;
  }
  return std::nullopt;
}

bool PpmDecompress(const uint8_t* input, size_t size, size_t expected, TABSMemoryBlock& output,
                   size_t& output_size) {
  // A block of only a header, or less, carries no coded data.
  if (size <= kPpmHeaderSize) return false;
  const auto settings = PpmModeOfHeader(input);
  if (!settings) return false;
  TABSMemoryBlock buffer;
  std::optional<size_t> decoded;
  {
    std::lock_guard<platform::CriticalSection> hold(PpmLock());
    decoded = ppmd::Decode(input + kPpmHeaderSize, size - kPpmHeaderSize, settings->model_order,
                           settings->memory_mb << 20, buffer, expected);
  }
  // An empty decoding is a failure, the same as in RunCodec.
  if (!decoded || *decoded == 0) return false;
  output = std::move(buffer);
  output_size = *decoded;
  return true;
}

}  // namespace

std::optional<PpmModeSettings> PpmMode(uint8_t mode) {
  // Modes 1 to 9 map to table entries 0 to 8. Mode 0 and anything above 9 give no model.
  if (mode < 1 || mode > 9) return std::nullopt;
  return kPpmModes[mode - 1];
}

uint32_t PpmHeaderWord(const PpmModeSettings& settings) {
  // For mode 1, which is {2, 2}, the word is 0x6000 | (1 << 4) | 1 = 0x6011. For mode 9, which is
  // {16, 100}, it is 0x6000 | (99 << 4) | 15 = 0x663F.
  return 0x6000u | ((settings.memory_mb - 1) << 4) | uint32_t(settings.model_order - 1);
}

std::string_view CompressionAlgorithmName(uint8_t algorithm) {
  // A number past the table gives an empty view rather than a name.
  return algorithm < kAlgorithmNames.size() ? kAlgorithmNames[algorithm] : std::string_view();
}

std::optional<uint8_t> CompressionAlgorithmFromName(std::string_view name) {
  // A name's index in kAlgorithmNames is its algorithm number, so the loop index is the result.
  for (size_t i = 0; i < kAlgorithmNames.size(); ++i) {
    if (SameText(name, kAlgorithmNames[i])) {
      return static_cast<uint8_t>(i);
    }
  }
  return std::nullopt;
}

int32_t DefaultBlockSize(uint8_t compression_mode) {
  // Mode 0 gives 100 KiB, modes 1–3 give 512 KiB, modes 4–6 give 1 MiB, and any higher mode gives
  // 1.5 MiB.
  if (compression_mode == 0) return 102400;
  if (compression_mode <= 3) return 524288;
  if (compression_mode <= 6) return 1048576;
  return 1572864;
}

bool CompressBuffer(uint8_t algorithm, uint8_t mode, const void* input, size_t input_size,
                    TABSMemoryBlock& output, size_t& output_size) {
  // Cleared first, so every failure path reports a size of 0.
  output_size = 0;
  if (input_size == 0 || input_size > kMaxCodecBuffer) return false;
  const auto* bytes = static_cast<const uint8_t*>(input);
  switch (algorithm) {
    // `mode` reaches zlib as the compression level, bzip2 as the block size, and PPM as the model
    // index.
    case compression_algorithm::kZlib:
      return ZlibCompress(mode, bytes, input_size, output, output_size);
    case compression_algorithm::kBzip:
      return BzipCompress(mode, bytes, input_size, output, output_size);
    case compression_algorithm::kPpm:
      return PpmCompress(mode, bytes, input_size, output, output_size);
    // kNone falls here too: storing uncompressed data is never done by this function.
    default:
      return false;
  }
}

bool DecompressBuffer(uint8_t algorithm, const void* input, size_t input_size, size_t expected_size,
                      TABSMemoryBlock& output, size_t& output_size) {
  output_size = 0;
  // A zero expected size would leave no room to decompress into, and one past the block limit
  // could not be held in a single block.
  if (input_size == 0 || input_size > kMaxCodecBuffer || expected_size == 0 ||
      expected_size > kMaxCodecBuffer) {
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(input);
  switch (algorithm) {
    case compression_algorithm::kZlib:
      return ZlibDecompress(bytes, input_size, expected_size, output, output_size);
    case compression_algorithm::kBzip:
      return BzipDecompress(bytes, input_size, expected_size, output, output_size);
    case compression_algorithm::kPpm:
      return PpmDecompress(bytes, input_size, expected_size, output, output_size);
    default:
      return false;
  }
}

}  // namespace tabshift
