#include "search/NameFolding.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <utf8proc.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace shelvarium {

namespace {

constexpr std::array<unsigned char, 256> MakeLowerTable() {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}

constexpr std::array<unsigned char, 256> kLower = MakeLowerTable();

inline unsigned char Lower(char c) {
    return kLower[static_cast<unsigned char>(c)];
}

// Whether text[0, n) equals folded[0, n) with A to Z read as a to z.
inline bool EqualIgnoringAsciiCase(const char* text, const char* folded, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (Lower(text[k]) != static_cast<unsigned char>(folded[k]))
            return false;
    return true;
}

// The length of the UTF-8 sequence at text[at] (a lead byte and its continuation bytes, four
// at most); 1 for a byte that starts none.
inline std::size_t SequenceLength(std::string_view text, std::size_t at) {
    std::size_t n = 1;
    if (static_cast<unsigned char>(text[at]) >= 0xC0)
        while (n < 4 && at + n < text.size() &&
               (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80)
            ++n;
    return n;
}

} // namespace

bool IsAscii(std::string_view text) {
    // Eight bytes at a time: every name of a catalogue passes here while the index is built.
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        any |= word;
    }
    for (; i < text.size(); ++i)
        any |= static_cast<unsigned char>(text[i]);
    return (any & 0x8080808080808080u) == 0;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(Lower(c));
    return lower;
}

std::string FoldName(std::string_view text, bool stripAccents) {
    if (IsAscii(text))
        return AsciiLower(text);
    int flags = UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD;
    if (stripAccents)
        flags |= UTF8PROC_STRIPMARK;
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t length = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &mapped, static_cast<utf8proc_option_t>(flags));
    if (length < 0) // not UTF-8: compared by its bytes
        return AsciiLower(text);
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

void NameSearchTexts::Of(std::string_view name) {
    if (IsAscii(name)) { // the common case: no folding needed to search it
        search = accentFree = name;
        searchIsName = accentFreeIsSearch = true;
        return;
    }
    folded_ = FoldName(name, false);
    searchIsName = folded_.size() == name.size() && AsciiLower(name) == folded_;
    search = searchIsName ? name : std::string_view(folded_);
    stripped_ = FoldName(name, true);
    accentFreeIsSearch = stripped_ == folded_;
    accentFree = accentFreeIsSearch ? search : std::string_view(stripped_);
}

std::size_t FindIgnoringAsciiCase(std::string_view text, std::string_view needle) {
    const std::size_t m = needle.size();
    const std::size_t n = text.size();
    if (m == 0)
        return 0;
    if (m > n)
        return std::string_view::npos;
    const char* s = text.data();
    const unsigned char first = static_cast<unsigned char>(needle[0]);
    const unsigned char last = static_cast<unsigned char>(needle[m - 1]);
    const std::size_t starts = n - m + 1; // positions where the needle may start
    std::size_t i = 0;
#ifdef __SSE2__
    // Compares the needle's first and last bytes with 16 positions at once and looks closer only
    // where both agree. A lower-case letter c matches exactly the bytes x with (x | 0x20) == c,
    // that is c and its capital, so the candidates are exact for those two bytes.
    auto caseBit = [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0);
    };
    const __m128i firstBytes = _mm_set1_epi8(static_cast<char>(first));
    const __m128i lastBytes = _mm_set1_epi8(static_cast<char>(last));
    const __m128i firstCase = _mm_set1_epi8(caseBit(first));
    const __m128i lastCase = _mm_set1_epi8(caseBit(last));
    for (; i + 16 <= starts; i += 16) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
        const __m128i both =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(atFirst, firstCase), firstBytes),
                          _mm_cmpeq_epi8(_mm_or_si128(atLast, lastCase), lastBytes));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both));
        while (mask) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (m <= 2 || EqualIgnoringAsciiCase(s + at + 1, needle.data() + 1, m - 2))
                return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < starts; ++i)
        if (Lower(s[i]) == first && Lower(s[i + m - 1]) == last &&
            EqualIgnoringAsciiCase(s + i + 1, needle.data() + 1, m > 2 ? m - 2 : 0))
            return i;
    return std::string_view::npos;
}

bool GlobMatchesIgnoringAsciiCase(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t starAt = std::string_view::npos; // the pattern position after the last '*'
    std::size_t starText = 0;                    // where the text it stands for ends now
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = ++p;
            starText = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += SequenceLength(text, t);
        } else if (p < pattern.size() && Lower(text[t]) == static_cast<unsigned char>(pattern[p])) {
            ++p;
            ++t;
        } else if (starAt != std::string_view::npos) {
            // The last '*' takes one character more; everything after it is tried again.
            starText += SequenceLength(text, starText);
            t = starText;
            p = starAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace shelvarium
