// The caller's settings as this library knows them. Every settings struct
// of the public header begins with its `size`, set by its initialiser to
// the size the caller was compiled with: a caller built against an older
// header hands in a shorter struct, one built against a newer header a
// longer one whose extra fields are not read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace bryllo::detail {

// The fields of `given` that lie within its `size`, the defaults for the rest.
template <class Settings>
Settings Known(const Settings& given) {
  Settings known;
  const size_t bytes = std::min<size_t>(given.size, sizeof(Settings));
  if (bytes > sizeof known.size)
    memcpy(reinterpret_cast<unsigned char*>(&known) + sizeof known.size,
           reinterpret_cast<const unsigned char*>(&given) + sizeof known.size, bytes - sizeof known.size);
  known.size = sizeof(Settings);
  return known;
}

}  // namespace bryllo::detail
