// shelvarium-cli: the command-line companion of Shelvarium, for adding a stack of discs in one
// go and for using a catalogue in scripts. Exit status: 0 done, 1 nothing found (search, find,
// checksums), 2 error (one line on standard error; the datafile is then never changed).
#include "cli/CliCommands.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImage.h"
#include "reader/DiscProposal.h"
#include "reader/ProcessLimits.h"

#include "catalogue/CatalogueMerge.h"
#include "catalogue/FolderLock.h"
#include "catalogue/ShelvariumData.h"
#include "catalogue/ShelvariumDatafile.h"
#include "reader/DiscRescan.h"
#include "reader/MountTable.h"
#include "search/CatalogueFind.h"
#include "search/CatalogueSearch.h"
#include "search/FindQuery.h"
#include "search/NameIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace shelvarium;

namespace {

// Status returned when a command completes; the three values match the exit statuses listed in the
// general help, and each command function returns one of the first two, while failures come back
// as 2 through Fail.
constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitError = 2;

// Name used in error prefixes, usage lines and help, so messages read "shelvarium-cli add: ..."
// whatever name the binary was started by.
const char* const kProgram = "shelvarium-cli";

// Wrong use of the command line; what() is the complaint, command the command it concerns.
class UsageError : public std::runtime_error {
public:
    // Keeps the command's name so that main can prefix the message with it and point at that
    // command's --help.
    UsageError(std::string command, const std::string& text)
        : std::runtime_error(text), command_(std::move(command)) {}
    const std::string& Command() const { return command_; }

private:
    std::string command_;
};

// Standard output as the commands write it; errors are found at Finish.
class Output : public pugi::xml_writer {
public:
    // Writes go straight to stdout with no check; a failed write sets the stream's error flag,
    // which Finish reports once after all output, so the commands never test each write. Deriving
    // from pugi::xml_writer lets RunCat hand this object to SaveCatalogue.
    void write(const void* data, size_t size) override { std::fwrite(data, 1, size, stdout); }
    // Writes text with a newline appended. Text with an embedded line break would split the
    // record, so callers pass fields through LineField first, or use data whose control characters
    // they have already checked.
    void Line(std::string_view text) {
        write(text.data(), text.size());
        std::fputc('\n', stdout);
    }
    // Must be called after a command's last output and before it returns success. The fflush
    // pushes out anything still buffered, so a full disk or closed pipe becomes an exception and
    // exit status 2, not a silent 0.
    static void Finish() {
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw CatalogueError(std::string("Cannot write to standard output. ") +
                                 std::strerror(errno));
    }
};

// Parsed command line: positional arguments in order, options with values by name, and flags
// present by name; Parse fills it.
struct Arguments {
    std::vector<std::string> positional;
    // One entry per option name; when an option is given twice, Parse keeps the later value.
    std::map<std::string, std::string> values;
    // Only presence matters: Flag tests whether the key exists, not the stored bool.
    std::map<std::string, bool> flags;

