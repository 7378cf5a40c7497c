// In-memory text and raw DEFLATE for the references the benchmarks measure against.
#pragma once

#include <pugixml.hpp>

#include <string>

namespace shelvarium::bench {

// Collects what pugixml writes.
class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override;
    std::string text;
};

std::string ReadFile(const std::string& path);
// One raw zlib stream at level 6, compressed in one call.
std::string DeflateToMemory(const std::string& text);
// The text of a raw DEFLATE stream, inflated in 1 MiB steps.
std::string InflateToMemory(const std::string& data);

} // namespace shelvarium::bench
