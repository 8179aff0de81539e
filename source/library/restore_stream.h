// What the library's own C interface learns of a stream beyond the public
// fields of bryllo::RestoreStream.
#pragma once

#include "bryllo/bryllo.h"

namespace bryllo::detail {

// True when the stream's head is checked, every byte it promises has gone
// to the sink and nothing has failed: exactly when EndRestoreStream would
// return Ok.
bool RestoreStreamFinished(const RestoreStream& stream) noexcept;

}  // namespace bryllo::detail