    // Returns null when the option was not given, so callers can tell it apart from an explicitly
    // empty value such as --memo "".
    const std::string* Value(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
    bool Flag(const std::string& name) const { return flags.count(name) != 0; }
};

// One row of the command table: how the command is shown in help, which options Parse accepts for
// it, how many positional arguments it needs, and the function main calls with the parsed
// arguments.
struct Command {
    const char* name;
    const char* synopsis;
    const char* help;
    // Options with a value, then options without one.
    std::vector<std::string> valueOptions;
    std::vector<std::string> flagOptions;
    // Minimum number of positional arguments, and also the exact number unless morePositionals is
    // set; Parse enforces both.
    std::size_t positionals;
    // Receives arguments already checked against this row, so it can index positional[0] up to
    // positional[positionals - 1] without testing the size.
    int (*run)(const Arguments&);
    // True: more positional arguments than positionals may follow.
    bool morePositionals = false;
    // The position of CATALOGUE.shv among the positional arguments.
    std::size_t datafile = 0;
};

// Says once on a terminal why a run seems to hang, then pauses before the lock is tried again.
void TellWaiting(const std::string& folder) {
    // Function-local static: the message appears at most once per process, however many times the
    // lock wait calls back.
    static bool told = false;
    if (!told && ::isatty(STDERR_FILENO))
        std::fprintf(stderr, "Waiting for another Shelvarium process working in \"%s\"...\n",
                     folder.c_str());
    told = true;
    // 50 000 000 nanoseconds, i.e. 50 ms between lock attempts, so the wait does not spin the
    // processor.
    const timespec pause{0, 50 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

// ---- add ----

bool g_progressShown = false;

// Starts with a carriage return so each report overwrites the previous one on the same terminal
// line; the file count is left out when the disc is read without file names.
void ShowProgress(unsigned long directories, unsigned long files, bool withFiles) {
    if (withFiles)
        std::fprintf(stderr, "\rReading: %lu directories, %lu files", directories, files);
    else
        std::fprintf(stderr, "\rReading: %lu directories", directories);
    std::fflush(stderr);
    // Tells whoever prints next (RunAdd, RunRescan, Fail) that the cursor sits at the end of a
    // progress line and a newline is due before more text.
    g_progressShown = true;
}

// One SOURCE of add: a folder, or a disc image read (and so checked) before anything is added.
struct AddSource {
    // The path as given on the command line; it is also what the new disc's source and proposed
    // title are built from.
    std::string path;
    // Set only for disc images, and already read, so a damaged image throws before the lock is
    // taken or the datafile is opened; null means a folder.
    std::shared_ptr<const DiscImage> image;
};

// positional[0] is the datafile and every further argument is one source; Parse has guaranteed at
// least one source. Flow: check every source, take the lock, load or create, read each source into
// a new disc, then save once.
int RunAdd(const Arguments& args) {
    const std::string& datafile = args.positional[0];

    cli::DiscFields fields;
    if (const std::string* v = args.Value("title"))
        fields.title = *v;
    if (const std::string* v = args.Value("vendor"))
        fields.vendor = *v;
    if (const std::string* v = args.Value("media-type"))
        fields.mediaType = *v;
    if (const std::string* v = args.Value("creation-date"))
        fields.creationDate = *v;
    if (const std::string* v = args.Value("memo"))
        fields.memo = *v;
    // Computed once, so every disc added by this run carries the same read date even when the
    // reads cross midnight.
    fields.readDate = TodayReadDate();
    fields.sizesAndTimes = !args.Flag("no-sizes");
    fields.checksums = args.Flag("checksums");
    const bool includeFilenames = !args.Flag("no-filenames");

    // Everything that can be checked before the read is, so that a long read is not wasted and
    // a bad image among several adds nothing at all.
    std::vector<AddSource> sources;
    // Sources are validated and images loaded in argument order, and the discs are later appended
    // in this same order.
    for (std::size_t i = 1; i < args.positional.size(); ++i) {
        const std::string& path = args.positional[i];
        // A file named or made like an image is read as one (a damaged one is refused with the
        // reason); any other file is no folder.
        if (!DirectoryExists(path) && DiscImage::IsImageFile(path))
            sources.push_back({path, DiscImage::Read(path)});
        else {
            cli::CheckReadableDirectory(path);
            sources.push_back({path, nullptr});
        }
    }
    // Held from the load to the save, so that parallel adds to one catalogue keep every disc.
    const DatafileLocks locks(datafile);
    // Filled by the load with the datafile as read; SaveDatafile uses it as the merge base against
    // a writer the lock does not reach.
    DatafileSnapshot loaded;
    CatalogueView document = cli::OpenOrCreateDatafile(datafile, loaded);

    // Left empty when standard error is not a terminal, so scripts and logs get no carriage-return
    // progress lines; ReadDisc then installs no callback at all.
    cli::ReadProgress progress;
    if (::isatty(STDERR_FILENO))
        progress = [includeFilenames](unsigned long directories, unsigned long files) {
            ShowProgress(directories, files, includeFilenames);
        };
    // The image pointer is moved into ReadImageDisc, which takes ownership; the source entry is
    // not used again afterwards.
    for (AddSource& source : sources) {
        if (source.image)
            cli::ReadImageDisc(document, source.path, std::move(source.image), fields,
                               includeFilenames, progress);
        else
            cli::ReadDisc(document, source.path, fields, includeFilenames, progress);
        // Ends the progress line of this source so that the next source's progress, or the shell
        // prompt, starts on a new line.
        if (g_progressShown) {
            std::fputc('\n', stderr);
            g_progressShown = false;
        }
    }
    // Reached only when every source was read; an exception in any read skips the save, so the
    // datafile is either unchanged or gains all the new discs.
    cli::SaveDatafile(document, datafile, loaded);
    return kExitOk;
}

// ---- rescan ----

int RunRescan(const Arguments& args) {
    // positional[1] names the disc and is resolved only after the datafile is loaded;
    // positional[2] is the folder to read.
    const std::string& datafile = args.positional[0];
    const std::string& directory = args.positional[2];
    const bool dryRun = args.Flag("dry-run");

    cli::CheckReadableDirectory(directory);
    const DatafileLocks locks(datafile);
    // A dry run writes nothing, so a read-only datafile is accepted for it.
    if (!dryRun)
        RefuseReadOnlyDatafile(datafile); // before the read, not after it
    DatafileSnapshot loaded;
    // The snapshot version of OpenDatafile is used even for a dry run, because the same loaded
    // state feeds the merging save when the run is not dry.
    CatalogueView document = cli::OpenDatafile(datafile, loaded);
    const DiscView disc = cli::FindDisc(document, args.positional[1]);
    // Read as the disc was: with file names when it holds any.
    const bool includeFilenames = HoldsFilenames(disc);

    cli::ReadProgress progress;
    if (::isatty(STDERR_FILENO))
        progress = [includeFilenames](unsigned long directories, unsigned long files) {
            ShowProgress(directories, files, includeFilenames);
        };
    // Read into a detached disc, so the document being saved is not yet changed; DiscRescan
    // compares the old disc with it and Apply copies the result in.
    const DiscView fresh = cli::ReadFreshDisc(document, directory, includeFilenames, progress);
    if (g_progressShown) {
        std::fputc('\n', stderr);
        g_progressShown = false;
    }
    // The source description is built as ReadDisc builds one, with the same mount-point test, so a
    // rescanned disc records its source in the same form as an added one.
    DiscRescan rescan(disc, fresh, DescribeSource(directory, IsMountPoint(directory)));
    const RescanReport& report = rescan.Report();
    if (const std::string warning = report.Warning(); !warning.empty())
        std::fprintf(stderr, "%s rescan: warning: %s\n", kProgram, warning.c_str());
    // The change list and summary go to stdout and are flushed before the save, so a failed write
    // to stdout stops the run before the datafile is touched.
    Output out;
    for (const RescanChange& change : report.Changes)
        out.Line(ChangeLine(change));
    out.Line(report.Summary());
    Output::Finish();
    // Apply stamps today's date as the disc's new read date and then the usual merging save runs;
    // with --dry-run the loaded document is simply dropped.
    if (!dryRun) {
        rescan.Apply(document, TodayReadDate());
        cli::SaveDatafile(document, datafile, loaded);
    }
    return kExitOk;
}

// ---- list ----

int RunList(const Arguments& args) {
    // Uses the read-only OpenDatafile: list takes no lock and keeps no snapshot because it never
    // saves.
    CatalogueView document = cli::OpenDatafile(args.positional[0]);
    Output out;
    DiscListView discs = document.Discs();
    const std::size_t count = discs.ItemCount();
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        DiscView disc = discs.Disc(i);
        line = cli::LineField(disc.Title());
        line += '\t';
        line += cli::LineField(disc.MediaType());
        line += '\t';
        line += cli::LineField(disc.ReadDate());
        line += '\t';
        // ReadCounter turns the stored count text into a number; a disc whose counts were left
        // empty prints whatever ReadCounter gives for it rather than an empty field.
        line += std::to_string(ReadCounter(disc.DirCount()));
        line += '\t';
        line += std::to_string(ReadCounter(disc.FileCount()));
        line += '\t';
        // Absent for a disc read without sizes: the last field is then empty, but the tab before
        // it is still written, so every line has six fields.
        if (const std::optional<std::uint64_t> total = disc.TotalSize())
            line += std::to_string(*total);
        out.Line(line);
    }
    Output::Finish();
    return kExitOk;
}

// ---- ls ----

int RunLs(const Arguments& args) {
    CatalogueView document = cli::OpenDatafile(args.positional[0]);
    const DiscView disc = cli::FindDisc(document, args.positional[1]);
    // Three positional arguments at most: the table row allows more than two, and the upper limit
    // of three is checked here.
    const std::string path = args.positional.size() > 2 ? args.positional[2] : "/";
    if (args.positional.size() > 3)
        throw UsageError("ls", "too many arguments (usage: " + std::string(kProgram) +
                                   " ls CATALOGUE.shv DISC [PATH])");
    Output out;
    std::string line;
    for (const cli::FolderEntry& entry : cli::ListFolder(disc, path)) {
        line.clear();
        // Only files carry a size, so a folder's line starts with a tab and an empty first field.
        if (entry.size)
            line += std::to_string(*entry.size);
        line += '\t';
        line += entry.modified;
        line += '\t';
        line += cli::LineField(entry.name);
        // Appended after LineField so the slash marking a folder can never be mistaken for an
        // escaped character of the name.
        if (entry.directory)
            line += '/';
        out.Line(line);
    }
    Output::Finish();
    return kExitOk;
}

// ---- checksums ----

int RunChecksums(const Arguments& args) {
    CatalogueView document = cli::OpenDatafile(args.positional[0]);
    const DiscView disc = cli::FindDisc(document, args.positional[1]);
    Output out;
    std::string line;
    // Each line is "hex, two spaces, path", the xxh128sum layout; the path is written without
    // LineField, since DiscChecksums has already left out paths holding a line break.
    const std::size_t count =
        cli::DiscChecksums(disc, [&](std::string_view hex, std::string_view path) {
            line.assign(hex);
            line += "  ";
            line += path;
            out.Line(line);
        });
    Output::Finish();
    // A disc with no recorded checksums is "nothing found", which lets a script tell it apart from
    // an error (2).
    return count == 0 ? kExitNotFound : kExitOk;
}

// ---- search ----

SearchOptions ParseFields(const std::string& list) {
    // Starts with every field off, unlike the default SearchOptions, so only the fields named in
    // --in are searched.
    SearchOptions options;
    options.inTitle = options.inVendor = options.inMemo = false;
    options.inDirectoryNames = options.inFilenames = false;
    std::size_t start = 0;
    // Splits on commas. "title,dir" turns on title and dir; an empty piece, as in "title,,dir" or
    // an empty --in, is not a known name and throws.
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string name =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name == "title")
            options.inTitle = true;
        else if (name == "vendor")
            options.inVendor = true;
        else if (name == "memo")
            options.inMemo = true;
        else if (name == "dir")
            options.inDirectoryNames = true;
        else if (name == "file")
            options.inFilenames = true;
        else
            throw UsageError("search", "unknown field '" + cli::LineField(name) +
                                           "' in --in (use title,vendor,memo,dir,file)");
        // The last piece has no comma after it; without this break, npos + 1 would wrap to 0 and
        // the loop would start over from the beginning.
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return options;
}

int RunSearch(const Arguments& args) {
    // Replaced entirely by ParseFields when --in is given, so --in memo searches the memo alone.
    SearchOptions options; // the search dialog's initial check boxes
    if (const std::string* in = args.Value("in"))
        options = ParseFields(*in);
    CatalogueView document = cli::OpenDatafile(args.positional[0]);
    Output out;
    std::string line;
    // positional[1] is passed as it stands, so the search text keeps the exact bytes typed.
    const std::size_t hits = cli::SearchEveryHit(
        document, args.positional[1], options, [&](std::string_view title, std::string_view path) {
            line = cli::LineField(title);
            line += '\t';
            line += cli::LineField(path);
            out.Line(line);
        });
    Output::Finish();
    return hits > 0 ? kExitOk : kExitNotFound;
}

// ---- find ----

std::uint64_t ParseByteCount(const std::string& option, const std::string& text) {
    // At most 19 digits, so stoull cannot overflow: the largest accepted value,
    // 9999999999999999999, is below 2^64 − 1 = 18446744073709551615, which has 20 digits. Signs,
    // blanks and suffixes are refused.
    if (!text.empty() && text.size() <= 19 &&
        text.find_first_not_of("0123456789") == std::string::npos)
        return std::stoull(text);
    throw UsageError("find", "option '--" + option + "' needs a number of bytes, not '" +
                                 cli::LineField(text) + "'");
}

// YYYY-MM-DD (its midnight, UTC) or YYYY-MM-DDTHH:MM:SSZ.
std::int64_t ParseFindDate(const std::string& option, const std::string& text) {
    // A 10-character date such as "2024-05-01" becomes "2024-05-01T00:00:00Z"; any other length
    // goes to ParseTime unchanged, which accepts only the full form.
    const auto seconds = NameIndex::ParseTime(text.size() == 10 ? text + "T00:00:00Z" : text);
    if (!seconds)
        throw UsageError("find", "option '--" + option +
                                     "' needs a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not '" +
                                     cli::LineField(text) + "'");
    return *seconds;
}

// One field of a CSV record: quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text) {
    // Plain text is returned as it is; anything containing a comma, quote, CR or LF is wrapped in
    // quotes.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        // Inside a quoted field each quote is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

int RunFind(const Arguments& args) {
    FindOptions options;
    // Without either flag, options.kinds stays at its default, which the help describes as
    // directories and files alike.
    if (args.Flag("files") && args.Flag("dirs"))
        throw UsageError("find", "give --files or --dirs, not both");
    if (args.Flag("files"))
        options.kinds = FindKinds::Files;
    if (args.Flag("dirs"))
        options.kinds = FindKinds::Folders;
    options.ignoreAccents = args.Flag("ignore-accents");
    if (const std::string* v = args.Value("min-size"))
        options.minSize = ParseByteCount("min-size", *v);
    if (const std::string* v = args.Value("max-size"))
        options.maxSize = ParseByteCount("max-size", *v);
    if (const std::string* v = args.Value("after"))
        options.modifiedFrom = ParseFindDate("after", *v);
    if (const std::string* v = args.Value("before"))
        options.modifiedBefore = ParseFindDate("before", *v);
    // WORD arguments are joined with single spaces into one query string, so find C a "b c"
    // searches the text "a b c"; a phrase must carry its own double quotes, as the help explains.
    std::string words;
    for (std::size_t i = 1; i < args.positional.size(); ++i)
        (words += i > 1 ? " " : "") += args.positional[i];

    CatalogueView document = cli::OpenDatafile(args.positional[0]);
    // FindOptions selects a disc by its index, so the disc FindDisc returns is located again by
    // comparing it with each disc in the list.
    if (const std::string* which = args.Value("disc")) {
        const DiscView disc = cli::FindDisc(document, *which);
        const DiscListView discs = document.Discs();
        for (std::size_t i = 0; i < discs.ItemCount(); ++i)
            if (discs.Disc(i) == disc)
                options.disc = i;
    }
    // One search: the names are read where they lie, without a name index.
    const FindQuery query(words, options);
    const bool csv = args.Flag("csv");
    Output out;
    std::string line, title;
    // Index of the disc whose title is cached in title; the all-ones start value matches no real
    // index, so the first hit always fills the cache.
    std::size_t titleOf = static_cast<std::size_t>(-1);
    // Written with write rather than Line because CSV records end in CR LF; 30 is the byte length
    // of the header including those two characters.
    if (csv)
        out.write("disc,path,name,size,modified\r\n", 30);
    // Each hit's record is built in the reused line and title strings, so a long result list does
    // not allocate new strings for every hit.
    const std::size_t hits = FindInCatalogue(document, query, [&](const FoundName& found) {
        if (csv) {
            line = CsvField(found.discTitle);
            line += ',';
            line += CsvField(found.Path());
            line += ',';
            line += CsvField(found.name);
            line += ',';
            if (found.size)
                line += std::to_string(*found.size);
            line += ',';
            if (found.modified)
                line += NameIndex::FormatTime(*found.modified);
            line += "\r\n";
            out.write(line.data(), line.size());
        } else {
            // Hits come disc by disc, so LineField runs once per disc instead of once per hit.
            if (found.discIndex != titleOf) { // one disc's hits come together
                title = cli::LineField(found.discTitle);
                titleOf = found.discIndex;
            }
            line = title;
            line += '\t';
            const std::string path = found.Path();
            // Most paths hold no control character: they need no copy made printable.
            if (std::any_of(path.begin(), path.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                }))
                line += cli::LineField(path);
            else
                line += path;
            // A path with no control bytes is appended raw, saving a LineField copy; the test
            // catches everything below 0x20 as well as 0x7F.
            out.Line(line);
        }
    });
    Output::Finish();
    return hits > 0 ? kExitOk : kExitNotFound;
}

// ---- cat, pack ----

int RunCat(const Arguments& args) {
    // cat only reads the datafile, so it takes no lock and keeps no snapshot.
    CatalogueView document = cli::OpenDatafile(args.positional[0]);
    Output out;
    SaveCatalogue(document, out);
    Output::Finish();
    return kExitOk;
}

// positional[0] is the XML text and positional[1] the datafile, which is why the table row sets
// datafile to 1 and so main's empty-name check looks at the right argument.
int RunPack(const Arguments& args) {
    const std::string& xml = args.positional[0];
    const std::string& datafile = args.positional[1];
    // Checked before the lock is taken, so naming the program's temporary file as the target fails
    // at once.
    RefuseTemporaryFile(datafile);
    const DatafileLocks locks(datafile);
    // LoadCatalogue refuses text that is not well-formed or whose root is no catalogue.
    CatalogueView document = LoadCatalogue(xml);
    // Replaces the datafile outright with no merge against what is there; the lock keeps out only
    // the writers that share it while this runs.
    WriteDatafile(document, datafile);
    return kExitOk;
}

// ---- merge ----

const char* ConflictText(ConflictKind kind) {
    // Wording for the merge error line; a disc changed on both sides and catalogue properties
    // changed on both sides read the same.
    switch (kind) {
    case ConflictKind::ChangedOnBoth:
        return "changed in both";
    case ConflictKind::ChangedMineRemovedTheirs:
        return "changed in OURS, removed in THEIRS";
    case ConflictKind::RemovedMineChangedTheirs:
        return "removed in OURS, changed in THEIRS";
    case ConflictKind::NoUniqueID:
        return "ID held by more than one disc";
    case ConflictKind::IndexProperties:
        return "changed in both";
    }
    // Reached only for a value outside the listed enumerators; the description then simply ends
    // after the ID.
    return "";
}

// One conflict for the error line: 'disc "Title" (ID 5) changed in both'.
std::string DescribeConflict(const MergeConflict& c) {
    // A property conflict names the conflicting properties themselves, e.g. "the catalogue's
    // title, memo changed in both", not a disc.
    if (c.kind == ConflictKind::IndexProperties) {
        std::string names;
        for (const PropertyConflict& p : c.properties)
            names += (names.empty() ? "" : ", ") + cli::LineField(p.name);
        return "the catalogue's " + names + " " + ConflictText(c.kind);
    }
    // A disc removed on our side has no entry in mine, so the title is taken from theirs; when
    // both lists are empty the title shows as "".
    const std::vector<ConflictDisc>& side = c.mine.empty() ? c.theirs : c.mine;
    const std::string title = side.empty() ? std::string() : side.front().title;
    return "disc \"" + cli::LineField(title) + "\" (ID " + cli::LineField(c.rootID) + ") " +
           ConflictText(c.kind);
}

// The four positional arguments are OURS, THEIRS, BASE and OUT, all required by the table row. All
// three inputs are loaded in full before MergeCatalogues runs, and OUT is written only when every
// conflict is settled.
int RunMerge(const Arguments& args) {
    const std::string& ours = args.positional[0];
    const std::string& theirs = args.positional[1];
    const std::string& base = args.positional[2];
    const std::string& out = args.positional[3];
    // Empty means conflicts are not resolved automatically: the callback then reports them and
    // refuses the merge.
    std::optional<MergeChoice> prefer;
    if (const std::string* p = args.Value("prefer")) {
        if (*p == "ours")
            prefer = MergeChoice::KeepMine;
        else if (*p == "theirs")
            prefer = MergeChoice::KeepTheirs;
        else if (*p == "both")
            prefer = MergeChoice::KeepBoth;
        else
            throw UsageError("merge", "unknown choice '" + cli::LineField(*p) +
                                          "' for --prefer (use ours, theirs or both)");
    }
    // Checked before the lock and before the three loads, so a bad OUT costs no reading.
    RefuseTemporaryFile(out);
    // Held from the reads to the save: OUT may be THEIRS, which a parallel add must not change
    // in between (the others are only read, and every save replaces a datafile whole).
    const DatafileLocks locks(out);
    // Loaded without snapshots: the result is written with WriteDatafile, not merged with what OUT
    // holds.
    const CatalogueView mine = cli::OpenDatafile(ours);
    const CatalogueView other = cli::OpenDatafile(theirs);
    const CatalogueView common = cli::OpenDatafile(base);
    std::string unresolved;
    std::optional<MergeResult> merged =
        MergeCatalogues(common, mine, other, [&](std::vector<MergeConflict>& conflicts) {
            // Every conflict gets the same choice, and returning true lets MergeCatalogues go
            // ahead with them.
            if (prefer) {
                for (MergeConflict& c : conflicts)
                    c.choice = *prefer;
                return true;
            }
            // Every conflict is listed, joined with "; ", so one failed run names all of them;
            // returning false leaves merged empty.
            for (const MergeConflict& c : conflicts)
                unresolved += (unresolved.empty() ? "" : "; ") + DescribeConflict(c);
            return false;
        });
    // Besides unresolved conflicts, this is also the path for any other case where MergeCatalogues
    // returns no result; the message then carries whatever descriptions were collected.
    if (!merged)
        throw CatalogueError("merge conflicts: " + unresolved +
                             " (choose with --prefer ours|theirs|both)");
    // merged->document is the combined catalogue; OUT may be one of the inputs, which were already
    // loaded fully into memory above.
    WriteDatafile(merged->document, out);
    return kExitOk;
}

// ---- the command table ----

const std::vector<Command>& Commands() {
    // Built once on first use and kept for the rest of the process; main, the help printers and
    // Parse all read rows from it. Each row's fields follow Command's declaration order: name,
    // synopsis, help, value options, flags, positionals, run, then the optional morePositionals
    // and datafile.
    static const std::vector<Command> commands = {
        {"add",
         "add CATALOGUE.shv SOURCE... [options]",
         "Reads each SOURCE, a folder or a disc image file (ISO 9660 with Joliet or Rock Ridge\n"
         "names, or UDF), into a new disc at the end of the catalogue, one disc per SOURCE in\n"
         "the order given, as the program's Add does, and saves the catalogue once. Every image\n"
         "is checked before anything is read: a damaged one adds nothing. A CATALOGUE.shv that\n"
         "does not exist is created as a new catalogue titled \"Untitled\".\n"
         "\n"
         "Options:\n"
         "  --title T            the disc's title; without it the title is proposed from the\n"
         "                       folder's name or the image's volume identifier (MY_DISC\n"
         "                       gives \"MY DISC\")\n"
         "  --vendor V           the disc's vendor\n"
         "  --media-type M       the media type, for example CD-ROM, CD-R, DVD, DVD+R\n"
         "  --creation-date D    the creation date (free text)\n"
         "  --memo TEXT          the memo; line breaks are kept\n"
         "  --no-filenames       record the directories only, no file names\n"
         "  --no-sizes           record the names only, without sizes and times\n"
         "  --checksums          read every file and record its checksum (XXH3 128-bit, as\n"
         "                       xxh128sum prints it); not for disc images\n"
         "  --help               show this help\n"
         "\n"
         "A folder that is a mount point (/, /media/cdrom, a mounted image) is one volume: it is\n"
         "read without leaving its file system, and volumes mounted inside it are recorded as\n"
         "empty folders. Any other folder takes in the volumes mounted below it, but pseudo file\n"
         "systems such as /proc are recorded empty. Symbolic links are recorded as file names\n"
         "and never followed.\n"
         "\n"
         "With file names, each file's size in bytes and modification time (UTC, as\n"
         "2024-05-01T12:34:56Z; a link's own, never what it leads to) are recorded, each\n"
         "folder's time, and the disc's total size; a folder that is a mount point also\n"
         "records its volume's capacity and free bytes at the time of reading. A file whose\n"
         "size or time cannot be read is recorded without them.\n"
         "\n"
         "The read date is today's date. On a terminal the directories and files read so far\n"
         "are shown on standard error.\n",
         {"title", "vendor", "media-type", "creation-date", "memo"},
         {"no-filenames", "no-sizes", "checksums"},
         2,
         RunAdd,
         true},
        {"list",
         "list CATALOGUE.shv",
         "Prints one line per disc in the catalogue's order: title, media type, read date,\n"
         "directory count, file count and total size in bytes (empty when the disc was read\n"
         "without sizes), separated by tabs. Tabs, line breaks and other control characters\n"
         "in a field are shown as \\t, \\n, \\r and \\xHH.\n",
         {},
         {},
         1,
         RunList},
        {"ls",
         "ls CATALOGUE.shv DISC [PATH]",
         "Prints the entries of the folder PATH (\"/\" when not given, names separated by \"/\")\n"
         "of the disc DISC, its folders and then its files, each in the catalogue's order: one\n"
         "line each with size in bytes, modification time (UTC, as 2024-05-01T12:34:56Z) and\n"
         "name, separated by tabs, folders ending in \"/\". A size or time the disc does not\n"
         "record (a folder's size, a disc read without sizes) is empty. DISC is the disc's\n"
         "position in 'list' order (1 for the first) or its exact title.\n",
         {},
         {},
         2,
         RunLs,
         true},
        {"checksums",
         "checksums CATALOGUE.shv DISC",
         "Prints the checksums recorded by 'add --checksums' for the files of the disc DISC\n"
         "(its position in 'list' order or its exact title) in the form xxh128sum prints: the\n"
         "checksum, two spaces and the file's path from the disc's root, one file per line, a\n"
         "folder's files before its subfolders. Run inside the folder the disc was read from,\n"
         "'xxh128sum -c' checks the files against it. Files without a checksum (links, files\n"
         "that could not be read) and paths holding a line break are left out.\n"
         "\n"
         "Exit status: 0 when checksums were printed, 1 when the disc has none, 2 on an error.\n",
         {},
         {},
         2,
         RunChecksums},
        {"search",
         "search CATALOGUE.shv TEXT [--in FIELDS]",
         "Searches the catalogue for TEXT as the program does (a to z match A to Z, any other\n"
         "character only itself, no wildcards) and prints every hit: the disc's title and the\n"
         "path inside the disc (\"/\" for a hit in the title, vendor or memo), separated by a\n"
         "tab. Discs are searched in the catalogue's order: title, vendor, memo, then the\n"
         "directory tree, each directory's name before its file names and both before its\n"
         "subdirectories. The memo is searched in its stored form (a line break reads \\r\\n).\n"
         "\n"
         "Options:\n"
         "  --in FIELDS   comma-separated, from title,vendor,memo,dir,file\n"
         "                (default title,vendor,memo,dir, as in the program's search dialog)\n"
         "  --help        show this help\n"
         "\n"
         "Exit status: 0 when something was found, 1 when nothing was, 2 on an error.\n",
         {"in"},
         {},
         2,
         RunSearch},
        {"find",
         "find CATALOGUE.shv WORD... [--files|--dirs] [--disc D] [--min-size N] [--max-size N] "
         "[--after DATE] [--before DATE] [--ignore-accents] [--csv]",
         "Prints every directory and file name of the catalogue that holds all the WORDs, in the\n"
         "catalogue's order (discs in order, then each disc's tree as 'search' walks it), one\n"
         "line each: the disc's title and the path inside the disc, separated by a tab; a\n"
         "directory's path ends in \"/\".\n"
         "\n"
         "Words may stand in any order and are compared by full Unicode case folding (STRASSE\n"
         "finds Straße); accents must agree unless --ignore-accents. A word with * or ? is a\n"
         "pattern for the whole name (* any run of characters, ? one character). A word in\n"
         "double quotes (quoted again for the shell: '\"two words\"') is looked for as it\n"
         "stands, blanks, * and ? included. A name that is not UTF-8 is compared by its bytes.\n"
         "\n"
         "Options:\n"
         "  --files            file names only\n"
         "  --dirs             directory names only\n"
         "  --disc D           only the disc D: its position in 'list' order or its exact title\n"
         "  --min-size N       files of at least N bytes\n"
         "  --max-size N       files of at most N bytes\n"
         "  --after DATE       names modified at or after DATE (YYYY-MM-DD, midnight UTC, or\n"
         "                     YYYY-MM-DDTHH:MM:SSZ)\n"
         "  --before DATE      names modified before DATE\n"
         "  --ignore-accents   e finds é, è, ê and e\n"
         "  --csv              RFC 4180 CSV in UTF-8 instead, with the header line\n"
         "                     disc,path,name,size,modified\n"
         "  --help             show this help\n"
         "\n"
         "A size or date filter leaves out every name whose size or modification time was not\n"
         "recorded.\n"
         "\n"
         "Exit status: 0 when something was found, 1 when nothing was, 2 on an error.\n",
         {"disc", "min-size", "max-size", "after", "before"},
         {"files", "dirs", "ignore-accents", "csv"},
         2,
         RunFind,
         true},
        {"cat", "cat CATALOGUE.shv", "Prints the catalogue's XML text.\n", {}, {}, 1, RunCat},
        {"pack",
         "pack FILE.xml CATALOGUE.shv",
         "Checks that FILE.xml is a Shelvarium catalogue (well-formed XML whose root element is\n"
         "ShelvariumData) and compresses it into the datafile CATALOGUE.shv, replacing it.\n",
         {},
         {},
         2,
         RunPack,
         false,
         1},
        {"rescan",
         "rescan CATALOGUE.shv DISC DIR [--dry-run]",
         "Reads the folder DIR again into the disc DISC and saves the catalogue: the disc's tree\n"
         "becomes what DIR holds now, while its title, vendor, media type, creation date and\n"
         "memo stay, and folders that are still there keep their IDs. The disc is read with\n"
         "file names when it holds any. DISC is the disc's position in 'list' order (1 for the\n"
         "first) or its exact title. A DIR that is a mount point is read as one volume, as in\n"
         "'add'.\n"
         "\n"
         "Prints one line per folder or file added (\"+ /path\") or removed (\"- /path\"),\n"
         "folders ending in \"/\", and per file whose size or modification time changed\n"
         "(\"~ /path\"), sorted by path; a renamed one is a removal and an addition. Sizes and\n"
         "times are recorded with the file names. Then a summary line. A warning on standard error "
         "says when DIR looks like another\n"
         "disc (another volume label, or fewer than half the recorded paths found).\n"
         "\n"
         "Options:\n"
         "  --dry-run   print the changes only; the datafile is not written\n"
         "  --help      show this help\n",
         {},
         {"dry-run"},
         3,
         RunRescan},
        {"merge",
         "merge OURS.shv THEIRS.shv BASE.shv OUT.shv [--prefer ours|theirs|both]",
         "Merges two catalogues that were both made from BASE.shv and saves the result as\n"
         "OUT.shv (which may be one of the three). Discs are matched by the ID of their root\n"
         "directory. Discs added on either side are all kept (those of OURS get new directory\n"
         "IDs); a disc removed on one side and unchanged on the other is removed; a disc changed\n"
         "on one side only takes that side's version. The discs are in THEIRS' order, followed\n"
         "by those only OURS holds, in OURS' order. The catalogue's title, memo and other\n"
         "properties merge the same way, each on its own.\n"
         "\n"
         "A disc changed on both sides, or removed on one and changed on the other, a root ID\n"
         "held by more than one disc, and properties changed on both sides are conflicts:\n"
         "without --prefer they are an error naming each one, and nothing is written.\n"
         "\n"
         "Options:\n"
         "  --prefer ours     a conflict keeps OURS' version\n"
         "  --prefer theirs   a conflict keeps THEIRS' version\n"
         "  --prefer both     a conflicting disc is kept from both sides (OURS' as a copy with\n"
         "                    new IDs); a removal against a change keeps the changed disc; the\n"
         "                    properties are THEIRS'\n"
         "  --help            show this help\n",
         {"prefer"},
         {},
         4,
         RunMerge},
    };
    // Rows appear in this order in the general help; main searches the table by exact name.
    return commands;
}

// Called with stdout when help is asked for, and with stderr when the command is missing, so that
// the listing does not end up in a pipe meant for data.
void PrintGeneralHelp(std::FILE* to) {
    std::fprintf(to, "Usage: %s COMMAND ARGUMENTS...\n\n", kProgram);
    std::fprintf(to, "The command-line companion of Shelvarium. Commands:\n");
    for (const Command& c : Commands())
        std::fprintf(to, "  %s %s\n", kProgram, c.synopsis);
    std::fprintf(to,
                 "\n'%s COMMAND --help' describes a command. Every load and save passes the XML\n"
                 "text through the file Shelvarium.tmp in the current directory, which must be\n"
                 "writable; runs that share that folder or the datafile's folder wait for each\n"
                 "other.\n"
                 "Exit status: 0 done, 1 search or find found nothing or a disc has no\n"
                 "checksums, 2 error (the datafile is then unchanged).\n",
                 kProgram);
}

// The help text comes from the table row; the caller checks the write with FinishHelp.
void PrintCommandHelp(const Command& c) {
    std::printf("Usage: %s %s\n\n%s", kProgram, c.synopsis, c.help);
}

// Linear search, adequate for option lists of a few names.
bool Contains(const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& s : list)
        if (s == name)
            return true;
    return false;
}

