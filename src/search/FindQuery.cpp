#include "search/FindQuery.h"

#include "search/NameFolding.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace shelvarium {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The fewest bytes a name matching pattern can have: one for each character but '*'.
std::size_t ShortestMatch(std::string_view pattern) {
    return static_cast<std::size_t>(
        std::count_if(pattern.begin(), pattern.end(), [](char c) { return c != '*'; }));
}

// One block of texts searched for the anchor: items [item, end) with their texts at
// block[offsets[i], offsets[i + 1]); entries maps an item to its entry (none: the same number).
class BlockScan {
public:
    static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
    static constexpr std::size_t kCancelled = static_cast<std::size_t>(-2);

    BlockScan(std::string_view block, const std::uint32_t* offsets, const NameIndex::Entry* entries,
              std::size_t item, std::size_t end, std::string_view needle, const FindCancel& cancel)
        : block_(block), offsets_(offsets), entries_(entries), item_(item), end_(end),
          needle_(needle), cancel_(cancel), pos_(item < end ? offsets[item] : 0) {}

    // The entry of the next item whose text holds the needle, kEnd, or kCancelled.
    std::size_t Next() {
        while (item_ < end_) {
            if (cancel_.Cancelled())
                return kCancelled;
            const std::size_t chunkEnd = std::min(item_ + kFindCancelInterval, end_);
            const std::size_t limit = offsets_[chunkEnd];
            for (;;) {
                const std::size_t found =
                    FindIgnoringAsciiCase(block_.substr(pos_, limit - pos_), needle_);
                if (found == std::string_view::npos) {
                    item_ = chunkEnd;
                    pos_ = limit;
                    break;
                }
                const std::size_t at = pos_ + found;
                // The item holding position at: the last one starting at or before it (most often
                // the current one when names match densely).
                const std::uint32_t* next = offsets_ + item_ + 1;
                if (*next <= at)
                    next = std::upper_bound(next + 1, offsets_ + chunkEnd + 1, at);
                const std::size_t item = static_cast<std::size_t>(next - offsets_) - 1;
                if (at + needle_.size() <= *next) {
                    item_ = item + 1;
                    pos_ = offsets_[item_];
                    return entries_ ? entries_[item] : item;
                }
                // The occurrence runs into the next text: look again one byte on.
                item_ = item;
                pos_ = at + 1;
            }
        }
        return kEnd;
    }

private:
    std::string_view block_;
    const std::uint32_t* offsets_;
    const NameIndex::Entry* entries_;
    std::size_t item_, end_;
    std::string_view needle_;
    const FindCancel& cancel_;
    std::size_t pos_;
};

} // namespace

FindQuery::FindQuery(std::string_view text, const FindOptions& options) : options_(options) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        Word word;
        std::string_view raw;
        if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            raw = text.substr(i + 1, end - i - 1);
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            std::size_t end = i;
            while (end < text.size() && !IsBlank(text[end]))
                ++end;
            raw = text.substr(i, end - i);
            i = end;
            word.wildcard = raw.find_first_of("*?") != std::string_view::npos;
        }
        if (raw.empty())
            continue;
        word.folded = FoldName(raw, options_.ignoreAccents);
        if (word.wildcard) {
            // Runs of '*' are one '*': fewer steps for the matcher, the same names.
            std::string collapsed;
            for (char c : word.folded)
                if (c != '*' || collapsed.empty() || collapsed.back() != '*')
                    collapsed += c;
            word.folded = std::move(collapsed);
        }
        const bool seen = std::any_of(words_.begin(), words_.end(), [&](const Word& w) {
            return w.folded == word.folded && w.wildcard == word.wildcard;
        });
        if (!seen)
            words_.push_back(std::move(word));
    }
    for (const Word& w : words_) {
        if (!w.wildcard) {
            if (w.folded.size() > anchor_.size())
                anchor_ = w.folded;
            continue;
        }
        std::size_t start = 0;
        while (start < w.folded.size()) {
            std::size_t end = w.folded.find_first_of("*?", start);
            if (end == std::string::npos)
                end = w.folded.size();
            if (end - start > anchor_.size())
                anchor_ = w.folded.substr(start, end - start);
            start = end + 1;
        }
    }
    anchorSuffices_ = words_.size() == 1 && !words_[0].wildcard &&
                      options_.kinds == FindKinds::FilesAndFolders && !options_.minSize &&
                      !options_.maxSize && !options_.modifiedFrom && !options_.modifiedBefore;
}

