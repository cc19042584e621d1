// What the converter's source files share and nobody else needs: the unit and line numbers its
// assertion failures report, and the lookup of the source file set by its alias.
#pragma once

#include "udb/UdbFile.h"

namespace tabshift {

// Assertion failures name the unit "upto70500" and the line of the check that failed; the
// lines are part of the messages support engineers know, so they are fixed here.
inline constexpr const char* kConverterUnit = "upto70500";
inline constexpr int kLineUnsupportedType = 286;
inline constexpr int kLineCopyFieldsListDiff = 304;
inline constexpr int kLineCopyFieldsTypeDiff = 312;
inline constexpr int kLineBuildFieldsListDiff = 349;

// The file set registered under "upTo70500Src"; an error when there is none.
udb::TUdbFile& SourceFileSet();

}  // namespace tabshift
