// A table of an encrypted database file driven by a seeded random mix of inserts, updates,
// deletes, BLOB writes of every size class, commits and rollbacks, checked after every step
// against the rows it should hold. Every few steps the database is closed and opened again,
// once in another process, and checked again.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/access/DiskTableTestSupport.h"
#include "engine/disk/ABSDiskPageAudit.h"
#include "support/ChildProcess.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {
namespace {

// With 4096-byte pages a BLOB of up to 4031 bytes shares a small BLOB page; one byte more
// takes whole pages of its own.
constexpr size_t kLargestSmallBlob = 4031;

struct ModelCase {
  const char* name;
  uint32_t seed;
  int steps;
  int reopen_every;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << c.name;
}

// Every page the file's structures list is in use, and every page in use is reached by one
// of them (read-only, so the audit cannot mend what it looks at).
void AuditDatabaseFile(const std::string& file) {
  TABSDiskOpenOptions options;
  options.read_only = true;
  auto pages = TABSDiskPageManager::Open(file, TABSPassword{kModelPassword, 0}, options);
  const TABSPageAuditResult audit = AuditPages(*pages);
  EXPECT_TRUE(audit.Clean()) << audit.faults.front() << " (" << audit.fault_count
                             << " faults in all)";
}

std::vector<uint8_t> BlobOfSize(std::mt19937& random, size_t size) {
  std::vector<uint8_t> blob(size);
  const auto start = static_cast<uint8_t>(random());
  for (size_t i = 0; i < size; ++i) blob[i] = static_cast<uint8_t>(start + i * 13 + (i >> 9));
  return blob;
}

// A BLOB of one of the sizes that matter to the store: none, one byte, a few bytes, on both
// sides of the small BLOB limit, and rarely a few hundred KB.
std::vector<uint8_t> RandomBlob(std::mt19937& random) {
  const uint32_t kind = random() % 100;
  if (kind < 15) return {};
  if (kind < 25) return BlobOfSize(random, 1);
  if (kind < 60) return BlobOfSize(random, 2 + random() % 300);
  if (kind < 72) return BlobOfSize(random, kLargestSmallBlob - 1 + random() % 3);
  if (kind < 84) return BlobOfSize(random, kLargestSmallBlob + random() % 3);
  if (kind < 97) return BlobOfSize(random, 4100 + random() % 12000);
  return BlobOfSize(random, 150000 + random() % 250000);
}

// Runs the random mix on one database file and keeps the expected rows.
class ModelRun {
 public:
  ModelRun(const ModelCase& model_case, std::string file)
      : case_(model_case), file_(std::move(file)), random_(model_case.seed) {}

  void Run() {
    CreateModelDatabase(file_);
    Open();
    for (step_ = 1; step_ <= case_.steps; ++step_) {
      Step();
      if (::testing::Test::HasFailure()) return;
      Check();
      if (::testing::Test::HasFailure()) return;
      if (step_ % case_.reopen_every == 0) {
        Reopen(!child_done_ && step_ >= case_.reopen_every * 2);
        if (::testing::Test::HasFailure()) return;
      }
    }
    if (database_->InTransaction()) {
      database_->Commit(true);
      saved_.reset();
    }
    Reopen(!child_done_);
  }

 private:
  void Open() {
    database_ = ModelDatabase("Model", file_);
    database_->Open();
    table_ = ModelTableOf("Model");
    table_->Open();
  }

  void Close() {
    table_.reset();
    database_->Close();
    database_.reset();
  }

  void Check() {
    const std::string difference = DifferenceFromModel(*table_, model_);
    EXPECT_EQ(difference, "") << "after step " << step_ << " (" << last_action_ << ")";
  }

  // Closes and opens the database, in this process or in a child, and checks it there. A
  // transaction still open is dropped with the connection.
  void Reopen(bool in_child) {
    if (saved_) {
      model_ = saved_->model;
      values_ = saved_->values;
      saved_.reset();
    }
    Close();
    AuditDatabaseFile(file_);
    if (in_child) {
      child_done_ = true;
      const TableModel expected = model_;
      const std::string file = file_;
      const int status = RunInChild([&] {
        auto database = ModelDatabase("Child", file);
        database->Open();
        auto table = ModelTableOf("Child");
        table->Open();
        return DifferenceFromModel(*table, expected).empty() ? 0 : 1;
      });
      EXPECT_EQ(status, 0) << "the child saw other rows after step " << step_;
    }
    Open();
    last_action_ = "reopen";
    Check();
  }

