// How the find window compares names: full Unicode case folding (utf8proc), accents kept or
// removed, and the searches over folded text that the name index and the find query share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shelvarium {

// The text's full case folding in composed form (NFC), with combining marks removed when
// stripAccents. Text that is not valid UTF-8 gets A to Z made a to z and keeps every other byte.
std::string FoldName(std::string_view text, bool stripAccents);

// The texts a name is searched in: search, the name as stored when its full case folding changes
// only A to Z (the search compares ASCII letters in either case), else its folding; accentFree,
// the folding with accents removed (the same as search for most names). Views into the name or
// into buffers of this object, valid until the next Of.
class NameSearchTexts {
public:
    void Of(std::string_view name);
    std::string_view search, accentFree;
    bool searchIsName = true;
    bool accentFreeIsSearch = true;

private:
    std::string folded_, stripped_;
};

// True when every byte is below 0x80.
bool IsAscii(std::string_view text);

// The text with A to Z made a to z, every other byte kept.
std::string AsciiLower(std::string_view text);

// The first position of needle in text comparing A to Z as a to z, or npos. needle must be
// folded (no A to Z); an empty needle is found at 0. Scans 16 bytes at a time where the
// processor allows it.
std::size_t FindIgnoringAsciiCase(std::string_view text, std::string_view needle);

// Whether pattern (folded, with '*' for any run of characters and '?' for one character)
// matches the whole of text, comparing A to Z as a to z. '?' takes one UTF-8 sequence (one byte
// of text that is not UTF-8). Linear backtracking: no pattern makes it slow beyond
// text.size() * pattern.size().
bool GlobMatchesIgnoringAsciiCase(std::string_view pattern, std::string_view text);

} // namespace shelvarium
