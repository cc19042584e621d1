// The context model of the PPM codec: prediction by partial matching with information
// inheritance. Each context (the last k bytes, k up to the model order) keeps the symbols
// seen after it with frequencies; a symbol not found there is coded as an escape and looked
// for in the next shorter context with the symbols already ruled out masked. Escape
// frequencies of contexts with masked symbols come from secondary escape estimation (SEE)
// tables; contexts with a single symbol use an adaptive binary model indexed by the
// symbol's frequency, the parent's size, recent success and the run length. New contexts
// take their first frequency from their parent (information inheritance). When the arena is
// exhausted the model starts afresh.
//
// The encoder and the decoder drive the same model with the same symbols, so they stay in
// step; the model never reads the coded input, only the decoded symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "engine/core/ABSPpmdAllocator.h"
#include "engine/core/ABSPpmdRangeCoder.h"

namespace tabshift::ppmd {

inline constexpr int kMaxOrder = 64;

// Raised when a link inside the model points outside the arena. A sound model never does;
// the check keeps a fault from turning into a stray read or write.
class ModelFault : public std::runtime_error {
 public:
  ModelFault() : std::runtime_error("PPM model fault") {}
};

class Model {
 public:
  Model(int max_order, uint32_t memory_size);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Codes every byte of `input` and then the end mark.
  void EncodeAll(const uint8_t* input, size_t size, RangeEncoder& coder);

  // Decodes up to the end mark into `output`, which grows as needed up to `limit` bytes.
  // False when the input is damaged or holds more than `limit` bytes.
  bool DecodeAll(RangeDecoder& coder, TABSMemoryBlock& output, size_t limit, size_t& produced);

 private:
  struct State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successor_low;
    uint16_t successor_high;
    uint32_t Successor() const { return successor_low | (uint32_t(successor_high) << 16); }
    void SetSuccessor(uint32_t ref) {
      successor_low = static_cast<uint16_t>(ref);
      successor_high = static_cast<uint16_t>(ref >> 16);
    }
  };
  // A context with several symbols keeps its total frequency and a link to its symbol table;
  // a context with one symbol keeps that symbol in the same six bytes.
  struct Table {
    uint16_t summ_freq;
    uint16_t stats_low;
    uint16_t stats_high;
  };
  struct Context {
    uint16_t num_stats;
    union {
      Table table;
      State one;
    } u;
    uint32_t suffix;
  };
  static_assert(sizeof(State) == 6 && sizeof(Context) == kUnitSize);

  // Secondary escape estimation: an adaptive mean of escape frequencies.
  struct SeeContext {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
    void Init(int value);
    uint32_t Mean();
    void Update();
  };

  static constexpr int kEndMark = -1;
  static constexpr int kDamaged = -2;

  // Links and checks.
  Context* Ctx(uint32_t ref) const;
  uint32_t Ref(const void* pointer) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(pointer) - alloc_.Base());
  }
  Context* Suffix(const Context* context) const { return Ctx(context->suffix); }
  State* Stats(const Context* context) const;
  void SetStats(Context* context, uint32_t ref);
  static State& One(Context* context) { return context->u.one; }
  static uint32_t SummFreq(const Context* context) { return context->u.table.summ_freq; }
  static void SetSummFreq(Context* context, uint32_t value) {
    context->u.table.summ_freq = static_cast<uint16_t>(value);
  }
  static uint32_t SummFreqWord(const Context* context);
  State* FindSymbol(const Context* context, uint8_t symbol) const;

  void RestartModel();
  void RestartAfterExhaustion();
  void ClearMask();
  void MaskAll(const Context* context);

  uint16_t& BinarySummary();
  SeeContext* MakeEscapeFreq(int unmasked, uint32_t& escape_freq);

  void EncodeSymbol(int symbol, RangeEncoder& coder);
  void EncodeInTable(int symbol, RangeEncoder& coder);
  void EncodeInBinary(int symbol, RangeEncoder& coder);
  void EncodeMasked(int symbol, RangeEncoder& coder);
  int DecodeSymbol(RangeDecoder& coder);
  bool DecodeInTable(RangeDecoder& coder);
  bool DecodeInBinary(RangeDecoder& coder);
  bool DecodeMasked(RangeDecoder& coder);

  // Frequency updates after a symbol was found in the first context tried, at its head
  // or further down, after a binary hit, and after escapes.
  void FoundFirst();
  void FoundLater(State* state);
  void FoundBinary();
  void FoundMasked(State* state);
  void Rescale();
  void NextContext();
  void UpdateModel();
  Context* CreateSuccessors(bool skip);

  SubAllocator alloc_;
  int max_order_;
  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  int order_fall_ = 0;
  int init_esc_ = 0;
  int run_length_ = 0;
  int init_run_length_ = 0;
  int num_masked_ = 0;
  uint8_t esc_count_ = 1;
  uint8_t prev_success_ = 0;
  uint8_t hi_bits_flag_ = 0;
  uint8_t char_mask_[256] = {};
  uint16_t bin_summ_[128][64] = {};
  SeeContext see_[25][16] = {};
  SeeContext dummy_see_ = {};
};

}  // namespace tabshift::ppmd
