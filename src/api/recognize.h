#pragma once

#include "vypak.h"

namespace vypak {

// The file test of VyPakIsVydepotFile, for `path` not null.
VyPakStatus CheckPackageFile(const char* path);

}  // namespace vypak
