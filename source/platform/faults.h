// Fault injection inside the platform layer: each system's operations ask
// here whether this call of theirs is one that a test wants to fail.
#pragma once

#include "platform/platform.h"

// True when this operation of the kind must fail. Counted atomically, as
// work on several threads may ask at once.
bool OsFaultDue(OsFault fault);
