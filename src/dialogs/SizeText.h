// Sizes and times as people read them.
#pragma once

#include <QString>

#include <cstdint>

namespace shelvarium {

// In decimal units, as the desktop's file manager shows them ("1.4 MB"), in the default locale.
QString ReadableSize(std::uint64_t bytes);
// Exactly, with digit groups: "1,434,112 bytes".
QString ExactSize(std::uint64_t bytes);
// A modification time (seconds since 1970 UTC) in local time, the default locale's short form.
QString ShortTime(std::int64_t secondsSinceEpoch);

} // namespace shelvarium
