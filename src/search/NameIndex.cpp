#include "search/NameIndex.h"

#include "search/NameFolding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace shelvarium {

namespace {

// The schema's names as the search walk reads them.
constexpr const char* kDiscs = "Discs";
constexpr const char* kDisc = "Disc";
constexpr const char* kRoot = "Root";
constexpr const char* kDirectories = "Directories";
constexpr const char* kDirectory = "Directory";
constexpr const char* kFilenames = "Filenames";
constexpr const char* kFilename = "Filename";
constexpr const char* kTitle = "Title";
constexpr const char* kName = "Name";
constexpr const char* kID = "ID";
constexpr const char* kText = "Text";
constexpr const char* kSize = "Size";
constexpr const char* kModified = "Modified";

constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kNoSize - 1 - digit) / 10) // kNoSize itself stays "none"
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Gives back room that grew beyond an eighth of what is held (a copy: only where it pays).
template <typename Container> void Trim(Container& c) {
    if (c.capacity() - c.size() > c.size() / 8)
        c.shrink_to_fit();
}

void SetBit(std::vector<std::uint64_t>& bits, std::size_t i) {
    if (bits.size() <= i >> 6)
        bits.resize((i >> 6) + 1, 0);
    bits[i >> 6] |= std::uint64_t(1) << (i & 63);
}

} // namespace

// ---- the parts ----

void NameIndex::TextList::Add(std::string_view item) {
    if (text.size() + item.size() > std::numeric_limits<std::uint32_t>::max())
        throw CatalogueError("The catalogue holds too many names for the name index.");
    text.append(item);
    offsets.push_back(static_cast<std::uint32_t>(text.size()));
}

std::size_t NameIndex::TextList::MemoryBytes() const {
    return text.capacity() + offsets.capacity() * sizeof(std::uint32_t);
}

std::string_view NameIndex::SideTexts::Of(Entry e) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), e);
    return texts[static_cast<std::size_t>(it - entries.begin())];
}

std::size_t NameIndex::SideTexts::MemoryBytes() const {
    return entries.capacity() * sizeof(Entry) + texts.MemoryBytes();
}

// ---- building ----

class NameIndexBuilder {
public:
    explicit NameIndexBuilder(NameIndex& index) : index_(index) { index_.offsets_.assign(1, 0); }

    // Sets room for what a first walk counted, so that the blocks grow without copies and are
    // touched once (most of a build was the kernel clearing pages for regrown blocks).
    void Reserve(std::size_t entries, std::size_t nameBytes, std::size_t folders) {
        index_.text_.reserve(nameBytes);
        index_.offsets_.reserve(entries + 1);
        index_.folders_.reserve(folders);
        expected_ = entries;
    }

    void Disc(pugi::xml_node disc) {
        pugi::xml_node root = disc.child(kRoot);
        NameIndex::Disc d;
        d.title = disc.attribute(kTitle).value();
        d.rootID = root.attribute(kID).value();
        d.firstEntry = static_cast<NameIndex::Entry>(index_.EntryCount());
        d.firstFolder = static_cast<std::uint32_t>(index_.folders_.size());
        index_.discs_.push_back(std::move(d));
        WalkNames(
            root,
            [&](pugi::xml_node dir, std::uint32_t parent) {
                const auto folder = static_cast<std::uint32_t>(index_.folders_.size());
                index_.folders_.push_back(
                    {Add(dir.attribute(kName).value(), true, {}, dir.attribute(kModified).value()),
                     parent});
                index_.folderIDs_.Add(dir.attribute(kID).value());
                return folder;
            },
            [&](pugi::xml_node file) { File(file); });
    }

    // Walks the names below root (none for a null node) in the search walk's order: the root's
    // file names, then each directory in pre-order, its own name (onFolder(dir, parent), which
    // returns the number its children get as parent) before its file names (onFile(file)).
    // An explicit stack, so that a deeply nested catalogue cannot overflow the call stack.
    template <typename OnFolder, typename OnFile>
    static void WalkNames(pugi::xml_node root, const OnFolder& onFolder, const OnFile& onFile) {
        if (!root)
            return;
        auto files = [&](pugi::xml_node dir) {
            for (pugi::xml_node file = FirstItem(dir.child(kFilenames), kFilename); file;
                 file = NextItem(file, kFilename))
                onFile(file);
        };
        files(root);
        struct Level {
            pugi::xml_node next;
            std::uint32_t parent;
        };
        std::vector<Level> pending;
        if (pugi::xml_node first = FirstItem(root.child(kDirectories), kDirectory))
            pending.push_back({first, NameIndex::kNoFolder});
        while (!pending.empty()) {
            Level& top = pending.back();
            if (!top.next) {
                pending.pop_back();
                continue;
            }
            const pugi::xml_node dir = top.next;
            top.next = NextItem(dir, kDirectory);
            const std::uint32_t folder = onFolder(dir, top.parent);
            files(dir);
            if (pugi::xml_node first = FirstItem(dir.child(kDirectories), kDirectory))
                pending.push_back({first, folder}); // top is not used after this
        }
    }

