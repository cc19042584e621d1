/*
 * Turns a repair note from the reader into one line of text. What dispatches on the note's event,
 * and each helper reads the note's count, first, page, chain and pending_flags with the meaning
 * they have for that event. RepairText then adds the escaped table name and the event number.
 */
#include "RepairText.h"

#include "framework/Text.h"

namespace tabshift::udbdump {
namespace {

using namespace udb::low;
using std::to_string;

// Here count carries the kind of head repair; an unknown kind is printed as its number.
std::string HeadRepair(const udb::TUdbRepairNote& note) {
  switch (note.count) {
    case kPrimaryRestored:
      return "primary head copy corrupted, restored from the back copy";
    case kBackRestored:
      return "back head copy corrupted, restored from the primary copy";
    case kHeadReset:
      return "both head copies corrupted, head reset to an empty table (version 0)";
    default:
      return "head repaired (detail " + to_string(note.count) + ")";
  }
}

// Any chain other than kBlobChain is named data.
std::string ChainName(uint8_t chain) {
  return chain == kBlobChain ? "BLOB" : "data";
}

std::string Recovery(const udb::TUdbRepairNote& note) {
  // A pending page write is checked before a pending removal, so a note with both flags set is
  // reported as the write.
  if (note.pending_flags & kPageWritePending) {
    return "interrupted write of " + ChainName(note.chain) + " page " + to_string(note.page) +
           " being completed from the journal slot";
  }
  if (note.pending_flags & (kRemovalPending | kRemovalPendingAhead)) {
    return "interrupted removal of " + to_string(note.count) + " records from record " +
           to_string(note.first) + " completed";
  }
  return "interrupted operation recovered";
}

std::string ChainCut(const udb::TUdbRepairNote& note) {
  if (note.chain == kBlobChain) {
    const std::string page = "BLOB page " + to_string(note.page) + " corrupted, ";
    // Ranges are inclusive and summed in 64 bits: first 4096 and count 1024 give bytes 4096 to
    // 5119.
    if (note.count > 0) {
      return page + "replaced by a blank page, BLOB bytes " + to_string(note.first) + " to " +
             to_string(uint64_t{note.first} + note.count - 1) + " lost";
    }
    const std::string text = page + "BLOB chain cut before it";
    // With count 0 no page was blanked; bytes are reported lost only when first is above zero.
    return note.first > 0 ? text + ", BLOB bytes from " + to_string(note.first) + " on lost" : text;
  }
  std::string text = "data chain cut at page " + to_string(note.page) + " (corrupted)";
  // For the data chain, first 10 and count 3 give records 10 to 12.
  if (note.count == 0) return text + ", no records lost";
  return text + ", records " + to_string(note.first) + " to " +
         to_string(uint64_t{note.first} + note.count - 1) + " lost";
}

std::string What(const udb::TUdbRepairNote& note) {
  switch (note.event) {
    case kEventHeadRepaired:
      return HeadRepair(note);
    case kEventRecoveryStarted:
      return Recovery(note);
    case kEventChainCut:
      return ChainCut(note);
    case kEventJournalCorrupted:
      return "journal slot corrupted, interrupted write of " + ChainName(note.chain) + " page " +
             to_string(note.page) + " dropped";
    // An event without a case is reported as just "repaired"; RepairText still shows its number.
    default:
      return "repaired";
  }
}

}  // namespace

std::string RepairText(const udb::TUdbRepairNote& note) {
  return "table " + EscapeControls(note.table_name) + ": " + What(note) + " (journal event " +
         to_string(note.event) + ")";
}

}  // namespace tabshift::udbdump
