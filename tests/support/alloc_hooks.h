// Test-only replacement of the global allocation functions: counts live
// blocks and fails the N-th allocation on demand.  Linked into fault-test
// programs only.
#pragma once

#include <cstddef>

namespace vypak::alloc {

// Starts counting (and failing) from now; the N-th allocation from now on
// fails (0: none).  With `persistent`, every later one fails too.
void Arm(long failNth, bool persistent = false);
// Stops counting and failing.
void Disarm();
// Allocations made since Arm, and whether the fault was hit.
long Allocations();
bool Failed();
// Blocks allocated since Arm and not yet freed.
long LiveBlocks();
// The largest size asked for since Arm, whether or not it was granted.
std::size_t LargestRequest();

}  // namespace vypak::alloc