    void Finish() {
        const std::size_t n = index_.EntryCount();
        const std::size_t words = (n + 63) / 64;
        for (auto* bits : {&index_.folderBits_, &index_.originalBits_, &index_.accentBits_})
            bits->resize(words, 0);
        if (!index_.sizes_.empty())
            index_.sizes_.resize(n, kNoSize);
        if (!index_.modified_.empty())
            index_.modified_.resize(n, kNoTime);
        Trim(index_.text_);
        Trim(index_.offsets_);
        for (auto* list : {&index_.originals_, &index_.accent_}) {
            Trim(list->entries);
            Trim(list->texts.text);
            Trim(list->texts.offsets);
        }
        Trim(index_.folders_);
        Trim(index_.folderIDs_.text);
        Trim(index_.folderIDs_.offsets);
        index_.discs_.shrink_to_fit();
    }

private:
    void File(pugi::xml_node file) {
        std::string_view text, size, modified;
        // One pass over the attributes instead of a search for each.
        for (pugi::xml_attribute a = file.first_attribute(); a; a = a.next_attribute()) {
            const char* name = a.name();
            if (std::strcmp(name, kText) == 0)
                text = a.value();
            else if (std::strcmp(name, kSize) == 0)
                size = a.value();
            else if (std::strcmp(name, kModified) == 0)
                modified = a.value();
        }
        Add(text, false, size, modified);
    }

    NameIndex::Entry Add(std::string_view name, bool folder, std::string_view size,
                         std::string_view modified) {
        const std::size_t entry = index_.EntryCount();
        if (entry >= std::numeric_limits<NameIndex::Entry>::max())
            throw CatalogueError("The catalogue holds too many names for the name index.");
        if (IsAscii(name)) {
            Append(name); // the common case: no folding needed to search it
        } else {
            const std::string folded = FoldName(name, false);
            if (folded.size() == name.size() && AsciiLower(name) == folded) {
                Append(name);
            } else {
                Append(folded);
                index_.originals_.entries.push_back(static_cast<NameIndex::Entry>(entry));
                index_.originals_.texts.Add(name);
                SetBit(index_.originalBits_, entry);
            }
            const std::string accentFree = FoldName(name, true);
            if (accentFree != folded) {
                index_.accent_.entries.push_back(static_cast<NameIndex::Entry>(entry));
                index_.accent_.texts.Add(accentFree);
                SetBit(index_.accentBits_, entry);
            }
        }
        if (folder)
            SetBit(index_.folderBits_, entry);
        if (!size.empty())
            if (const auto bytes = ParseSize(size)) {
                if (index_.sizes_.size() <= entry) {
                    index_.sizes_.reserve(std::max(expected_, entry + 1));
                    index_.sizes_.resize(entry + 1, kNoSize);
                }
                index_.sizes_[entry] = *bytes;
            }
        if (!modified.empty())
            if (const auto seconds = NameIndex::ParseTime(modified)) {
                if (index_.modified_.size() <= entry) {
                    index_.modified_.reserve(std::max(expected_, entry + 1));
                    index_.modified_.resize(entry + 1, kNoTime);
                }
                index_.modified_[entry] = *seconds;
            }
        return static_cast<NameIndex::Entry>(entry);
    }

