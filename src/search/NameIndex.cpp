/*
 * Builds and answers queries on the name index, an in-memory copy of every directory and file name
 * of a catalogue, laid out per disc. NameIndexBuilder receives one disc's names from WalkDiscNames
 * and appends each name to the disc's blocks in walk order; Finish then pads the bit sets and
 * trims spare room. Build shares the discs among threads, and FromDiscs numbers the finished parts
 * so that entries run on from disc to disc. The reading methods map a catalogue-wide entry to its
 * disc with DiscOf and answer from that disc's local number. Resolve rebuilds a hit's folder path
 * from the folders' parent links.
 */
#include "search/NameIndex.h"

#include "search/NameFolding.h"
#include "search/NameWalk.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace shelvarium {

namespace {

using namespace namewalk;

// Sentinel for a name with no valid Size. The sizes vector is filled with it for names that have
// none, and Disc::Size turns it into nullopt.
constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();
// Sentinel for a name with no valid Modified time. Disc::Modified reads it as absent.
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// Gives back room that grew beyond an eighth of what is held (a copy: only where it pays).
template <typename Container> void Trim(Container& c) {
    // Example: with size 800 and capacity 1000, the 200 spare slots exceed 100, so the container
    // shrinks. With capacity 890 it is left alone.
    if (c.capacity() - c.size() > c.size() / 8)
        c.shrink_to_fit();
}

// Sets bit i and grows the vector only as far as word i / 64. For example, i = 130 sets bit 2 of
// word 2 and grows the vector to 3 words. Finish later pads every bit set to cover all names,
// because Bit reads without a bounds check.
void SetBit(std::vector<std::uint64_t>& bits, std::size_t i) {
    if (bits.size() <= i >> 6)
        bits.resize((i >> 6) + 1, 0);
    bits[i >> 6] |= std::uint64_t(1) << (i & 63);
}

} // namespace

// ---- the parts ----

void NameIndex::TextList::Add(std::string_view item) {
    // Offsets are 32-bit, so the text of one list cannot pass 2^32 - 1 bytes. The check runs
    // before appending, so a throw leaves the list unchanged.
    if (text.size() + item.size() > std::numeric_limits<std::uint32_t>::max())
        throw CatalogueError("The catalogue holds too many names for the name index.");
    // The end offset of item i is the start of item i + 1. That is why offsets begins with a
    // single 0 and Count is its size less one.
    text.append(item);
    offsets.push_back(static_cast<std::uint32_t>(text.size()));
}

// Counts capacities rather than sizes, so reserved but unused room is included.
std::size_t NameIndex::TextList::MemoryBytes() const {
    return text.capacity() + offsets.capacity() * sizeof(std::uint32_t);
}

// Precondition: local must be in entries, which the caller checks through the matching bit set.
// Because entries is sorted and lower_bound finds its exact position, the same position indexes
// texts.
std::string_view NameIndex::SideTexts::Of(Entry local) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), local);
    return texts[static_cast<std::size_t>(it - entries.begin())];
}

std::size_t NameIndex::SideTexts::MemoryBytes() const {
    return entries.capacity() * sizeof(Entry) + texts.MemoryBytes();
}

// An empty sizes vector means no name on the disc had the attribute. The bounds test covers that
// case as well as a real absence.
std::optional<std::uint64_t> NameIndex::Disc::Size(Entry local) const {
    if (local >= sizes.size() || sizes[local] == kNoSize)
        return std::nullopt;
    return sizes[local];
}

std::optional<std::int64_t> NameIndex::Disc::Modified(Entry local) const {
    if (local >= modified.size() || modified[local] == kNoTime)
        return std::nullopt;
    return modified[local];
}

std::size_t NameIndex::Disc::MemoryBytes() const {
    std::size_t bytes = sizeof(Disc) + title.capacity() + rootID.capacity() + search.MemoryBytes() +
                        originals.MemoryBytes() + accentFree.MemoryBytes();
    for (const auto* bits : {&folderBits, &originalBits, &accentFreeBits})
        bytes += bits->capacity() * sizeof(std::uint64_t);
    bytes += sizes.capacity() * sizeof(std::uint64_t) + modified.capacity() * sizeof(std::int64_t);
    return bytes + folders.capacity() * sizeof(Folder) + folderIDs.MemoryBytes();
}

