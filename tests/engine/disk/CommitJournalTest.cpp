// The commit journal: a commit cut off after some of its writes is undone at the next open
// when its journal is complete and its commit counter still the header's; a journal cut short
// or damaged, or one whose commit completed, is dropped, and the file is then as it stands.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/disk/ABSCommitJournal.h"
#include "engine/disk/DiskTestSupport.h"
#include "support/FaultInjectingEnv.h"

namespace tabshift::testing {
namespace {

constexpr int kPages = 12;
constexpr uint32_t kCommittedSeed = 1;
constexpr uint32_t kNewSeed = 2;

// The database file and its journal as they were before one write of a commit.
struct Snapshot {
  std::string database;
  std::string journal;
};

enum class JournalEdit { Keep, CutInHalf, FlipLastByte, Remove };

struct JournalCase {
  const char* name;
  // Which file: the one before the last write of the commit (`interrupted`), else the file
  // after the whole commit.
  bool interrupted;
  JournalEdit edit;
  // What the open must find: every page with this seed, and whether it needs repair.
  uint32_t seed;
  bool needs_repair;
};

void PrintTo(const JournalCase& c, std::ostream* os) {
  *os << c.name;
}

class CommitJournalTest : public ::testing::TestWithParam<JournalCase> {
 protected:
  void SetUp() override {
    {
      auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
      for (int i = 0; i < kPages; ++i) page_nos.push_back(AddFilledPage(*pages, kCommittedSeed));
      pages->CommitSessionPages(kSession);
    }
    FaultInjectingEnv env;
    auto pages = OpenDatabase(path, "pw", nullptr, {}, env);
    for (const int32_t page_no : page_nos) RewritePage(*pages, page_no, kNewSeed);
    // The last page is freed by the commit, so the free space pages change too.
    pages->DeletePage(kSession, page_nos.back());
    page_nos.pop_back();
    env.SetHook([&](FileCall call, int64_t) {
      if (call == FileCall::Write) {
        snapshots.push_back({ReadWholeFile(path), ReadIfPresent(journal)});
      }
    });
    pages->CommitSessionPages(kSession);
    env.SetHook({});
    pages.reset();
    completed = ReadWholeFile(path);
  }

  static std::string ReadIfPresent(const std::string& file) {
    return std::filesystem::exists(file) ? ReadWholeFile(file) : std::string();
  }

  TempDirectory dir;
  std::string path = dir.File("journal.abs");
  std::string journal = TABSCommitJournal::PathFor(path);
  std::vector<int32_t> page_nos;
  std::vector<Snapshot> snapshots;
  std::string completed;
};

TEST_P(CommitJournalTest, TheNextOpenUndoesOnlyAnInterruptedCommitWithAnIntactJournal) {
  const JournalCase& c = GetParam();
  ASSERT_GE(snapshots.size(), 3u);
  // The journal is complete from the second write of the commit on.
  const Snapshot& last = snapshots.back();
  ASSERT_FALSE(last.journal.empty());
  std::string journal_bytes = last.journal;
  switch (c.edit) {
    case JournalEdit::Keep:
      break;
    case JournalEdit::CutInHalf:
      journal_bytes.resize(journal_bytes.size() / 2);
      break;
    case JournalEdit::FlipLastByte:
      journal_bytes.back() = static_cast<char>(journal_bytes.back() ^ 1);
      break;
    case JournalEdit::Remove:
      journal_bytes.clear();
      break;
  }
  WriteWholeFile(path, c.interrupted ? last.database : completed);
  if (c.edit == JournalEdit::Remove) {
    std::filesystem::remove(journal);
  } else {
    WriteWholeFile(journal, journal_bytes);
  }
  TABSDiskOpenResult result;
  auto pages = OpenDatabase(path, "pw", &result);
  EXPECT_EQ(result.needs_repair, c.needs_repair);
  std::set<int64_t> seeds;
  for (const int32_t page_no : page_nos) seeds.insert(ReadSeed(*pages, page_no));
  EXPECT_EQ(seeds, std::set<int64_t>{c.seed});
  pages->Close();
  // Whatever the journal held, it is spent: the next open finds nothing to undo.
  EXPECT_FALSE(std::filesystem::exists(journal) && std::filesystem::file_size(journal) > 0);
}

// A new file made where an interrupted commit left its journal must not inherit that journal:
// a later open would write the old file's bytes into the new one.
TEST_F(CommitJournalTest, CreatingAFileRemovesTheJournalOfTheFileItReplaces) {
  ASSERT_FALSE(snapshots.back().journal.empty());
  WriteWholeFile(journal, snapshots.back().journal);
  auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
  EXPECT_FALSE(std::filesystem::exists(journal));
  pages->Close();
  TABSDiskOpenResult result;
  pages = OpenDatabase(path, "pw", &result);
  EXPECT_FALSE(result.needs_repair);
  EXPECT_EQ(pages->GetPageCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitJournalTest,
    ::testing::Values(
        JournalCase{"InterruptedWithCompleteJournal", true, JournalEdit::Keep, kCommittedSeed,
                    false},
        JournalCase{"InterruptedWithJournalCutShort", true, JournalEdit::CutInHalf, kNewSeed, true},
        JournalCase{"InterruptedWithDamagedJournal", true, JournalEdit::FlipLastByte, kNewSeed,
                    true},
        JournalCase{"InterruptedWithoutJournal", true, JournalEdit::Remove, kNewSeed, true},
        JournalCase{"CompletedWithLeftoverJournal", false, JournalEdit::Keep, kNewSeed, false}),
    [](const ::testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tabshift::testing
