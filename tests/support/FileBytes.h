// A file's bytes read and written whole, for the core tests that look at datafiles as bytes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace apptest {

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace apptest