// ---- building ----

// Reads the names of one disc into its part of the index.
class NameIndexBuilder {
public:
    // Keeps a reference to the disc, so the disc must outlive the builder. Read must come before
    // Finish.
    explicit NameIndexBuilder(NameIndex::Disc& disc) : disc_(disc) {}

    // Reads the disc. averageName: the mean length of the names read so far (0: none yet).
    void Read(pugi::xml_node discNode, double averageName) {
        // The counters a read recorded give the room to set aside, so that the blocks neither
        // grow by copies nor need trimming after (a counter that is wrong costs only time).
        const std::size_t folders = ReadCounter(AttributeText(discNode, names::kDirCount));
        // Every folder name is an entry too, so the entry count is directories plus files.
        const std::size_t names = folders + ReadCounter(AttributeText(discNode, names::kFileCount));
        // Skips reserving when the counters are missing (0) or implausibly large, so that a bad
        // counter cannot cause a huge allocation.
        if (names > 0 && names < (std::size_t(1) << 28)) {
            disc_.search.offsets.reserve(names + 1);
            // Example: 1000 names with a mean of 20 bytes reserves 21000 bytes. With no mean yet,
            // each name is assumed to take 24 bytes.
            disc_.search.text.reserve(static_cast<std::size_t>(
                static_cast<double>(names) * (averageName > 0 ? averageName * 1.05 : 24.0)));
            disc_.folders.reserve(folders);
            disc_.folderIDs.offsets.reserve(folders + 1);
        }
        WalkDiscNames(discNode, *this);
    }

    // The walk's sink.
    void Disc(std::string_view title, std::string_view rootID) {
        disc_.title = title;
        disc_.rootID = rootID;
    }
    // Returns the folder's index in folders. The walk hands that index back as the parent of the
    // folder's subdirectories.
    std::uint32_t Folder(std::string_view name, std::string_view id, std::string_view modified,
                         std::uint32_t parent) {
        const auto folder = static_cast<std::uint32_t>(disc_.folders.size());
        // Records the folder's own local entry number together with its parent, so that Resolve
        // can find it by binary search.
        disc_.folders.push_back({Add(name, true, {}, modified), parent});
        disc_.folderIDs.Add(id);
        return folder;
    }
    void File(std::string_view text, std::string_view size, std::string_view modified) {
        Add(text, false, size, modified);
    }

    void Finish() {
        // Pads every bit set to cover all n names, so that Bit can index any local number. The
        // size and time vectors are padded only when some name had the attribute, which keeps an
        // empty vector meaning "none".
        const std::size_t n = disc_.Count();
        const std::size_t words = (n + 63) / 64;
        for (auto* bits : {&disc_.folderBits, &disc_.originalBits, &disc_.accentFreeBits})
            bits->resize(words, 0);
        if (!disc_.sizes.empty())
            disc_.sizes.resize(n, kNoSize);
        if (!disc_.modified.empty())
            disc_.modified.resize(n, kNoTime);
        Trim(disc_.search.text);
        Trim(disc_.search.offsets);
        for (auto* list : {&disc_.originals, &disc_.accentFree}) {
            Trim(list->entries);
            Trim(list->texts.text);
            Trim(list->texts.offsets);
        }
        Trim(disc_.sizes);
        Trim(disc_.modified);
        Trim(disc_.folders);
        Trim(disc_.folderIDs.text);
        Trim(disc_.folderIDs.offsets);
    }

private:
    NameIndex::Entry Add(std::string_view name, bool folder, std::string_view size,
                         std::string_view modified) {
        // The next local number is the current count, because every name appends exactly one
        // search text.
        const std::size_t local = disc_.Count();
        if (local >= std::numeric_limits<NameIndex::Entry>::max())
            throw CatalogueError("The catalogue holds too many names for the name index.");
        const auto entry = static_cast<NameIndex::Entry>(local);
        // Computes this name's search, accent-free and stored forms into texts_. texts_ is reused
        // for every name.
        texts_.Of(name);
        disc_.search.Add(texts_.search);
        // Stores the name separately only when it differs from its search text. Disc::Name uses
        // originalBits to choose which of the two to read.
        if (!texts_.searchIsName) {
            disc_.originals.entries.push_back(entry);
            disc_.originals.texts.Add(name);
            SetBit(disc_.originalBits, local);
        }
        if (!texts_.accentFreeIsSearch) {
            disc_.accentFree.entries.push_back(entry);
            disc_.accentFree.texts.Add(texts_.accentFree);
            SetBit(disc_.accentFreeBits, local);
        }
        if (folder)
            SetBit(disc_.folderBits, local);
        // A text that does not parse is dropped, so it reads back as absent just like a missing
        // attribute.
        if (!size.empty())
            if (const auto bytes = NameIndex::ParseSize(size)) {
                // Grows the vector lazily up to this name and fills the gap with the sentinel.
                if (disc_.sizes.size() <= local)
                    disc_.sizes.resize(local + 1, kNoSize);
                disc_.sizes[local] = *bytes;
            }
        if (!modified.empty())
            if (const auto seconds = NameIndex::ParseTime(modified)) {
                if (disc_.modified.size() <= local)
                    disc_.modified.resize(local + 1, kNoTime);
                disc_.modified[local] = *seconds;
            }
        return entry;
    }