    void Append(std::string_view text) {
        if (index_.text_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
            throw CatalogueError("The catalogue holds too many names for the name index.");
        index_.text_.append(text);
        index_.offsets_.push_back(static_cast<std::uint32_t>(index_.text_.size()));
    }

    NameIndex& index_;
    std::size_t expected_ = 0;
};

NameIndex NameIndex::Build(const CatalogueView& catalogue) {
    NameIndex index;
    NameIndexBuilder builder(index);
    std::size_t entries = 0, nameBytes = 0, folders = 0;
    for (pugi::xml_node disc = FirstItem(catalogue.DomNode().child(kDiscs), kDisc); disc;
         disc = NextItem(disc, kDisc))
        NameIndexBuilder::WalkNames(
            disc.child(kRoot),
            [&](pugi::xml_node dir, std::uint32_t) {
                ++entries;
                ++folders;
                nameBytes += std::strlen(dir.attribute(kName).value());
                return std::uint32_t(0);
            },
            [&](pugi::xml_node file) {
                ++entries;
                nameBytes += std::strlen(file.attribute(kText).value());
            });
    builder.Reserve(entries, nameBytes, folders);
    for (pugi::xml_node disc = FirstItem(catalogue.DomNode().child(kDiscs), kDisc); disc;
         disc = NextItem(disc, kDisc))
        builder.Disc(disc);
    builder.Finish();
    return index;
}

// ---- reading ----

std::string_view NameIndex::Name(Entry e) const {
    return Bit(originalBits_, e) ? originals_.Of(e) : SearchText(e);
}

std::string_view NameIndex::AccentFreeText(Entry e) const {
    return Bit(accentBits_, e) ? accent_.Of(e) : SearchText(e);
}

std::optional<std::uint64_t> NameIndex::Size(Entry e) const {
    if (e >= sizes_.size() || sizes_[e] == kNoSize)
        return std::nullopt;
    return sizes_[e];
}

std::optional<std::int64_t> NameIndex::Modified(Entry e) const {
    if (e >= modified_.size() || modified_[e] == kNoTime)
        return std::nullopt;
    return modified_[e];
}

std::size_t NameIndex::DiscOf(Entry e) const {
    // Discs without names share their first entry with the next disc: the last of those holds e.
    const auto it = std::upper_bound(discs_.begin(), discs_.end(), e,
                                     [](Entry x, const Disc& d) { return x < d.firstEntry; });
    return static_cast<std::size_t>(it - discs_.begin()) - 1;
}

std::uint32_t NameIndex::ParentFolder(Entry e, std::size_t disc) const {
    const auto begin = folders_.begin() + discs_[disc].firstFolder;
    const auto end =
        disc + 1 < discs_.size() ? folders_.begin() + discs_[disc + 1].firstFolder : folders_.end();
    // The walk puts a directory's file names right after its own name, so a file's folder is the
    // last folder before it in its disc; a folder's parent is recorded.
    auto it = std::upper_bound(begin, end, e, [](Entry x, const Folder& f) { return x < f.entry; });
    if (it == begin)
        return kNoFolder;
    --it;
    if (it->entry == e)
        return it->parent;
    return static_cast<std::uint32_t>(it - folders_.begin());
}

FoundName NameIndex::Resolve(Entry e) const {
    FoundName found;
    found.discIndex = DiscOf(e);
    const Disc& disc = discs_[found.discIndex];
    found.discTitle = disc.title;
    found.name = Name(e);
    found.isFolder = IsFolder(e);
    found.size = Size(e);
    found.modified = Modified(e);
    const std::uint32_t parent = ParentFolder(e, found.discIndex);
    found.folderID = parent == kNoFolder ? disc.rootID : std::string(folderIDs_[parent]);
    std::vector<std::string_view> names;
    for (std::uint32_t f = parent; f != kNoFolder; f = folders_[f].parent)
        names.push_back(Name(folders_[f].entry));
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        found.folderPath += '/';
        found.folderPath += *it;
    }
    return found;
}

std::string FoundName::Path() const {
    std::string path = folderPath;
    path += '/';
    path += name;
    if (isFolder)
        path += '/';
    return path;
}

std::size_t NameIndex::MemoryBytes() const {
    std::size_t bytes =
        sizeof(*this) + text_.capacity() + offsets_.capacity() * sizeof(std::uint32_t);
    for (const auto* bits : {&folderBits_, &originalBits_, &accentBits_})
        bytes += bits->capacity() * sizeof(std::uint64_t);
    bytes += originals_.MemoryBytes() + accent_.MemoryBytes();
    bytes +=
        sizes_.capacity() * sizeof(std::uint64_t) + modified_.capacity() * sizeof(std::int64_t);
    bytes += folders_.capacity() * sizeof(Folder) + folderIDs_.MemoryBytes();
    for (const Disc& d : discs_)
        bytes += sizeof(Disc) + d.title.capacity() + d.rootID.capacity();
    return bytes;
}

// ---- times ----

std::optional<std::int64_t> NameIndex::ParseTime(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || t[19] != 'Z')
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t n) -> int {
        int v = 0;
        for (std::size_t k = at; k < at + n; ++k) {
            if (t[k] < '0' || t[k] > '9')
                return -1;
            v = v * 10 + (t[k] - '0');
        }
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap))
        return std::nullopt;
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

std::string NameIndex::FormatTime(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buf;
}

} // namespace shelvarium