// Parses the arguments after the command name. Options may stand anywhere; "--" ends them.
Arguments Parse(const Command& c, int argc, char** argv, int first) {
    // Returned with only the help flag set when help is found, so the positional count is not
    // checked and even "add --help" with no arguments prints help.
    Arguments args;
    // Help wins over anything else on the line, wrong options included.
    for (int i = first; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "--help") {
            args.flags["help"] = true;
            return args;
        }
    bool optionsEnded = false;
    // Options and positionals may be mixed, e.g. add C.shv --title T dir1 dir2; once "--" is seen,
    // everything after it is positional.
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-" or any text not starting with '-' is positional, so "-" can name a file.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            args.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // Single-dash forms other than -h are refused, so a typo such as -title is caught rather
        // than taken as a folder name.
        if (a.rfind("--", 0) != 0)
            throw UsageError(c.name, "unknown option '" + cli::LineField(a) + "'");
        std::string name = a.substr(2);
        std::string value;
        bool hasValue = false;
        // "--title=My Disc" carries its value inline: the name ends at the first '=' and the value
        // is everything after it, and may itself contain '='.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (Contains(c.valueOptions, name)) {
            if (!hasValue) {
                if (i + 1 >= argc)
                    throw UsageError(c.name, "option '--" + name + "' needs a value");
                // The next argument is taken as the value even when it begins with '-', so --memo
                // -draft works.
                value = argv[++i];
            }
            args.values[name] = value;
        } else if (Contains(c.flagOptions, name)) {
            // "--dry-run=yes" is refused rather than silently treated as the flag.
            if (hasValue)
                throw UsageError(c.name, "option '--" + name + "' takes no value");
            args.flags[name] = true;
        } else {
            throw UsageError(c.name, "unknown option '" + cli::LineField(a) + "'");
        }
    }
    // Too few is always an error; too many only for rows without morePositionals. For example,
    // "list a.shv b.shv" has two arguments where one is required and fails as too many.
    if (args.positional.size() < c.positionals ||
        (!c.morePositionals && args.positional.size() > c.positionals))
        throw UsageError(
            c.name,
            args.positional.size() < c.positionals
                ? "missing arguments (usage: " + std::string(kProgram) + " " + c.synopsis + ")"
                : "too many arguments (usage: " + std::string(kProgram) + " " + c.synopsis + ")");
    return args;
}

