/*
 * Wraps the model and range coder into whole-buffer calls that turn every failure into an empty
 * result: bad parameters, a ModelFault while coding, coder failure, or a decode the model rejects.
 */
#include "engine/core/ABSPpmd.h"

#include "engine/core/ABSPpmdModel.h"
#include "engine/core/ABSPpmdRangeCoder.h"

namespace tabshift::ppmd {
namespace {

// The root context alone takes 129 units; anything below this cannot hold a model.
constexpr uint32_t kMinMemorySize = 1u << 16;

// Checked before any arena is taken, so bad parameters cost no allocation.
bool Usable(int order, uint32_t memory_size) {
  return order >= kMinModelOrder && order <= kMaxModelOrder && memory_size >= kMinMemorySize;
}

}  // namespace

std::optional<size_t> Encode(const uint8_t* input, size_t size, int order, uint32_t memory_size,
                             uint8_t* output, size_t capacity) {
  if (!Usable(order, memory_size)) return std::nullopt;
  // Declared outside the try block so that its result can be read after the model is gone.
  RangeEncoder coder(output, capacity);
  try {
    Model model(order, memory_size);
    model.EncodeAll(input, size, coder);
  } catch (const ModelFault&) {
    return std::nullopt;
  }
  // Covers coded output that did not fit in the capacity.
  if (coder.Failed()) return std::nullopt;
  return coder.Produced();
}

std::optional<size_t> Decode(const uint8_t* input, size_t size, int order, uint32_t memory_size,
                             TABSMemoryBlock& output, size_t limit) {
  if (!Usable(order, memory_size)) return std::nullopt;
  RangeDecoder coder(input, size);
  size_t produced = 0;
  try {
    Model model(order, memory_size);
    if (!model.DecodeAll(coder, output, limit, produced)) return std::nullopt;
  } catch (const ModelFault&) {
    return std::nullopt;
  }
  return produced;
}

}  // namespace tabshift::ppmd
