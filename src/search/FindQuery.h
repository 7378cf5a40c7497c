// The find window's query: what the user typed, parsed once, and the scan of a name index that
// hands out the matching names in the catalogue's order.
//
// Words separated by blanks must all occur in a name, in any order, compared by full Unicode
// case folding (STRASSE finds Straße); accents count unless ignoreAccents. A word with '*' or
// '?' is a pattern for the whole name ('*' any run of characters, '?' one character). A word in
// double quotes is taken as it stands, blanks and '*' included (an unmatched quote runs to the
// end). Text with no word finds nothing.
#pragma once

#include "search/NameIndex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelvarium {

enum class FindKinds { FilesAndFolders, Files, Folders };

struct FindOptions {
    bool ignoreAccents = false;
    FindKinds kinds = FindKinds::FilesAndFolders;
    // Only the names of this disc (position in the catalogue's Discs); all discs when unset.
    std::optional<std::size_t> disc;
    // Size and modification-time filters; a name without the attribute fails any of them.
    std::optional<std::uint64_t> minSize;       // size >= minSize
    std::optional<std::uint64_t> maxSize;       // size <= maxSize
    std::optional<std::int64_t> modifiedFrom;   // modified at or after (seconds since 1970)
    std::optional<std::int64_t> modifiedBefore; // modified strictly before
};

// Asks a running search to stop: the search belongs to one generation of a counter, and stops
// once the counter has moved on (a new keystroke increments it). The default never cancels.
class FindCancel {
public:
    FindCancel() = default;
    FindCancel(const std::atomic<std::uint64_t>& generation, std::uint64_t mine)
        : generation_(&generation), mine_(mine) {}
    // Cancelled when outer is, or once stop is set.
    FindCancel(const FindCancel& outer, const std::atomic<bool>& stop)
        : generation_(outer.generation_), mine_(outer.mine_), stop_(&stop) {}
    bool Cancelled() const {
        return (generation_ && generation_->load(std::memory_order_relaxed) != mine_) ||
               (stop_ && stop_->load(std::memory_order_relaxed));
    }

private:
    const std::atomic<std::uint64_t>* generation_ = nullptr;
    std::uint64_t mine_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
};

enum class FindStatus {
    Done,      // every entry was looked at
    Stopped,   // the handler asked to stop
    Cancelled, // a newer search took over
};

// How many names a scan looks at between two looks at its FindCancel (and at the start of each
// disc).
inline constexpr std::size_t kFindCancelInterval = 4096;

class FindQuery {
public:
    struct Word {
        std::string folded;    // folded as the names are (accents removed when ignored)
        bool wildcard = false; // a pattern for the whole name
    };

    explicit FindQuery(std::string_view text, const FindOptions& options = {});

    // True when the text holds no word: such a query finds nothing and costs nothing.
    bool Empty() const { return words_.empty(); }
    const std::vector<Word>& Words() const { return words_; }
    const FindOptions& Options() const { return options_; }

    // Whether entry e passes the words and every filter but the disc's.
    bool Matches(const NameIndex& index, NameIndex::Entry e) const;

    // Whether a name's text (NameSearchTexts: search, or accentFree when accents are ignored)
    // holds every word; false for a query without words.
    bool MatchesText(std::string_view text) const;

    // Whether a name passes the kind, size and time filters; size() and modified() give the
    // name's attributes (optional values) and are only called when a filter needs them.
    template <typename SizeOf, typename ModifiedOf>
    bool PassesFilters(bool isFolder, const SizeOf& size, const ModifiedOf& modified) const {
        if (options_.kinds != FindKinds::FilesAndFolders &&
            isFolder != (options_.kinds == FindKinds::Folders))
            return false;
        if (options_.minSize || options_.maxSize) {
            const std::optional<std::uint64_t> bytes = size();
            if (!bytes || (options_.minSize && *bytes < *options_.minSize) ||
                (options_.maxSize && *bytes > *options_.maxSize))
                return false;
        }
        if (options_.modifiedFrom || options_.modifiedBefore) {
            const std::optional<std::int64_t> time = modified();
            if (!time || (options_.modifiedFrom && *time < *options_.modifiedFrom) ||
                (options_.modifiedBefore && *time >= *options_.modifiedBefore))
                return false;
        }
        return true;
    }

    // Calls onHit for every matching entry at or after from, in entry order (the catalogue's
    // order), on the calling thread; onHit returns false to stop. The discs are scanned by up to
    // threads threads (0: one per processor), which look at cancel every kFindCancelInterval
    // names and at each disc's start; hits found after a stop or a cancel are not handed out.
    FindStatus Run(const NameIndex& index, const std::function<bool(NameIndex::Entry)>& onHit,
                   const FindCancel& cancel = {}, NameIndex::Entry from = 0,
                   unsigned threads = 0) const;

private:
    bool MatchesIn(const NameIndex::Disc& disc, NameIndex::Entry local) const;
    // Run over the names of one disc from its local number begin on.
    FindStatus RunDisc(const NameIndex::Disc& disc, std::size_t begin,
                       const std::function<bool(NameIndex::Entry)>& onHit,
                       const FindCancel& cancel) const;

    FindOptions options_;
    std::vector<Word> words_;
    // The longest text that every match contains (a literal word, or the longest run without
    // '*' and '?' of a pattern): the scan looks for it in the index's block and checks the
    // whole query only where it occurs. Empty when no word has any.
    std::string anchor_;
    // One literal word and no filter: where the anchor occurs is a hit.
    bool anchorSuffices_ = false;
};

} // namespace shelvarium