// An error text on one line: its lines joined with "; ", control characters made visible.
std::string JoinedErrorText(std::string_view text) {
    // Joins an exception message that spans lines into one line for stderr, e.g. "a\r\n\nb\n"
    // gives "a; b"; empty lines are dropped and a trailing CR is removed from each line.
    std::string joined;
    std::size_t start = 0;
    // The test is <= so a last line with no newline after it is still read; end == npos then stops
    // the loop, since a start of size + 1 would never be reached otherwise.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view part = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part.back() == '\r')
            part.remove_suffix(1);
        if (!part.empty()) {
            if (!joined.empty())
                joined += "; ";
            joined += part;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return cli::LineField(joined);
}

// Every error ends here: one line on stderr prefixed with the program (and command) name, and exit
// status 2.
int Fail(const std::string& prefix, std::string_view text) {
    // Finishes any progress line first so that the error starts on a line of its own.
    if (g_progressShown) {
        std::fputc('\n', stderr);
        g_progressShown = false;
    }
    std::fprintf(stderr, "%s: %s\n", prefix.c_str(), JoinedErrorText(text).c_str());
    return kExitError;
}

// Help that did not reach its reader is a failure as other output is.
int FinishHelp() {
    // A help write that fails, for example into a closed pipe, becomes exit status 2 like any
    // other output failure.
    try {
        Output::Finish();
    } catch (const std::exception& e) {
        return Fail(kProgram, e.what());
    }
    return kExitOk;
}

} // namespace

