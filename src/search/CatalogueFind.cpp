/*
 * Runs one find query over a catalogue's discs in parallel. Worker threads take disc indices from
 * a shared atomic counter and walk each disc's names through a DiscHits sink, which filters,
 * matches and records each hit with its folder ID and path. Each disc's hits go into its own slot
 * under a mutex. The calling thread waits on a condition variable for the slots in order and
 * passes their hits to onHit, so hits arrive in catalogue order. A worker or handler exception
 * stops new discs from being handed out; all workers are joined, and a handler exception is
 * rethrown in preference to a worker's.
 */
#include "search/CatalogueFind.h"

#include "search/NameFolding.h"
#include "search/NameWalk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace shelvarium {

namespace {

using namespace namewalk;

// The hits of one disc, found by the walk's sink.
class DiscHits {
public:
    DiscHits(const FindQuery& query, std::size_t discIndex, std::vector<FoundName>& hits)
        : query_(query), discIndex_(discIndex), hits_(hits) {}

    void Disc(std::string_view title, std::string_view rootID) {
        title_ = title;
        rootID_ = rootID;
    }
    // The new folder's index is its position in folders_. Its own name is recorded as lying in
    // parent; the names read after it lie in the new folder. For example, a first folder "a" below
    // the root gets index 0, and its hit carries rootID_ and an empty path.
    std::uint32_t Folder(std::string_view name, std::string_view id, std::string_view modified,
                         std::uint32_t parent) {
        const auto folder = static_cast<std::uint32_t>(folders_.size());
        folders_.push_back({name, id, parent});
        current_ = parent;
        Name(name, true, {}, modified);
        current_ = folder; // the file names that follow are this directory's
        return folder;
    }
    void File(std::string_view text, std::string_view size, std::string_view modified) {
        Name(text, false, size, modified);
    }

private:
    struct FolderName {
        std::string_view name, id;
        std::uint32_t parent;
    };

    void Name(std::string_view name, bool isFolder, std::string_view size,
              std::string_view modified) {
        // Size and time are passed as callables, so whether they are parsed at all is up to
        // PassesFilters.
        if (!query_.PassesFilters(
                isFolder, [&] { return NameIndex::ParseSize(size); },
                [&] { return NameIndex::ParseTime(modified); }))
            return;
        texts_.Of(name);
        if (!query_.MatchesText(query_.Options().ignoreAccents ? texts_.accentFree : texts_.search))
            return;
        FoundName& hit = hits_.emplace_back();
        hit.discIndex = discIndex_;
        hit.discTitle = title_;
        hit.name = name;
        hit.isFolder = isFolder;
        hit.size = NameIndex::ParseSize(size);
        hit.modified = NameIndex::ParseTime(modified);
        // kNoFolder means the name lies directly in the disc's root directory.
        hit.folderID = current_ == kNoFolder ? rootID_ : folders_[current_].id;
        // For example, with folder a (0, below the root) and b (1, parent 0), the path for
        // current_ == 1 is "/a/b". Root hits keep the initial empty path_ without a rebuild.
        if (pathOf_ != current_) { // the hits of one folder share its path
            path_.clear();
            std::vector<std::string_view> names;
            for (std::uint32_t f = current_; f != kNoFolder; f = folders_[f].parent)
                names.push_back(folders_[f].name);
            for (auto n = names.rbegin(); n != names.rend(); ++n) {
                path_ += '/';
                path_ += *n;
            }
            pathOf_ = current_;
        }
        hit.folderPath = path_;
    }

    const FindQuery& query_;
    std::size_t discIndex_;
    std::vector<FoundName>& hits_;
    std::string_view title_, rootID_;
    std::vector<FolderName> folders_;
    std::uint32_t current_ = kNoFolder; // the directory holding the names being read
    std::string path_;                  // the path of folder pathOf_
    std::uint32_t pathOf_ = kNoFolder;
    NameSearchTexts texts_;
};

} // namespace

std::size_t FindInCatalogue(const CatalogueView& catalogue, const FindQuery& query,
                            const std::function<void(const FoundName&)>& onHit, unsigned threads) {
    if (query.Empty())
        return 0;
    const std::vector<pugi::xml_node> discs = DiscNodes(catalogue);
    std::size_t first = 0, end = discs.size();
    // A disc index past the end makes first equal end, so nothing is searched.
    if (const auto& only = query.Options().disc) {
        first = std::min(*only, discs.size());
        end = std::min(*only + 1, discs.size());
    }

    // Workers take the next disc as they finish; this thread hands out each disc's hits as soon
    // as that disc and all before it are done, so that the order is the catalogue's.
    struct Slot {
        std::vector<FoundName> hits;
        bool done = false;
    };
    std::vector<Slot> slots(end - first);
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<std::size_t> next{first};
    std::exception_ptr failure;
    auto work = [&] {
        // The atomic post-increment gives each disc to exactly one worker; values at or past end
        // are ignored.
        for (std::size_t d; (d = next++) < end;) {
            std::vector<FoundName> hits;
            std::exception_ptr error;
            try {
                DiscHits sink(query, d, hits);
                WalkDiscNames(discs[d], sink);
            } catch (...) {
                error = std::current_exception();
                // The other workers see end and stop after the disc they are reading.
                next = end; // no more discs are read
            }
            const std::lock_guard<std::mutex> guard(lock);
            if (error && !failure)
                failure = error;
            // The slot is marked done even after an error, so a waiting caller always wakes.
            slots[d - first].hits = std::move(hits);
            slots[d - first].done = true;
            ready.notify_all();
        }
    };
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    // With no discs, no thread starts and the slot loop below does nothing, so the result is 0.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, end - first));
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(work);

    std::size_t count = 0;
    std::exception_ptr handlerFailure;
    for (Slot& slot : slots) {
        std::vector<FoundName> hits;
        {
            std::unique_lock<std::mutex> guard(lock);
            // Once any worker has failed, no further hits are delivered, even those of discs that
            // already finished.
            ready.wait(guard, [&] { return slot.done || failure; });
            if (failure)
                break;
            hits = std::move(slot.hits);
        }
        try {
            for (const FoundName& hit : hits) {
                onHit(hit);
                ++count;
            }
        } catch (...) {
            handlerFailure = std::current_exception();
            next = end; // the workers stop after the disc they are reading
            break;
        }
    }
    // The workers refer to this frame's locals, and a joinable std::thread must not be destroyed,
    // so every worker is joined before any rethrow.
    for (std::thread& t : workers)
        t.join();
    if (handlerFailure)
        std::rethrow_exception(handlerFailure);
    if (failure)
        std::rethrow_exception(failure);
    return count;
}

} // namespace shelvarium
