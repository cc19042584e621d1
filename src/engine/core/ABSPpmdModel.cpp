/*
 * Drives a PPM context model held in an arena of 12-byte units. Each byte is coded first in the
 * current longest context, either from its frequency table or, for a single-symbol context, from
 * the adaptive binary model. On an escape, the code follows suffix links to shorter contexts,
 * masking symbols already tried and taking escape frequencies from SEE. After a hit, the Found*
 * routines adjust frequencies and NextContext either moves to the found state's successor or calls
 * UpdateModel, which adds the symbol to the longer contexts and builds successor contexts from raw
 * text. Encoder and decoder make identical model updates per symbol, so their states match.
 */
#include "engine/core/ABSPpmdModel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tabshift::ppmd {
namespace {

constexpr int kIntBits = 7;
constexpr int kPeriodBits = 7;
// Binary-model probabilities are scaled to 2^14 = 16384 (kBinScale). Each hit adds kInterval = 128
// and then subtracts the mean.
constexpr int kTotBits = kIntBits + kPeriodBits;
constexpr uint32_t kInterval = 1u << kIntBits;
constexpr uint32_t kBinScale = 1u << kTotBits;
// Any symbol frequency above 124 triggers Rescale. This keeps frequencies within a byte and
// context totals small next to the coder's range.
constexpr int kMaxFreq = 124;

// Indexed by bits 10..13 of a binary summary after a miss. The entry becomes init_esc_, the escape
// share a single-symbol context gets when UpdateModel turns it into a table.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// One starting value per column group of bin_summ_. RestartModel divides each by row + 2 and
// subtracts it from 16384.
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};

struct Tables {
  // Row of the SEE table by the number of unmasked symbols.
  std::array<uint8_t, 256> ns_to_index{};
  // Column part of the binary model by the parent's number of symbols.
  std::array<uint8_t, 256> ns_to_binary_index{};
  // 8 for symbols of 0x40 and above.
  std::array<uint8_t, 256> high_bits_flag{};

  // Rows grow in runs of 1, 2, 3, ... after the first three: entry 3 maps to 3, entries 4 and 5 to
  // 4, and entries 6 to 8 to 5.
  constexpr Tables() {
    int i = 0;
    for (; i < 3; ++i) ns_to_index[i] = static_cast<uint8_t>(i);
    for (int row = i, left = 1, step = 1; i < 256; ++i) {
      ns_to_index[i] = static_cast<uint8_t>(row);
      if (--left == 0) {
        left = ++step;
        ++row;
      }
    }
    // Indexed by the parent's num_stats - 1, so a parent with 1 symbol gives 0, with 2 gives 2,
    // with 3 to 11 gives 4, and with more gives 6.
    ns_to_binary_index[0] = 0;
    ns_to_binary_index[1] = 2;
    for (i = 2; i < 11; ++i) ns_to_binary_index[i] = 4;
    for (; i < 256; ++i) ns_to_binary_index[i] = 6;
    for (i = 0; i < 256; ++i) high_bits_flag[i] = i < 0x40 ? 0 : 8;
  }
};
constexpr Tables kTables;
static_assert(kTables.ns_to_index[255] < 25, "the SEE table has 25 rows");