// Process-wide setup runs before any command: the descriptor limit, and the handler the datafile
// locks call while they wait.
int main(int argc, char** argv) {
    RaiseOpenFileLimit(); // deep trees need one descriptor per level
    SetLockWaitHandler(TellWaiting);
    // No command at all is a usage error: the general help goes to stderr and the exit status is
    // 2.
    if (argc < 2) {
        PrintGeneralHelp(stderr);
        return kExitError;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        // "help COMMAND" prints that command's help on stdout; an unknown name is an error.
        if (name == "help" && argc > 2) {
            for (const Command& c : Commands())
                if (argv[2] == std::string(c.name)) {
                    PrintCommandHelp(c);
                    return FinishHelp();
                }
            return Fail(kProgram, "unknown command '" + cli::LineField(argv[2]) + "'");
        }
        PrintGeneralHelp(stdout);
        return FinishHelp();
    }
    // The command table is searched by exact name; a misspelled or differently cased name matches
    // no row.
    const Command* command = nullptr;
    for (const Command& c : Commands())
        if (name == c.name)
            command = &c;
    if (!command)
        return Fail(kProgram, "unknown command '" + cli::LineField(name) + "' (see '" +
                                  std::string(kProgram) + " --help')");

    // Everything from argument parsing to the command's run is inside this try, so any exception,
    // even one thrown part way through a load or read, becomes one error line and exit status 2
    // before a save can happen.
    try {
        const Arguments args = Parse(*command, argc, argv, 2);
        // Checked before the datafile name and before any file is touched.
        if (args.Flag("help")) {
            PrintCommandHelp(*command);
            return FinishHelp();
        }
        // Refused before any work: add would read every source first.
        if (args.positional[command->datafile].empty())
            throw UsageError(command->name, "the catalogue's file name is empty");
        // Full buffering with a 64 KiB buffer when stdout is a pipe or file speeds up long
        // listings; on a terminal the default buffering is kept. It has to be set up before
        // anything is written to stdout, so it comes after help has been handled.
        if (!::isatty(STDOUT_FILENO))
            std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
        // The index is always in range: Parse has ensured at least positionals arguments, and each
        // table row's datafile index is below its positionals count.
        return command->run(args);
    } catch (const UsageError& e) {
        // Caught before std::exception, which UsageError derives from, so usage errors get the
        // command name and the pointer to its --help.
        return Fail(std::string(kProgram) + " " + e.Command(),
                    std::string(e.what()) + " (see '" + kProgram + " " + e.Command() + " --help')");
    } catch (const std::bad_alloc&) {
        // Gets its own fixed message rather than what() of bad_alloc.
        return Fail(kProgram, "Out of memory.");
    } catch (const std::exception& e) {
        return Fail(kProgram, e.what());
    }
}
