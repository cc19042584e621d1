#include "engine/disk/ABSCommitJournal.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ABSDecUtil.h"

namespace tabshift {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'J', 'R', 'N', 'L', '0', '1'};
// Magic, commit counter, file length, entry count.
constexpr size_t kPrologSize = 8 + 4 + 8 + 4;
constexpr size_t kEntryHeadSize = 8 + 4;
constexpr size_t kCrcSize = 4;
// The commit counter lies at byte 38 of the 76-byte file header.
constexpr int64_t kCommitCounterOffset = 38;
// Journal writes report the code of the page writes they precede; reads of the bytes to keep
// the code of partial page reads.
constexpr int32_t kJournalWrite = 10469;
constexpr int32_t kJournalRead = 10474;
constexpr int32_t kHeaderRead = 10464;

template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T Get(const std::vector<uint8_t>& bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Opens the journal of `database` for reading and writing, creating it when `create` is set;
// false when it does not exist and is not to be created.
bool OpenJournal(TABSDatabaseFile& journal, const TABSDatabaseFile& database, bool create) {
  journal.SetFileName(TABSCommitJournal::PathFor(database.FileName()));
  journal.SetAccessMode(TABSDatabaseFile::kAccessReadWrite);
  journal.SetShareMode(TABSDatabaseFile::kShareReadWrite);
  if (!create && !database.Env().Exists(journal.FileName())) return false;
  // Processes sharing the database share its journal: it is never opened unshared.
  journal.OpenOrCreate();
  return true;
}

// The whole journal when it is complete and intact, else empty.
std::vector<uint8_t> ReadComplete(TABSDatabaseFile& journal) {
  const int64_t size = journal.GetSize();
  if (size < static_cast<int64_t>(kPrologSize + kCrcSize)) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!journal.TryReadBuffer(0, bytes.data(), bytes.size())) return {};
  const size_t body = bytes.size() - kCrcSize;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
      Crc32(bytes.data(), body) != Get<uint32_t>(bytes, body)) {
    return {};
  }
  // Every entry must lie inside the body.
  const uint32_t entries = Get<uint32_t>(bytes, 20);
  size_t at = kPrologSize;
  for (uint32_t i = 0; i < entries; ++i) {
    if (at + kEntryHeadSize > body) return {};
    at += kEntryHeadSize + Get<uint32_t>(bytes, at + 8);
    if (at > body) return {};
  }
  return at == body ? bytes : std::vector<uint8_t>{};
}

}  // namespace

TABSCommitJournal::TABSCommitJournal(TABSDatabaseFile& database)
    : database_(database), journal_(database.Env()) {}

TABSCommitJournal::~TABSCommitJournal() = default;

std::string TABSCommitJournal::PathFor(const std::string& database_file) {
  return database_file + "-journal";
}

void TABSCommitJournal::Begin(int32_t commit_counter) {
  database_size_ = database_.GetSize();
  image_.assign(kPrologSize, 0);
  std::memcpy(image_.data(), kMagic, sizeof kMagic);
  Put(image_, 8, commit_counter);
  Put(image_, 12, database_size_);
  entries_ = 0;
}

void TABSCommitJournal::Add(int64_t position, int64_t length) {
  length = std::min(length, database_size_ - position);
  if (length <= 0) return;
  const size_t at = image_.size();
  image_.resize(at + kEntryHeadSize + static_cast<size_t>(length));
  Put(image_, at, position);
  Put(image_, at + 8, static_cast<uint32_t>(length));
  database_.ReadBuffer(position, image_.data() + at + kEntryHeadSize, static_cast<size_t>(length),
                       kJournalRead);
  ++entries_;
}

void TABSCommitJournal::Write(bool flush) {
  Put(image_, 20, entries_);
  const size_t body = image_.size();
  image_.resize(body + kCrcSize);
  Put(image_, body, Crc32(image_.data(), body));
  if (!journal_.IsOpen()) OpenJournal(journal_, database_, true);
  journal_.WriteBuffer(0, image_.data(), image_.size(), kJournalWrite);
  if (flush) journal_.Flush();
  pending_ = true;
  image_.clear();
  image_.shrink_to_fit();
}

void TABSCommitJournal::Clear() {
  journal_.SetSize(0);
  pending_ = false;
}

void TABSCommitJournal::Close(bool remove) {
  if (!journal_.IsOpen()) return;
  const bool empty = journal_.GetSize() == 0;
  journal_.Close();
  int error = 0;
  if (remove && empty) database_.Env().Delete(journal_.FileName(), error);
}

bool TABSCommitJournal::RollBack(TABSDatabaseFile& database, int64_t header_position) {
  TABSDatabaseFile journal(database.Env());
  if (!OpenJournal(journal, database, false)) return false;
  const std::vector<uint8_t> bytes = ReadComplete(journal);
  bool rolled_back = false;
  if (!bytes.empty()) {
    int32_t stored_counter = 0;
    database.ReadBuffer(header_position + kCommitCounterOffset, &stored_counter,
                        sizeof stored_counter, kHeaderRead);
    if (stored_counter == Get<int32_t>(bytes, 8)) {
      const auto length = Get<int64_t>(bytes, 12);
      if (database.GetSize() != length) database.SetSize(length);
      const uint32_t entries = Get<uint32_t>(bytes, 20);
      size_t at = kPrologSize;
      for (uint32_t i = 0; i < entries; ++i) {
        const auto position = Get<int64_t>(bytes, at);
        const auto count = Get<uint32_t>(bytes, at + 8);
        database.WriteBuffer(position, bytes.data() + at + kEntryHeadSize, count, kJournalWrite);
        at += kEntryHeadSize + count;
      }
      database.Flush();
      rolled_back = true;
    }
  }
  journal.SetSize(0);
  journal.Flush();
  return rolled_back;
}

}  // namespace tabshift
