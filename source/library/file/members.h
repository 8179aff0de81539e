// The file layer's shared pieces: what may follow a member, and a file
// read member by member into the caller's memory, a vector or a sink.
//
// A file is members one after another; after the last come zero bytes at
// most, up to the end. Everything here reads only the bytes it is given.
#pragma once

#include <cstdint>
#include <span>

#include "bryllo/bryllo.h"

namespace bryllo::detail {

// What begins `rest`, the bytes after a member (or a file's first bytes):
// the end, another member, zero bytes (padding, when they run to the end)
// or other data.
enum class Next { End, Member, Zeros, Other };

// Decides on the first four bytes of `rest` (a container's signature), or
// on fewer where that is all there is: so a stream can tell as soon as four
// bytes have come. Zeros means only that the bytes looked at are zero.
Next WhatBegins(std::span<const uint8_t> rest);
constexpr uint64_t NextDecidingBytes = 4;

// The options of one member's restore within a file: the file's threads
// and stages, and the check.
Options MemberOptions(const FileOptions& options);

}  // namespace bryllo::detail