// The adaptive probability of the binary model moves by its mean over 2^kPeriodBits steps.
constexpr uint32_t BinaryMean(uint32_t summary) {
  // Adds 32 before shifting by 7, so the mean is summary/128 rounded. Example: summary 8192 gives
  // 64, and a hit then moves it to 8192 + 128 - 64 = 8256. Repeated hits approach 16384.
  return (summary + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

}  // namespace

// Starting with shift 3 makes summ eight times the value, so the first Mean returns the value
// itself: Init(10) gives summ 80 and mean 10.
void Model::SeeContext::Init(int value) {
  shift = kPeriodBits - 4;
  summ = static_cast<uint16_t>(value << shift);
  count = 4;
}

// Takes the mean back out of summ, so a context that keeps escaping decays unless the caller adds
// the coded total back. The result is at least 1, so an escape never gets an empty interval.
uint32_t Model::SeeContext::Mean() {
  const uint32_t mean = summ >> shift;
  summ = static_cast<uint16_t>(summ - mean);
  return mean + (mean == 0);
}

void Model::SeeContext::Update() {
  // After count hits, summ doubles and shift rises, which keeps the same mean but adapts more
  // slowly. From shift 3 the next count is 3 << 3 = 24. Growth stops at shift 7.
  if (shift < kPeriodBits && --count == 0) {
    summ = static_cast<uint16_t>(summ + summ);
    count = static_cast<uint8_t>(3 << shift++);
  }
}

Model::Model(int max_order, uint32_t memory_size) : alloc_(memory_size), max_order_(max_order) {
  // With shift already at kPeriodBits, Update never changes dummy_see_, so the root's fixed escape
  // does not adapt.
  dummy_see_.shift = kPeriodBits;
  RestartModel();
}

Model::Context* Model::Ctx(uint32_t ref) const {
  if (ref == 0) return nullptr;
  // Zero stands for no context. Any other ref must leave a whole unit inside the arena, or
  // ModelFault is thrown.
  if (ref > alloc_.Size() - kUnitSize) throw ModelFault();
  return reinterpret_cast<Context*>(alloc_.Base() + ref);
}

Model::State* Model::Stats(const Context* context) const {
  const uint32_t ref = context->u.table.stats_low | (uint32_t(context->u.table.stats_high) << 16);
  // The ref is rebuilt from two 16-bit halves. The whole table of num_stats six-byte States must
  // lie inside the arena.
  if (ref == 0 || ref > alloc_.Size() - uint32_t(context->num_stats) * sizeof(State)) {
    throw ModelFault();
  }
  return reinterpret_cast<State*>(alloc_.Base() + ref);
}

void Model::SetStats(Context* context, uint32_t ref) {
  context->u.table.stats_low = static_cast<uint16_t>(ref);
  context->u.table.stats_high = static_cast<uint16_t>(ref >> 16);
}

// The 16-bit word where a context keeps its total frequency. A context with one symbol holds
// that symbol and its frequency there instead, and the model reads the word all the same.
uint32_t Model::SummFreqWord(const Context* context) {
  if (context->num_stats != 1) return SummFreq(context);
  return context->u.one.symbol | (uint32_t(context->u.one.freq) << 8);
}

Model::State* Model::FindSymbol(const Context* context, uint8_t symbol) const {
  State* state = Stats(context);
  for (State* end = state + context->num_stats; state != end; ++state) {
    if (state->symbol == symbol) return state;
  }
  // Callers only look up symbols they expect the context to hold, so an absent symbol is treated
  // as a model fault rather than returned as null.
  throw ModelFault();
}

void Model::RestartModel() {
  std::memset(char_mask_, 0, sizeof char_mask_);
  alloc_.Reset();
  // The starting run length is minus the order capped at 12, minus one. Order 6 gives -7, which
  // BinarySummary reads as negative through the sign bit.
  init_run_length_ = -(max_order_ < 12 ? max_order_ : 12) - 1;
  const uint32_t root_ref = alloc_.AllocContext();
  Context* root = reinterpret_cast<Context*>(alloc_.Base() + root_ref);
  min_context_ = max_context_ = root;
  root->suffix = 0;
  // The root is order 0, so the model starts max_order_ short of its longest context.
  order_fall_ = max_order_;
  root->num_stats = 256;
  // The total is one above the sum of 256 frequencies of 1, which leaves the root an escape
  // frequency of exactly 1.
  SetSummFreq(root, 257);
  // Two six-byte States fit in a 12-byte unit, so 256 symbols take 128 units.
  SetStats(root, alloc_.AllocUnits(SubAllocator::UnitsToIndex(256 / 2)));
  State* stats = Stats(root);
  found_state_ = stats;
  for (int i = 0; i < 256; ++i) {
    stats[i].symbol = static_cast<uint8_t>(i);
    stats[i].freq = 1;
    stats[i].SetSuccessor(0);
  }
  run_length_ = init_run_length_;
  prev_success_ = 0;
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 8; ++k) {
      const auto value = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      // Each value is copied into columns k, k+8, ..., k+56, so every column group starts out the
      // same whatever the other column bits are.
      for (int m = 0; m < 64; m += 8) bin_summ_[i][k + m] = value;
    }
  }
  for (int i = 0; i < 25; ++i) {
    // Row i starts at mean 5*i + 10, from 10 in row 0 up to 130 in row 24. All 16 columns of a row
    // start alike.
    for (auto& see : see_[i]) see.Init(5 * i + 10);
  }
}