bool FindQuery::Matches(const NameIndex& index, NameIndex::Entry e) const {
    const NameIndex::Disc& disc = index.DiscAt(index.DiscOf(e));
    return MatchesIn(disc, e - disc.first);
}

bool FindQuery::MatchesIn(const NameIndex::Disc& disc, NameIndex::Entry local) const {
    if (!PassesFilters(
            disc.IsFolder(local), [&] { return disc.Size(local); },
            [&] { return disc.Modified(local); }))
        return false;
    return MatchesText(options_.ignoreAccents ? disc.AccentFreeText(local)
                                              : disc.SearchText(local));
}

bool FindQuery::MatchesText(std::string_view text) const {
    for (const Word& w : words_) {
        if (w.wildcard) {
            if (ShortestMatch(w.folded) > text.size() ||
                !GlobMatchesIgnoringAsciiCase(w.folded, text))
                return false;
        } else if (FindIgnoringAsciiCase(text, w.folded) == std::string_view::npos) {
            return false;
        }
    }
    return !words_.empty();
}

FindStatus FindQuery::Run(const NameIndex& index,
                          const std::function<bool(NameIndex::Entry)>& onHit,
                          const FindCancel& cancel, NameIndex::Entry from, unsigned threads) const {
    if (words_.empty())
        return FindStatus::Done;
    std::size_t firstDisc = 0, endDisc = index.DiscCount();
    if (options_.disc) {
        if (*options_.disc >= index.DiscCount())
            return FindStatus::Done;
        firstDisc = *options_.disc;
        endDisc = firstDisc + 1;
    }
    if (cancel.Cancelled())
        return FindStatus::Cancelled;
    if (from >= index.EntryCount())
        return FindStatus::Done;
    firstDisc = std::max(firstDisc, index.DiscOf(from));
    auto beginOf = [&](const NameIndex::Disc& disc) -> std::size_t {
        return from > disc.first ? from - disc.first : 0;
    };
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, endDisc - firstDisc));
    if (threads <= 1) {
        for (std::size_t d = firstDisc; d < endDisc; ++d) {
            const NameIndex::Disc& disc = index.DiscAt(d);
            const FindStatus status = RunDisc(disc, beginOf(disc), onHit, cancel);
            if (status != FindStatus::Done)
                return status;
        }
        return FindStatus::Done;
    }

    // This thread and helpers take the discs in order, each the next one as it finishes. This
    // thread scans the disc it takes itself, handing out its hits at once (so the first hits of
    // a common word come as fast as on one thread), after handing out the hits the helpers found
    // in the discs before it. The helpers stop when this thread stops (enough hits, an
    // exception) or a newer search cancels.
    struct Slot {
        std::vector<NameIndex::Entry> hits;
        FindStatus status = FindStatus::Done;
        bool done = false;
    };
    std::vector<Slot> slots(endDisc - firstDisc);
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<std::size_t> next{firstDisc};
    std::atomic<bool> stop{false};
    const FindCancel scanCancel(cancel, stop);
    auto help = [&] {
        for (std::size_t d; !stop && (d = next++) < endDisc;) {
            const NameIndex::Disc& disc = index.DiscAt(d);
            std::vector<NameIndex::Entry> hits;
            const FindStatus status = RunDisc(
                disc, beginOf(disc),
                [&](NameIndex::Entry e) {
                    hits.push_back(e);
                    return true;
                },
                scanCancel);
            const std::lock_guard<std::mutex> guard(lock);
            slots[d - firstDisc].hits = std::move(hits);
            slots[d - firstDisc].status = status;
            slots[d - firstDisc].done = true;
            ready.notify_all();
        }
    };
    // The first disc is this thread's, taken before any helper starts: the first hits of a
    // common word must not wait for a helper's whole disc.
    std::size_t mine = next++;
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(help);
    auto finish = [&] {
        stop = true;
        for (std::thread& t : helpers)
            t.join();
    };
    // Hands out the hits a helper found in disc d.
    auto deliver = [&](std::size_t d) {
        Slot& slot = slots[d - firstDisc];
        std::vector<NameIndex::Entry> hits;
        FindStatus status;
        {
            std::unique_lock<std::mutex> guard(lock);
            ready.wait(guard, [&] { return slot.done; });
            hits = std::move(slot.hits);
            status = slot.status;
        }
        for (NameIndex::Entry e : hits) {
            if (cancel.Cancelled())
                return FindStatus::Cancelled;
            if (!onHit(e))
                return FindStatus::Stopped;
        }
        return status == FindStatus::Cancelled || cancel.Cancelled() ? FindStatus::Cancelled
                                                                     : FindStatus::Done;
    };
    FindStatus result = FindStatus::Done;
    try {
        std::size_t handedOut = firstDisc; // the discs before it are handed out
        for (;;) {
            const std::size_t helped = std::min(mine, endDisc);
            for (; result == FindStatus::Done && handedOut < helped; ++handedOut)
                result = deliver(handedOut);
            if (result != FindStatus::Done || mine >= endDisc)
                break;
            const NameIndex::Disc& disc = index.DiscAt(mine);
            result = RunDisc(disc, beginOf(disc), onHit, cancel);
            handedOut = mine + 1;
            if (result != FindStatus::Done)
                break;
            mine = next++;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return result;
}

FindStatus FindQuery::RunDisc(const NameIndex::Disc& disc, std::size_t begin,
                              const std::function<bool(NameIndex::Entry)>& onHit,
                              const FindCancel& cancel) const {
    const std::size_t end = disc.Count();
    if (begin >= end)
        return cancel.Cancelled() ? FindStatus::Cancelled : FindStatus::Done;
    auto hit = [&](std::size_t local) {
        const auto l = static_cast<NameIndex::Entry>(local);
        return (anchorSuffices_ || MatchesIn(disc, l)) && !onHit(disc.first + l);
    };

    if (anchor_.empty()) { // patterns of '*' and '?' only: every name is a candidate
        for (std::size_t e = begin; e < end; ++e) {
            if ((e - begin) % kFindCancelInterval == 0 && cancel.Cancelled())
                return FindStatus::Cancelled;
            if (hit(e))
                return FindStatus::Stopped;
        }
        return FindStatus::Done;
    }

    BlockScan names(disc.search.text, disc.search.offsets.data(), nullptr, begin, end, anchor_,
                    cancel);
    if (!options_.ignoreAccents) {
        for (std::size_t e; (e = names.Next()) < BlockScan::kCancelled;)
            if (hit(e))
                return FindStatus::Stopped;
        return cancel.Cancelled() ? FindStatus::Cancelled : FindStatus::Done;
    }

    // Accent-blind: names with accents are compared in their accent-free texts, kept apart; the
    // two scans are merged so that hits still come in the catalogue's order.
    const std::vector<NameIndex::Entry>& accented = disc.accentFree.entries;
    const auto firstAccented = static_cast<std::size_t>(
        std::lower_bound(accented.begin(), accented.end(), begin) - accented.begin());
    BlockScan accentFree(disc.accentFree.texts.text, disc.accentFree.texts.offsets.data(),
                         accented.data(), firstAccented, accented.size(), anchor_, cancel);
    auto nextName = [&] {
        std::size_t e;
        while ((e = names.Next()) < BlockScan::kCancelled &&
               disc.HasAccentFreeText(static_cast<NameIndex::Entry>(e)))
            ;
        return e;
    };
    std::size_t a = nextName(), b = accentFree.Next();
    while (a < BlockScan::kCancelled || b < BlockScan::kCancelled) {
        const std::size_t e = std::min(a, b); // kEnd and kCancelled are above every name
        if (hit(e))
            return FindStatus::Stopped;
        if (e == a)
            a = nextName();
        else
            b = accentFree.Next();
    }
    return cancel.Cancelled() ? FindStatus::Cancelled : FindStatus::Done;
}

} // namespace shelvarium
