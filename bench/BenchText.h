// In-memory text and inflate for the references the benchmarks measure against (the one-call
// level-6 deflate is apptest::RawDeflate of the tests' support).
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
// The text of a raw DEFLATE stream, inflated in 1 MiB steps.
std::string InflateToMemory(const std::string& data);

} // namespace shelvarium::bench
