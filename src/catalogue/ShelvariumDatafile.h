// The datafile: one raw DEFLATE stream of the catalogue's XML text. The XML passes through the
// temporary file "Shelvarium.tmp" in the current directory on every load and save.
#pragma once

#include "ShelvariumData.h"

#include <cstdint>
#include <functional>
#include <string>

namespace shelvarium {

inline constexpr const char* kTemporaryFileName = "Shelvarium.tmp";

// No real catalogue inflates to this much XML (tens of millions of file names stay well
// under 4 GiB); a datafile that does is taken as broken rather than left to fill the disk.
inline constexpr std::uint64_t kMaxInflatedSize = std::uint64_t(4) << 30;

// Reads the datafile at path. Returns the catalogue, or none after a decompression failure,
// which onInflateError has reported while both files were still open; "Shelvarium.tmp" is then
// left with what was written. Throws CatalogueError when a file cannot be opened or created,
// and the error of LoadCatalogue when the text is no catalogue.
IXMLShelvariumDataType ReadDatafile(const std::string& path,
                                    const std::function<void()>& onInflateError,
                                    std::uint64_t inflateLimit = kMaxInflatedSize);

// Writes the catalogue that owns view to the datafile at path: the XML to "Shelvarium.tmp",
// then compressed into a sibling of the datafile that is renamed over it when complete, so a
// failure at any byte leaves the previous datafile as it was. Throws CatalogueError.
void WriteDatafile(const IXMLNode& view, const std::string& path);

} // namespace shelvarium