    NameIndex::Disc& disc_;
    NameSearchTexts texts_;
};

NameIndex NameIndex::Build(const CatalogueView& catalogue, unsigned threads) {
    const std::vector<pugi::xml_node> discNodes = DiscNodes(catalogue);
    NameIndex index;
    // Sizes the parts up front so that threads write only to their own element and never
    // reallocate the vector.
    index.discs_.resize(discNodes.size());

    // Each disc is read into its own part, so that the discs can be shared out among threads
    // that take the next one as they finish: reading the DOM was most of a build, and reads of
    // one document from several threads are safe (nothing is written).
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    // Each thread keeps its own running mean of name length, taken from the discs it has read
    // itself, to size the next disc's text block.
    auto work = [&] {
        try {
            std::size_t names = 0, bytes = 0;
            // Each thread takes the next disc index atomically, so every disc is read exactly
            // once.
            for (std::size_t d; (d = next++) < discNodes.size();) {
                NameIndexBuilder builder(index.discs_[d]);
                builder.Read(discNodes[d], names ? double(bytes) / double(names) : 0.0);
                builder.Finish();
                names += index.discs_[d].Count();
                bytes += index.discs_[d].search.text.size();
            }
        } catch (...) {
            // A later failure overwrites an earlier one, and only one is rethrown. Setting next to
            // the end stops every thread from taking further discs; discs already in progress
            // still finish.
            const std::lock_guard<std::mutex> lock(failureLock);
            failure = std::current_exception();
            next = discNodes.size();
        }
    };
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    // Never starts more threads than there are discs. With no discs this becomes 0, no helpers
    // start, and the calling thread's work finds nothing to do.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, discNodes.size()));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    // The calling thread works too, so only threads - 1 helpers are started.
    work();
    for (std::thread& t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);

    // FromDiscs assigns each disc's first entry and checks that the total fits in an Entry.
    return FromDiscs(std::move(index.discs_));
}

// Reads a single disc with the same builder steps that Build uses. The disc's first entry stays 0
// until FromDiscs numbers it.
NameIndex::Disc NameIndex::BuildDisc(const DiscView& disc, double averageName) {
    Disc part;
    NameIndexBuilder builder(part);
    builder.Read(disc.DomNode(), averageName);
    builder.Finish();
    return part;
}

NameIndex NameIndex::FromDiscs(std::vector<Disc> discs) {
    NameIndex index;
    index.discs_ = std::move(discs);
    std::size_t entries = 0;
    // Example: discs with 5, 0 and 4 names get first entries 0, 5 and 5, and the total is 9.
    for (Disc& disc : index.discs_) {
        disc.first = static_cast<Entry>(entries);
        entries += disc.Count();
        if (entries > std::numeric_limits<Entry>::max())
            throw CatalogueError("The catalogue holds too many names for the name index.");
    }
    index.entries_ = entries;
    return index;
}

// ---- reading ----

