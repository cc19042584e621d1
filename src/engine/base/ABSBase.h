// The engine's metadata definitions in one include: field, index and constraint definitions,
// their lists and stored form, and the component-level definitions with their conversions.
#pragma once

#include "engine/base/ABSBaseAdvDefs.h"
#include "engine/base/ABSBaseConstraintDefs.h"
#include "engine/base/ABSBaseFieldDefs.h"
#include "engine/base/ABSBaseIndexDefs.h"
#include "engine/base/ABSBaseMetaObjects.h"
