// Saving a catalogue over a datafile that someone else may have written since it was loaded:
// the file is merged with, never silently replaced.
#pragma once

#include "catalogue/CatalogueMerge.h"
#include "catalogue/DatafileIdentity.h"
#include "catalogue/ShelvariumData.h"

#include <string>
#include <vector>

namespace shelvarium {

// The datafile changed since it was loaded, and what is there now cannot be merged with. The
// caller may overwrite it (WriteDatafile), save elsewhere, or leave everything as it is.
class DatafileNotMergeable : public CatalogueError {
public:
    enum class Reason {
        Unreadable,    // it cannot be opened or read
        Broken,        // its stream cannot be inflated: cut short, half-written or damaged
        NotACatalogue, // its text is no catalogue: a parse error or another root element
        Replaced,      // a folder, a symbolic link (another one) or a special file is there now
    };
    DatafileNotMergeable(Reason reason, const std::string& text)
        : CatalogueError(text), reason_(reason) {}
    Reason WhyNot() const { return reason_; }

private:
    Reason reason_;
};

struct MergingSave {
    enum class Outcome {
        Saved,     // the datafile was as loaded: written as a plain save
        Merged,    // someone else had written it: the merged catalogue was written
        Created,   // nothing was at the path: written as a plain save
        Cancelled, // the resolver cancelled: nothing was written
    };
    Outcome outcome = Outcome::Saved;
    // Merged: the catalogue now in the datafile, a new document for the caller to show and
    // keep instead of its own. Otherwise none: the caller's document is what was saved.
    CatalogueView merged;
    // The datafile as written (the caller's next snapshot, with its outline); a default one
    // after Cancelled.
    DatafileSnapshot snapshot;
    // Merged: every conflict with the choice that settled it.
    std::vector<MergeConflict> conflicts;
    MergeReport report;
    // Cancelled only by the datafile changing again during the save; the caller tries again.
    bool retry = false;
};

// Saves mine to the datafile at path, where loaded is the snapshot of that datafile as mine was
// loaded from it or last saved to it. Under the locks of the current directory and of the
// datafile's folder (DatafileLocks: the folder the save writes to, found through its links),
// held from reading the file to the rename, so that no Shelvarium process writes in between:
//   - the file still as loaded (DatafileChanged's rule): a plain save;
//   - nothing at the path: a plain save;
//   - anything else: the file is read and merged (MergeCatalogues, with loaded's catalogue as
//     the base: its outline when loaded has one, else its bytes parsed; a default snapshot
//     means no common version), resolve is asked about the conflicts, and the merged
//     catalogue is written.
// The rename happens only while the file is still the one read: a writer the lock cannot reach
// (another machine on a network share) that replaced it meanwhile makes the save start again
// from that version, resolve asked again.
// resolve runs on the calling thread while the locks are held (other processes saving in that
// folder wait for the answer). mine is never changed: after Cancelled, an error or an
// interruption the caller's document and the datafile are as they were. Throws
// DatafileNotMergeable when the file is no longer one to merge with (with a default snapshot,
// whatever is there is written over instead: nothing was loaded from it), CatalogueError for a save
// that fails, OperationInterrupted for a termination signal. A "Save As", where the user has
// chosen to replace what is at the new path, is WriteDatafile(view, path, snapshot) instead.
MergingSave SaveDatafileMerging(const CatalogueView& mine, const std::string& path,
                                const DatafileSnapshot& loaded, const ConflictResolver& resolve);

} // namespace shelvarium
