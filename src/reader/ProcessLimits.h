// Limits of the process that the program and its command-line companion adjust at start.
#pragma once

#include <cstdint>

namespace shelvarium {

// The most descriptors RaiseOpenFileLimit asks for: far more levels than any disc holds, yet
// few enough for libraries that close every possible descriptor one by one before starting a
// process. A deeper tree ends its read with an error naming the folder it could not open.
inline constexpr std::uint64_t kOpenFileLimitCap = std::uint64_t(1) << 14;

// Raises the soft limit of open file descriptors to the hard limit (at most kOpenFileLimitCap).
// The directory reader keeps one directory open per level of the tree it walks, and the usual
// desktop soft limit of 1024 would end a walk deeper than about a thousand levels; the hard
// limit is commonly far higher. Never lowers the limit. Returns the soft limit in force
// afterwards (unchanged when it could not be raised; 0 when it cannot be read).
std::uint64_t RaiseOpenFileLimit();

} // namespace shelvarium