std::size_t NameIndex::DiscOf(Entry e) const {
    // Discs without names share their first entry with the next disc: the last of those holds e.
    const auto it = std::upper_bound(discs_.begin(), discs_.end(), e,
                                     [](Entry x, const Disc& d) { return x < d.first; });
    // Example: with first entries 0, 5, 5 and 9, entry 5 finds the disc starting at 9 (index 3),
    // and stepping back gives disc 2. Precondition: e is below EntryCount, so at least one disc
    // exists.
    return static_cast<std::size_t>(it - discs_.begin()) - 1;
}

bool NameIndex::IsFolder(Entry e) const {
    const Disc& disc = discs_[DiscOf(e)];
    return disc.IsFolder(e - disc.first);
}

std::string_view NameIndex::Name(Entry e) const {
    const Disc& disc = discs_[DiscOf(e)];
    return disc.Name(e - disc.first);
}

std::optional<std::uint64_t> NameIndex::Size(Entry e) const {
    const Disc& disc = discs_[DiscOf(e)];
    return disc.Size(e - disc.first);
}

std::optional<std::int64_t> NameIndex::Modified(Entry e) const {
    const Disc& disc = discs_[DiscOf(e)];
    return disc.Modified(e - disc.first);
}

FoundName NameIndex::Resolve(Entry e) const {
    FoundName found;
    found.discIndex = DiscOf(e);
    const Disc& disc = discs_[found.discIndex];
    // Every per-disc array is indexed by the local number, not by the catalogue-wide entry.
    const Entry local = e - disc.first;
    found.discTitle = disc.title;
    found.name = disc.Name(local);
    found.isFolder = disc.IsFolder(local);
    found.size = disc.Size(local);
    found.modified = disc.Modified(local);
    // The walk puts a directory's file names right after its own name, so a file's folder is the
    // last folder before it; a folder's parent is recorded.
    using Folder = Disc::Folder;
    // Finds the last folder whose own entry is at or before this name.
    auto it = std::upper_bound(disc.folders.begin(), disc.folders.end(), local,
                               [](Entry x, const Folder& f) { return x < f.local; });
    std::uint32_t parent = kNoFolder;
    if (it != disc.folders.begin()) {
        --it;
        // Example: root files at 0 and 1, folder A at 2 with a file at 3, and A's subfolder B at
        // 4. Entry 3 lands on A, which is not itself, so its folder is A (index 0). Entry 4 is B
        // itself, so its folder is B's parent A. Entry 1 has no folder before it, so it lies in
        // the root.
        parent =
            it->local == local ? it->parent : static_cast<std::uint32_t>(it - disc.folders.begin());
    }
    found.folderID = parent == kNoFolder ? disc.rootID : std::string(disc.folderIDs[parent]);
    std::vector<std::string_view> names;
    // Climbs the parent links up to the root, collecting names innermost first. The reverse loop
    // below then writes them as "/A/B".
    for (std::uint32_t f = parent; f != kNoFolder; f = disc.folders[f].parent)
        names.push_back(disc.Name(disc.folders[f].local));
    for (auto n = names.rbegin(); n != names.rend(); ++n) {
        found.folderPath += '/';
        found.folderPath += *n;
    }
    return found;
}

// Example: folderPath "/a" and name "x" give "/a/x", or "/a/x/" for a folder. A name in the root
// gives "/x".
std::string FoundName::Path() const {
    std::string path = folderPath;
    path += '/';
    path += name;
    if (isFolder)
        path += '/';
    return path;
}

std::size_t NameIndex::MemoryBytes() const {
    std::size_t bytes = sizeof(*this);
    for (const Disc& disc : discs_)
        bytes += disc.MemoryBytes();
    // Disc::MemoryBytes already counts sizeof(Disc) for each held disc. Only the vector's unused
    // slots are added here.
    return bytes + (discs_.capacity() - discs_.size()) * sizeof(Disc);
}

// ---- sizes and times ----

// The catalogue's own reading and writing of the attributes, so that the index, the views and
// the reader agree on every text.
std::optional<std::uint64_t> NameIndex::ParseSize(std::string_view text) {
    return shelvarium::ParseSize(text);
}

std::optional<std::int64_t> NameIndex::ParseTime(std::string_view text) {
    return ParseModified(text);
}

// A time that FormatModified cannot express becomes an empty string.
std::string NameIndex::FormatTime(std::int64_t seconds) {
    return FormatModified(seconds).value_or(std::string());
}

} // namespace shelvarium
