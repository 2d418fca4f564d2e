#pragma once

// Memory that runs out on purpose: the program's every operator new and delete (plain, array,
// nothrow and aligned) are replaced in failingnew.cpp, which a fuzz target compiles in beside
// its own source, so that the Nth allocation of a call can be made to fail.

#include <cstdint>

namespace folioshear::fuzz {

// The allocation that fails, once, counted from now: 0 the very next one. A throwing new
// throws std::bad_alloc there, a nothrow new answers nullptr.
void FailAllocationAfter(int64_t allocations);

// Stops failing allocations; true when the allocation armed by FailAllocationAfter failed
// since.
bool StopFailingAllocations();

}  // namespace folioshear::fuzz
