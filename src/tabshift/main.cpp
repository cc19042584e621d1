// Program entry: the run with the upgrade converter; see Entry.h. The switch -verify (or
// /verify) makes the converter compare every target table with its source after the run.
#include "framework/CommandLine.h"
#include "tabshift/Entry.h"
#include "tabshift/upto70500.h"

int main(int argc, char** argv) {
  return tabshift::ProgramMain(
      argc, argv, [](const std::string& source, const std::string& target) {
        tabshift::TdbUpTo70500::Run(source, target, tabshift::FindCmdLineSwitch("verify"));
      });
}