// After the arena ran out: a fresh model, with the masks cleared before the next symbol.
void Model::RestartAfterExhaustion() {
  // The zero makes NextContext call ClearMask once UpdateModel returns, which restores the stamp
  // to 1.
  RestartModel();
  esc_count_ = 0;
}

void Model::ClearMask() {
  // A symbol counts as masked when its char_mask_ entry equals esc_count_. Raising esc_count_, as
  // FoundMasked does, therefore unmasks everything at once, while ClearMask zeroes the array and
  // restarts the stamp.
  esc_count_ = 1;
  std::memset(char_mask_, 0, sizeof char_mask_);
}

void Model::MaskAll(const Context* context) {
  const State* state = Stats(context);
  for (int i = 0; i < context->num_stats; ++i) char_mask_[state[i].symbol] = esc_count_;
}

// The column packs prev_success_ (1), the parent-size index (0 to 6), the previous symbol's high
// flag (8), this symbol's high flag (16) and 32 when run_length_ is negative. The largest sum, 63,
// fits the 64 columns.
uint16_t& Model::BinarySummary() {
  const State& one = min_context_->u.one;
  // found_state_ still holds the previously found symbol here, before the coding routines replace
  // it.
  hi_bits_flag_ = kTables.high_bits_flag[found_state_->symbol];
  // FoundBinary caps freq at 128, so the row stays within 0..127.
  const int row = (one.freq - 1) & 127;
  const Context* suffix = Suffix(min_context_);
  // A single-symbol context is never the root, since the root keeps 256 symbols, so it must have a
  // suffix.
  if (suffix == nullptr) throw ModelFault();
  const int column = prev_success_ + kTables.ns_to_binary_index[(suffix->num_stats - 1) & 255] +
                     hi_bits_flag_ + 2 * kTables.high_bits_flag[one.symbol] +
                     ((run_length_ >> 26) & 0x20);
  return bin_summ_[row][column];
}

Model::SeeContext* Model::MakeEscapeFreq(int unmasked, uint32_t& escape_freq) {
  const Context* context = min_context_;
  // The root holds every symbol, so its escape is fixed at 1 and uses the dummy SEE context.
  if (context->num_stats == 256) {
    escape_freq = 1;
    return &dummy_see_;
  }
  const Context* suffix = Suffix(context);
  if (suffix == nullptr) throw ModelFault();
  const int row = kTables.ns_to_index[(unmasked - 1) & 255];
  // Column bits: 1 when fewer symbols are unmasked than the suffix has beyond this context, 2 when
  // the average frequency is below 11, 4 when more symbols are masked than unmasked, and 8 from
  // the previous symbol's high flag.
  const int column = (unmasked < suffix->num_stats - context->num_stats) +
                     2 * (SummFreq(context) < 11u * context->num_stats) +
                     4 * (num_masked_ > unmasked) + hi_bits_flag_;
  SeeContext* see = &see_[row][column];
  escape_freq = see->Mean();
  return see;
}

// ---- Frequency updates ----

void Model::FoundFirst() {
  State* state = found_state_;
  // A success means the symbol held more than half the total. Example: freq 10 out of 18 gives 20
  // > 18.
  prev_success_ = 2u * state->freq > SummFreq(min_context_);
  run_length_ += prev_success_;
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  state->freq = static_cast<uint8_t>(state->freq + 4);
  if (state->freq > kMaxFreq) Rescale();
}

