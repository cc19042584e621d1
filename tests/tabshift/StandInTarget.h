// A stand-in for the disk database engine, so that the converter runs end to end in one
// process: a database data object that keeps its tables in memory but behaves like a database
// file towards sessions. CreateDatabase writes a small file of the name (the program checks that
// a database file exists before it opens it) and remembers the password; opening checks it. The
// object stays in the process-wide list after its last session leaves, so that a test can read
// the tables back; it records every commit (with its flush flag) and rollback, and can be told
// to fail the n-th commit.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/access/ABSLocalSession.h"
#include "engine/base/ABSExcept.h"
#include "engine/core/ABSDatabaseData.h"
#include "engine/core/ABSMemEngine.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {

// What the stand-in knows of one target file.
struct StandInFile {
  std::string password;
  std::vector<bool> commits;  // the flush flag of every commit, in order
  int rollbacks = 0;
  int fail_commit = 0;  // the commit (counted from 1) that fails; 0 for none
};

inline std::map<std::string, StandInFile>& StandInFiles() {
  static std::map<std::string, StandInFile> files;
  return files;
}

class StandInDatabaseData : public TABSInProcessDatabaseData {
 public:
  static constexpr int32_t kCommitFailure = 30379;

  explicit StandInDatabaseData(const TABSBaseSession& session)
      : TABSInProcessDatabaseData(session.DatabaseName),
        creating_password_(session.Password.Password) {}
  // The tables' page managers expect their database's lock held while they settle.
  ~StandInDatabaseData() override {
    std::lock_guard guard(Lock());
    while (TableCount() > 0) delete &Table(TableCount() - 1);
  }

  int32_t ConnectSession(const void* session) override {
    if (SessionCount() == 0) CheckFile(*static_cast<const TABSBaseSession*>(session));
    TABSDatabaseData::ConnectSession(session);
    return ++last_session_id_;
  }
  bool ReleaseIfUnused() override { return false; }
  void CreateDatabase() override {
    WriteWholeFile(FileName(), "stand-in database");
    StandInFile file;
    file.password = creating_password_;
    StandInFiles()[FileName()] = file;
  }
  TABSTableData& CreateTableData(const TABSCursorState& cursor) override {
    return *new TABSMemoryTableData(this, cursor.table_name);
  }
  void Commit(int32_t session, bool flush) override {
    StandInFile& file = StandInFiles()[FileName()];
    file.commits.push_back(flush);
    if (static_cast<int>(file.commits.size()) == file.fail_commit) {
      RaiseEngineError(kCommitFailure, "Cannot flush file buffers (stand-in)");
    }
    TABSInProcessDatabaseData::Commit(session, flush);
  }
  void Rollback(int32_t session) override {
    ++StandInFiles()[FileName()].rollbacks;
    TABSInProcessDatabaseData::Rollback(session);
  }

 private:
  void CheckFile(const TABSBaseSession& session) {
    const auto found = StandInFiles().find(FileName());
    if (found == StandInFiles().end()) RaiseEngineError(30445, "Stand-in file was not created");
    if (found->second.password != session.Password.Password) {
      RaiseEngineError(30445, "Cannot open database - incorrect password");
    }
    Settings().password = found->second.password;
  }

  std::string creating_password_;
  int32_t last_session_id_ = 0;
};

// Registers the stand-in for the life of the object; then removes every database it made.
class StandInEngine {
 public:
  StandInEngine() {
    SetDiskDatabaseDataFactory([](const TABSBaseSession& session) {
      return std::make_unique<StandInDatabaseData>(session);
    });
  }
  ~StandInEngine() {
    for (const auto& [name, file] : StandInFiles()) {
      TABSDatabaseDataList& list = DatabaseDataList();
      if (TABSDatabaseData* data = list.FindDisk(name, "")) list.Remove(data);
    }
    StandInFiles().clear();
    SetDiskDatabaseDataFactory(nullptr);
  }
  StandInEngine(const StandInEngine&) = delete;
  StandInEngine& operator=(const StandInEngine&) = delete;
};

}  // namespace tabshift::testing
