// A randomized run of allocate, free, commit and rollback checked after every step, and after
// closing and reopening, against a simple model of which pages are in use and how the file
// grows and shrinks. Pages of 4096 bytes keep the whole run inside the first PFS range, where
// the model's rules are short: the lowest free page below the end of the file is handed out,
// else the file grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/disk/DiskTestSupport.h"

namespace tabshift::testing {
namespace {

constexpr int32_t kExtent = 8;

bool IsFreeSpacePage(int32_t page) {
  return page == 0 || page == 1;
}

int32_t Step(int32_t total) {
  return total == 0 ? 6 : std::max(total / 10, kExtent);
}

class Model {
 public:
  int32_t total = 0;
  std::set<int32_t> in_use;
  std::map<int32_t, uint32_t> committed;  // page -> seed of its committed contents

  int32_t Last() const { return in_use.empty() ? -1 : *in_use.rbegin(); }

  int32_t Allocate() {
    if (!in_use.empty()) {
      for (int32_t page = 2; page < total; ++page) {
        if (!in_use.count(page)) return Use(page);
      }
    }
    int32_t page = Last() + 1;
    while (IsFreeSpacePage(page)) ++page;
    int32_t step = Step(total);
    if (page >= total + step) step = page - total + 1;
    while (IsFreeSpacePage(total + step - 1)) ++step;
    total += step;
    return Use(page);
  }

  void Release(int32_t page) {
    in_use.erase(page);
    const int32_t step = Step(total);
    const int32_t tail = total - Last() - 1;
    if (tail < step) return;
    int32_t new_total = total - tail / step * step;
    if (new_total == 1) new_total = 2;  // the EAM page stays while its PFS page does
    while (new_total < total && IsFreeSpacePage(new_total - 1)) ++new_total;
    total = new_total;
  }

 private:
  int32_t Use(int32_t page) {
    in_use.insert(page);
    return page;
  }
};

void ExpectMatches(TABSDiskPageManager& pages, const Model& model, const std::string& where) {
  SCOPED_TRACE(where);
  const TABSFileHeader& header = pages.File().Header();
  ASSERT_EQ(header.TotalPageCount, model.total);
  ASSERT_EQ(header.LastUsedPageNo, model.Last());
  TABSDatabaseFreeSpaceManager& free_space = pages.FreeSpace();
  for (int32_t page = 0; page < model.total; ++page) {
    ASSERT_EQ(free_space.IsPageInUse(page), IsFreeSpacePage(page) || model.in_use.count(page) > 0)
        << "page " << page;
  }
  for (int32_t extent = 0; extent * kExtent < model.total; ++extent) {
    bool full = true;
    for (int32_t page = extent * kExtent; page < (extent + 1) * kExtent; ++page) {
      full = full && (IsFreeSpacePage(page) || model.in_use.count(page) > 0);
    }
    ASSERT_EQ(free_space.ExtentCode(extent) >> 1, full ? 1 : 0) << "extent " << extent;
  }
}

class DiskModelTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DiskModelTest, FreeSpaceFollowsTheModelThroughCommitsRollbacksAndReopens) {
  TempDirectory dir;
  const std::string path = dir.File("model.abs");
  std::mt19937 random(GetParam());
  auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
  Model model;
  std::vector<int32_t> added;           // allocated in the open transaction
  std::vector<int32_t> deleted;         // to be freed at commit
  std::map<int32_t, uint32_t> written;  // changes of the open transaction
  uint32_t next_seed = 1;
  for (int step = 0; step < 250; ++step) {
    const auto action = random() % 100;
    if (action < 40) {
      const int32_t page = AddFilledPage(*pages, next_seed);
      ASSERT_EQ(page, model.Allocate());
      added.push_back(page);
      written[page] = next_seed++;
    } else if (action < 55 && !model.committed.empty()) {
      auto it = model.committed.begin();
      std::advance(it, random() % model.committed.size());
      if (std::find(deleted.begin(), deleted.end(), it->first) == deleted.end()) {
        RewritePage(*pages, it->first, next_seed);
        written[it->first] = next_seed++;
      }
    } else if (action < 70 && !model.committed.empty()) {
      auto it = model.committed.begin();
      std::advance(it, random() % model.committed.size());
      if (std::find(deleted.begin(), deleted.end(), it->first) == deleted.end() &&
          !written.count(it->first)) {
        pages->DeletePage(kSession, it->first);
        deleted.push_back(it->first);
      }
    } else if (action < 90) {
      pages->CommitSessionPages(kSession);
      for (int32_t page : deleted) {
        model.Release(page);
        model.committed.erase(page);
      }
      for (const auto& [page, seed] : written) model.committed[page] = seed;
      added.clear();
      deleted.clear();
      written.clear();
    } else {
      pages->DiscardSessionPages(kSession);
      for (int32_t page : added) model.Release(page);
      added.clear();
      deleted.clear();
      written.clear();
    }
    ExpectMatches(*pages, model, "step " + std::to_string(step));
    if (step % 50 == 49 && added.empty() && deleted.empty() && written.empty()) {
      pages.reset();
      pages = OpenDatabase(path, "pw");
      ExpectMatches(*pages, model, "reopened at step " + std::to_string(step));
      for (const auto& [page, seed] : model.committed) ASSERT_EQ(ReadSeed(*pages, page), seed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DiskModelTest, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

}  // namespace
}  // namespace tabshift::testing