  int32_t NewValue() {
    int32_t value = 0;
    do {
      value = static_cast<int32_t>(random_() % 1000000) - 500000;
    } while (!values_.insert(value).second);
    return value;
  }

  std::string NewText() {
    std::string text = "t";
    const uint32_t length = random_() % 20;
    for (uint32_t i = 0; i < length; ++i) text += static_cast<char>('a' + random_() % 26);
    return text;
  }

  int32_t RandomKey() {
    auto at = model_.begin();
    std::advance(at, static_cast<long>(random_() % model_.size()));
    return at->first;
  }

  void Insert() {
    const int32_t key = next_key_++;
    ModelRow row{NewValue(), NewText(), RandomBlob(random_)};
    InsertModelRow(*table_, key, row);
    model_[key] = std::move(row);
    last_action_ = "insert " + std::to_string(key);
  }

  // Changes some of the row's fields; a BLOB-only change is one of the cases.
  void Update() {
    const int32_t key = RandomKey();
    ModelRow& row = model_[key];
    const uint32_t what = random_() % 4;
    if (what != 3) {
      values_.erase(row.value);
      row.value = NewValue();
      row.text = NewText();
    }
    if (what != 0) row.blob = RandomBlob(random_);
    ASSERT_TRUE(GoToKey(*table_, key)) << key;
    table_->Edit();
    SetModelFields(*table_, row);
    table_->Post();
    last_action_ = "update " + std::to_string(key) + " (" + std::to_string(what) + ")";
  }

  void Delete() {
    const int32_t key = RandomKey();
    ASSERT_TRUE(GoToKey(*table_, key)) << key;
    table_->Delete();
    values_.erase(model_[key].value);
    model_.erase(key);
    last_action_ = "delete " + std::to_string(key);
  }

  void Step() {
    const uint32_t action = random_() % 100;
    if (database_->InTransaction() && action < 8) {
      const bool commit = random_() % 3 != 0;
      if (commit) {
        database_->Commit(true);
      } else {
        database_->Rollback();
        model_ = saved_->model;
        values_ = saved_->values;
      }
      saved_.reset();
      last_action_ = commit ? "commit" : "rollback";
      return;
    }
    if (!database_->InTransaction() && action < 6) {
      database_->StartTransaction();
      saved_ = Saved{model_, values_};
      last_action_ = "start transaction";
      return;
    }
    // The table grows past a few record pages and shrinks again, so that pages fill, empty
    // and are freed.
    static constexpr size_t kTargets[] = {30, 260, 60, 200, 5};
    const size_t target = kTargets[(step_ / 120) % std::size(kTargets)];
    const size_t rows = model_.size();
    const uint32_t insert_share = rows < target ? 70 : 25;
    if (rows < 2 || action < insert_share) {
      Insert();
    } else if (action < insert_share + (100 - insert_share) / 2) {
      Update();
    } else {
      Delete();
    }
  }

  struct Saved {
    TableModel model;
    std::set<int32_t> values;
  };

  const ModelCase& case_;
  std::string file_;
  std::mt19937 random_;
  std::unique_ptr<TABSDatabase> database_;
  std::unique_ptr<TABSTable> table_;
  TableModel model_;
  std::set<int32_t> values_;
  std::optional<Saved> saved_;
  int32_t next_key_ = 1;
  int step_ = 0;
  bool child_done_ = false;
  std::string last_action_;
};

class DiskTableModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(DiskTableModelTest, TheTableHoldsWhatTheModelHoldsAfterEveryStep) {
  TempDirectory directory;
  ModelRun run(GetParam(), directory.File("model.abs"));
  run.Run();
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, DiskTableModelTest,
    ::testing::Values(ModelCase{"Seed1", 1, 480, 60}, ModelCase{"Seed7", 7, 480, 45},
                      ModelCase{"Seed1234", 1234, 480, 75}, ModelCase{"Seed99991", 99991, 480, 50}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tabshift::testing
