/*
 * Creates or opens the database's system files: a system directory that records where the session
 * list and the table list start. Create builds all three under the database session and commits
 * them together, and any failure discards that session's pages before the exception goes on. Open
 * loads the directory, requires both entries and a session list of at least one slot, then opens
 * the lists and loads the table list.
 */
#include "engine/disk/ABSDiskSystemFiles.h"

#include "engine/base/ABSExcept.h"

namespace tabshift {

namespace {

[[noreturn]] void RaiseCorrupt() {
  RaiseEngineError(internal_file_error::kDecompression,
                   "Table file decompression error. Possible table corruption");
}

}  // namespace

TABSDiskSystemFiles::TABSDiskSystemFiles(TABSDiskPageManager& pages)
    : pages_(pages),
      directory_(pages),
      session_list_(pages, page_type::kActiveSessionList),
      table_list_(pages) {}

std::unique_ptr<TABSDiskSystemFiles> TABSDiskSystemFiles::Create(TABSDiskPageManager& pages,
                                                                 int32_t max_connections) {
  std::unique_ptr<TABSDiskSystemFiles> files(new TABSDiskSystemFiles(pages));
  try {
    files->CreateAll(max_connections);
  } catch (...) {
    // Uncommitted pages of the failed create are dropped, so a half-built set is never committed.
    pages.DiscardSessionPages(kDatabaseSessionId);
    throw;
  }
  return files;
}

void TABSDiskSystemFiles::CreateAll(int32_t max_connections) {
  constexpr int32_t session = kDatabaseSessionId;
  directory_.Create(session);
  directory_.AddEntry(system_directory::kSessionList,
                      session_list_.Create(session, max_connections));
  directory_.AddEntry(system_directory::kTableList, table_list_.Create(session));
  // Both entries are added before the directory is written, and everything is committed in one
  // step.
  directory_.Write(session);
  table_list_.Write(session);
  pages_.CommitSessionPages(session);
  // max_connections_ is set only after the commit succeeds.
  max_connections_ = max_connections;
}

std::unique_ptr<TABSDiskSystemFiles> TABSDiskSystemFiles::Open(TABSDiskPageManager& pages) {
  std::unique_ptr<TABSDiskSystemFiles> files(new TABSDiskSystemFiles(pages));
  files->OpenAll();
  return files;
}

void TABSDiskSystemFiles::OpenAll() {
  constexpr int32_t session = kDatabaseSessionId;
  directory_.Load(session);
  const int32_t session_list = directory_.Find(system_directory::kSessionList);
  const int32_t table_list = directory_.Find(system_directory::kTableList);
  // A missing entry, reported as a negative start, is treated as corruption.
  if (session_list < 0 || table_list < 0) RaiseCorrupt();
  session_list_.Open(session_list);
  max_connections_ = session_list_.GetSize();
  // The session list's size is the slot count. Zero slots would leave no session id to give out.
  if (max_connections_ <= 0) RaiseCorrupt();
  table_list_.Open(table_list);
  table_list_.Load(session);
}

}  // namespace tabshift