void Model::FoundLater(State* state) {
  found_state_ = state;
  state->freq = static_cast<uint8_t>(state->freq + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  // Callers only pass states past the head, so state[-1] exists. One swap per hit lets frequent
  // symbols drift toward the front, where coding checks first.
  if (state[0].freq > state[-1].freq) {
    std::swap(state[0], state[-1]);
    found_state_ = --state;
    if (state->freq > kMaxFreq) Rescale();
  }
}

void Model::FoundBinary() {
  State& one = min_context_->u.one;
  found_state_ = &one;
  // Growth stops at 128, matching the 128 rows of bin_summ_.
  one.freq = static_cast<uint8_t>(one.freq + (one.freq < 128));
  prev_success_ = 1;
  ++run_length_;
}

void Model::FoundMasked(State* state) {
  found_state_ = state;
  state->freq = static_cast<uint8_t>(state->freq + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  if (state->freq > kMaxFreq) Rescale();
  // Raising the stamp unmasks every symbol masked during this escape sequence.
  ++esc_count_;
  // An escape breaks the run, so the run length returns to its negative start.
  run_length_ = init_run_length_;
}

// Halves the frequencies of the current context, keeps its symbols sorted by frequency and
// drops those that fall to zero; the found symbol moves to the front.
void Model::Rescale() {
  Context* context = min_context_;
  State* stats = Stats(context);
  State* state = found_state_;
  // Adjacent swaps keep the order of the other symbols while moving the found symbol to the head.
  for (; state != stats; --state) std::swap(state[0], state[-1]);
  const int old_count = context->num_stats;
  // The total minus every old frequency leaves the old escape part.
  int escape_freq = int(SummFreq(context)) - state->freq;
  // Away from max order, adder 1 keeps a frequency of 1 at 1. At max order (order_fall_ 0) it
  // halves to 0 and the symbol is dropped. The head gets +4, so 125 becomes 65.
  const int adder = order_fall_ != 0;
  state->freq = static_cast<uint8_t>((state->freq + 4 + adder) >> 1);
  int sum = state->freq;
  for (int i = 1; i < old_count; ++i) {
    ++state;
    escape_freq -= state->freq;
    state->freq = static_cast<uint8_t>((state->freq + adder) >> 1);
    sum += state->freq;
    // Insertion sort keeps the table in descending order after halving.
    if (state[0].freq > state[-1].freq) {
      const State moving = *state;
      State* slot = state;
      do {
        slot[0] = slot[-1];
      } while (--slot != stats && moving.freq > slot[-1].freq);
      *slot = moving;
    }
  }
  // Sorting puts zero frequencies at the tail, and the head is at least 2, so the backward scan
  // stops.
  if (state->freq == 0) {
    int zeros = 0;
    do {
      ++zeros;
    } while ((--state)->freq == 0);
    escape_freq += zeros;
    context->num_stats = static_cast<uint16_t>(old_count - zeros);
    if (context->num_stats == 1) {
      State only = *stats;
      // The symbol and the escape are halved together until the escape is at most 1. Example: freq
      // 40 with escape 6 becomes 20 and 3, then 10 and 1.
      do {
        only.freq = static_cast<uint8_t>(only.freq - (only.freq >> 1));
        escape_freq >>= 1;
      } while (escape_freq > 1);
      alloc_.FreeUnits(Ref(stats), (old_count + 1) >> 1);
      context->u.one = only;
      found_state_ = &context->u.one;
      return;
    }
  }
  // The escape is halved, rounding up: 5 becomes 3.
  escape_freq -= escape_freq >> 1;
  SetSummFreq(context, uint32_t(sum + escape_freq));
  const int old_units = (old_count + 1) >> 1;
  const int new_units = (context->num_stats + 1) >> 1;
  // Two symbols share a unit, so dropping from 7 to 5 symbols frees one unit, while 6 to 5 frees
  // none.
  if (old_units != new_units)
    SetStats(context, alloc_.ShrinkUnits(Ref(stats), old_units, new_units));
  found_state_ = Stats(context);
}

// ---- Model growth ----

void Model::NextContext() {
  const uint32_t successor = found_state_->Successor();
  // Successors above the text area are real contexts, which can be entered directly only at full
  // order. Otherwise UpdateModel adds the symbol and builds contexts.
  if (order_fall_ == 0 && successor > alloc_.Text()) {
    min_context_ = max_context_ = Ctx(successor);
    return;
  }
  UpdateModel();
  if (esc_count_ == 0) ClearMask();
}

// Gives the found symbol successor contexts down the chain of shorter contexts that still
// point at raw text, inheriting the first frequency from the context where the chain ends.
Model::Context* Model::CreateSuccessors(bool skip) {
  Context* context = min_context_;
  const uint32_t up_branch = found_state_->Successor();
  const uint8_t symbol = found_state_->symbol;
  State* chain[kMaxOrder];
  int count = 0;
  // With skip set, the caller links found_state_ itself to the returned context.
  if (!skip) chain[count++] = found_state_;
  while (context->suffix != 0) {
    context = Suffix(context);
    State* state = context->num_stats != 1 ? FindSymbol(context, symbol) : &context->u.one;
    const uint32_t successor = state->Successor();
    // A different successor means this shorter context already has a real context for the symbol,
    // which becomes the parent of the new chain.
    if (successor != up_branch) {
      context = Ctx(successor);
      if (context == nullptr) throw ModelFault();
      if (count == 0) return context;
      break;
    }
    if (count == kMaxOrder) throw ModelFault();
    chain[count++] = state;
  }
  // The shared successor must point into the text area, where the next byte names the symbol the
  // new contexts predict.
  if (up_branch == 0 || up_branch >= alloc_.UnitsStart()) throw ModelFault();
  State up;
  up.symbol = alloc_.Base()[up_branch];
  up.SetSuccessor(up_branch + 1);
  if (context->num_stats == 1) {
    up.freq = context->u.one.freq;
  } else {
    const State* state = FindSymbol(context, up.symbol);
    // cf and s0 are the found and remaining frequency above 1 apiece. Example: cf 3 with s0 10
    // gives 1 + (15 > 10) = 2, and cf 9 with s0 6 gives 1 + 35/12 = 3.
    const uint32_t cf = state->freq - 1u;
    const uint32_t s0 = SummFreq(context) - context->num_stats - cf;
    up.freq = static_cast<uint8_t>(
        1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }
  // The chain was gathered longest first, so popping it builds from the shortest outward, each
  // child using the previous context as its suffix. A failed allocation returns null for a
  // restart.
  do {
    const uint32_t ref = alloc_.AllocContext();
    if (ref == 0) return nullptr;
    Context* child = Ctx(ref);
    child->num_stats = 1;
    child->u.one = up;
    child->suffix = Ref(context);
    chain[--count]->SetSuccessor(ref);
    context = child;
  } while (count != 0);
  return context;
}

void Model::UpdateModel() {
  const State found = *found_state_;
  // Frequent symbols (freq 31 or more) leave the suffix alone. Otherwise the symbol gains 1 in a
  // single-symbol suffix, up to 32, or 2 in a table, up to 114 or more.
  if (found.freq < kMaxFreq / 4 && min_context_->suffix != 0) {
    Context* suffix = Suffix(min_context_);
    if (suffix->num_stats == 1) {
      State& one = suffix->u.one;
      if (one.freq < 32) ++one.freq;
    } else {
      State* state = Stats(suffix);
      if (state->symbol != found.symbol) {
        state = FindSymbol(suffix, found.symbol);
        // The head was checked first, so this state is past it and state[-1] exists.
        if (state[0].freq >= state[-1].freq) {
          std::swap(state[0], state[-1]);
          --state;
        }
      }
      if (state->freq < kMaxFreq - 9) {
        state->freq = static_cast<uint8_t>(state->freq + 2);
        SetSummFreq(suffix, SummFreq(suffix) + 2);
      }
    }
  }

  if (order_fall_ == 0) {
    Context* successor = CreateSuccessors(true);
    if (successor == nullptr) return RestartAfterExhaustion();
    min_context_ = max_context_ = successor;
    found_state_->SetSuccessor(Ref(successor));
    return;
  }

  // The symbol is written into the text area, and its position becomes the successor of the
  // contexts updated below.
  if (!alloc_.AppendText(found.symbol)) return RestartAfterExhaustion();
  uint32_t successor = alloc_.Text();
  uint32_t found_successor = found.Successor();
  if (found_successor != 0) {
    // A successor at or below the text position still points into raw text, so real contexts are
    // built before moving there.
    if (found_successor <= successor) {
      Context* created = CreateSuccessors(false);
      if (created == nullptr) return RestartAfterExhaustion();
      found_successor = Ref(created);
    }
    if (--order_fall_ == 0) {
      successor = found_successor;
      if (max_context_ != min_context_) alloc_.StepTextBack();
    }
  } else {
    // A symbol first seen here points at its text position, and coding continues from the same
    // context.
    found_state_->SetSuccessor(successor);
    found_successor = Ref(min_context_);
  }

  const uint32_t ns = min_context_->num_stats;
  // s0 is the excess of every other symbol in the context where the symbol was found.
  const uint32_t s0 = SummFreqWord(min_context_) - ns - (found.freq - 1u);
  for (Context* context = max_context_; context != min_context_; context = Suffix(context)) {
    if (context == nullptr) throw ModelFault();
    const uint32_t ns1 = context->num_stats;
    if (ns1 != 1) {
      // With an even count the table fills its units exactly, so the table grows by one unit
      // before the new state is appended.
      if ((ns1 & 1) == 0) {
        const uint32_t moved = alloc_.ExpandUnits(Ref(Stats(context)), int(ns1 >> 1));
        if (moved == 0) return RestartAfterExhaustion();
        SetStats(context, moved);
      }
      const uint32_t summ = SummFreq(context);
      // Example: ns1 2 against ns 10 adds 1 because 4 < 10, and adds 2 more because 8 <= 10,
      // provided summ is at most 16.
      SetSummFreq(context, summ + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (summ <= 8 * ns1)));
    } else {
      const uint32_t ref = alloc_.AllocUnits(0);
      if (ref == 0) return RestartAfterExhaustion();
      State* state = reinterpret_cast<State*>(alloc_.Base() + ref);
      *state = context->u.one;
      SetStats(context, ref);
      // The lone frequency doubles below 30 and is set to 120 otherwise. The total then adds
      // init_esc_ and 1 more when the found context holds over 3 symbols.
      state->freq =
          static_cast<uint8_t>(state->freq < kMaxFreq / 4 - 1 ? state->freq * 2 : kMaxFreq - 4);
      SetSummFreq(context, state->freq + uint32_t(init_esc_) + (ns > 3));
    }
    // The new symbol's frequency compares its share in the found context with this context's
    // total. Example: freq 4, summ 10 and s0 20 give cf 128 and sf 30, and 128 < 180 yields 1 + 1
    // + 1 = 3.
    uint32_t cf = 2 * uint32_t(found.freq) * (SummFreq(context) + 6);
    const uint32_t sf = s0 + SummFreq(context);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(context, SummFreq(context) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(context, SummFreq(context) + cf);
    }
    State* added = Stats(context) + ns1;
    // Stats() checked the old count; the table has room for one more.
    added->SetSuccessor(successor);
    added->symbol = found.symbol;
    added->freq = static_cast<uint8_t>(cf);
    context->num_stats = static_cast<uint16_t>(ns1 + 1);
  }
  max_context_ = min_context_ = Ctx(found_successor);
}

// ---- Encoding ----

void Model::EncodeAll(const uint8_t* input, size_t size, RangeEncoder& coder) {
  for (size_t i = 0; i < size; ++i) {
    EncodeSymbol(input[i], coder);
    // On failure the stream stops unfinished, with no end mark or flush. Callers read Failed.
    if (coder.Failed()) return;
  }
  // The end mark matches no symbol, so it escapes down through the root.
  EncodeSymbol(kEndMark, coder);
  coder.Flush();
}

void Model::EncodeSymbol(int symbol, RangeEncoder& coder) {
  if (min_context_->num_stats != 1) {
    EncodeInTable(symbol, coder);
  } else {
    EncodeInBinary(symbol, coder);
  }
  while (found_state_ == nullptr) {
    do {
      ++order_fall_;
      min_context_ = Suffix(min_context_);
      if (min_context_ == nullptr) return;  // the end mark escaped from the root
    } while (min_context_->num_stats == num_masked_);
    EncodeMasked(symbol, coder);
  }
  NextContext();
}

void Model::EncodeInTable(int symbol, RangeEncoder& coder) {
  const Context* context = min_context_;
  State* state = Stats(context);
  const uint32_t total = SummFreq(context);
  if (state->symbol == symbol) {
    coder.Encode(0, state->freq, total);
    found_state_ = state;
    FoundFirst();
    return;
  }
  prev_success_ = 0;
  uint32_t low = state->freq;
  for (int i = context->num_stats - 1; i > 0; --i) {
    ++state;
    if (state->symbol == symbol) {
      coder.Encode(low, state->freq, total);
      FoundLater(state);
      return;
    }
    low += state->freq;
  }
  // Taken from the previous symbol before found_state_ is cleared. MakeEscapeFreq uses it in the
  // shorter contexts.
  hi_bits_flag_ = kTables.high_bits_flag[found_state_->symbol];
  // The escape gets what the total holds beyond every symbol frequency.
  coder.Encode(low, total - low, total);
  MaskAll(context);
  num_masked_ = context->num_stats;
  found_state_ = nullptr;
}

void Model::EncodeInBinary(int symbol, RangeEncoder& coder) {
  uint16_t& summary = BinarySummary();
  const State& one = min_context_->u.one;
  if (one.symbol == symbol) {
    coder.EncodeShift(0, summary, kTotBits);
    summary = static_cast<uint16_t>(summary + kInterval - BinaryMean(summary));
    FoundBinary();
    return;
  }
  // A miss takes the upper part of the 2^14 scale, and the summary drops by its mean.
  coder.EncodeShift(summary, kBinScale - summary, kTotBits);
  summary = static_cast<uint16_t>(summary - BinaryMean(summary));
  init_esc_ = kExpEscape[(summary >> 10) & 15];
  // The one symbol is masked so shorter contexts skip it.
  num_masked_ = 1;
  char_mask_[one.symbol] = esc_count_;
  prev_success_ = 0;
  found_state_ = nullptr;
}

void Model::EncodeMasked(int symbol, RangeEncoder& coder) {
  const Context* context = min_context_;
  const int unmasked = context->num_stats - num_masked_;
  uint32_t escape_freq = 0;
  SeeContext* see = MakeEscapeFreq(unmasked, escape_freq);
  State* state = Stats(context);
  State* found = nullptr;
  uint32_t low = 0;
  uint32_t sum = 0;
  for (int i = 0; i < context->num_stats; ++i, ++state) {
    // Masked symbols take no part of the interval. The found symbol's low is the sum of the
    // unmasked frequencies before it.
    if (char_mask_[state->symbol] == esc_count_) continue;
    if (state->symbol == symbol) {
      found = state;
      low = sum;
    }
    sum += state->freq;
  }
  const uint32_t total = sum + escape_freq;
  if (found != nullptr) {
    coder.Encode(low, found->freq, total);
    see->Update();
    FoundMasked(found);
    return;
  }
  coder.Encode(sum, escape_freq, total);
  // Mean already took the mean out of summ. Adding the coded total raises the SEE estimate after
  // an escape.
  see->summ = static_cast<uint16_t>(see->summ + total);
  MaskAll(context);
  num_masked_ = context->num_stats;
}

// ---- Decoding ----

bool Model::DecodeAll(RangeDecoder& coder, TABSMemoryBlock& output, size_t limit,
                      size_t& produced) {
  // Damaged input may announce any length: the buffer grows with what really decodes.
  constexpr size_t kFirstBuffer = 1 << 20;
  produced = 0;
  size_t capacity = output.size();
  for (;;) {
    const int symbol = DecodeSymbol(coder);
    if (symbol == kDamaged) return false;
    // Reaching the end mark is only a success if no byte was read past the input.
    if (symbol == kEndMark) return !coder.Damaged();
    if (produced == capacity) {
      if (capacity == limit) return false;
      // Capacity doubles from 1 MiB up to the limit. A limit of 3 MiB grows 1, 2, then 3 MiB, and
      // one more byte than that returns false.
      capacity = capacity == 0 ? std::min(limit, kFirstBuffer) : std::min(limit, capacity * 2);
      output.Resize(capacity);
    }
    output.data()[produced++] = static_cast<uint8_t>(symbol);
  }
}

int Model::DecodeSymbol(RangeDecoder& coder) {
  const bool sound = min_context_->num_stats != 1 ? DecodeInTable(coder) : DecodeInBinary(coder);
  if (!sound) return kDamaged;
  while (found_state_ == nullptr) {
    do {
      ++order_fall_;
      min_context_ = Suffix(min_context_);
      // Only the end mark escapes past the root, as on the encoding side.
      if (min_context_ == nullptr) return kEndMark;
    } while (min_context_->num_stats == num_masked_);
    if (!DecodeMasked(coder)) return kDamaged;
  }
  const int symbol = found_state_->symbol;
  NextContext();
  // The decoder may have run past its input while reading this symbol.
  return coder.Damaged() ? kDamaged : symbol;
}

bool Model::DecodeInTable(RangeDecoder& coder) {
  const Context* context = min_context_;
  State* state = Stats(context);
  const uint32_t total = SummFreq(context);
  const uint32_t count = coder.Threshold(total);
  // A sound stream always yields a count below the total.
  if (count >= total) return false;
  uint32_t high = state->freq;
  if (count < high) {
    coder.Decode(0, high);
    found_state_ = state;
    FoundFirst();
    return true;
  }
  prev_success_ = 0;
  for (int i = context->num_stats - 1; i > 0; --i) {
    ++state;
    high += state->freq;
    if (high > count) {
      coder.Decode(high - state->freq, state->freq);
      FoundLater(state);
      return true;
    }
  }
  hi_bits_flag_ = kTables.high_bits_flag[found_state_->symbol];
  coder.Decode(high, total - high);
  MaskAll(context);
  num_masked_ = context->num_stats;
  found_state_ = nullptr;
  return true;
}

bool Model::DecodeInBinary(RangeDecoder& coder) {
  uint16_t& summary = BinarySummary();
  const uint32_t count = coder.ThresholdShift(kTotBits);
  // A count at or beyond 2^14 is outside both intervals and cannot come from a sound stream.
  if (count >= kBinScale) return false;
  if (count < summary) {
    coder.Decode(0, summary);
    summary = static_cast<uint16_t>(summary + kInterval - BinaryMean(summary));
    FoundBinary();
    return true;
  }
  coder.Decode(summary, kBinScale - summary);
  summary = static_cast<uint16_t>(summary - BinaryMean(summary));
  init_esc_ = kExpEscape[(summary >> 10) & 15];
  num_masked_ = 1;
  char_mask_[min_context_->u.one.symbol] = esc_count_;
  prev_success_ = 0;
  found_state_ = nullptr;
  return true;
}

bool Model::DecodeMasked(RangeDecoder& coder) {
  const Context* context = min_context_;
  const int unmasked = context->num_stats - num_masked_;
  uint32_t escape_freq = 0;
  SeeContext* see = MakeEscapeFreq(unmasked, escape_freq);
  State* const stats = Stats(context);
  uint32_t sum = 0;
  // Two passes are needed: the total must be known before the count can be read, and only then is
  // the symbol found.
  for (int i = 0; i < context->num_stats; ++i) {
    if (char_mask_[stats[i].symbol] != esc_count_) sum += stats[i].freq;
  }
  const uint32_t total = sum + escape_freq;
  const uint32_t count = coder.Threshold(total);
  if (count >= total) return false;
  if (count < sum) {
    uint32_t high = 0;
    // count < sum guarantees that some unmasked state lifts high past count, so the unbounded loop
    // ends inside the table.
    for (int i = 0;; ++i) {
      State* state = stats + i;
      if (char_mask_[state->symbol] == esc_count_) continue;
      high += state->freq;
      if (high > count) {
        coder.Decode(high - state->freq, state->freq);
        see->Update();
        FoundMasked(state);
        return true;
      }
    }
  }
  coder.Decode(sum, escape_freq);
  see->summ = static_cast<uint16_t>(see->summ + total);
  MaskAll(context);
  num_masked_ = context->num_stats;
  return true;
}

}  // namespace tabshift::ppmd
