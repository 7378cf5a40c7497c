// Sizes as people read them.
#pragma once

#include <QString>

#include <cstdint>

namespace shelvarium {

// In decimal units, as the desktop's file manager shows them ("1.4 MB"), in the default locale.
QString ReadableSize(std::uint64_t bytes);
// Exactly, with digit groups: "1,434,112 bytes".
QString ExactSize(std::uint64_t bytes);

} // namespace shelvarium
