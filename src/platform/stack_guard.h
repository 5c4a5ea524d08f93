// Seeding of the stack protector's guard in vypak.dll (stack_guard_win32.cpp).
#pragma once

namespace vypak {

// Gives the guard a value of this load.  Called once, by the DLL's entry on
// process attach, before any function the protector checks is running; not
// itself checked, since it changes the value the checks compare with.
__attribute__((no_stack_protector)) void SeedStackGuard(const void* module);

}  // namespace vypak
