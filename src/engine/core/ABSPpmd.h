// The PPM codec (PPMd, variant G) on whole buffers: a model of the given order and memory
// codes the bytes and an end mark through the range coder. Each call builds its own model in
// one arena of exactly `memory_size` bytes from the engine memory manager and frees it on
// return. The caller serialises calls (the engine holds one process-wide lock around them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/core/ABSMemory.h"

namespace tabshift::ppmd {

inline constexpr int kMinModelOrder = 2;
inline constexpr int kMaxModelOrder = 64;

// Codes `input` into [output, output + capacity). The number of coded bytes, or nothing
// when they do not fit.
std::optional<size_t> Encode(const uint8_t* input, size_t size, int order, uint32_t memory_size,
                             uint8_t* output, size_t capacity);

// Decodes `input` into `output`, a new block of the memory manager that grows with the
// decoded bytes up to `limit`. The number of bytes decoded, or nothing when the input is
// damaged: cut short, malformed, or holding more than `limit` bytes.
std::optional<size_t> Decode(const uint8_t* input, size_t size, int order, uint32_t memory_size,
                             TABSMemoryBlock& output, size_t limit);

}  // namespace tabshift::ppmd
