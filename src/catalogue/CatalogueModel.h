// The one owner of the open catalogue: the document, whether it changed since it was opened or
// saved, and the current disc. Every change is one of the operations below; each tells the
// listeners what changed (the kind and the disc's place in Discs), so that the tree, the window
// and the session follow without holding anything of the document themselves. The views
// Document and CurrentDisc hand out are for reading; writes go through the operations.
//
// The operations do not touch the modified flag: when a change counts as a modification is
// the window's decision (a disc being read is not one until the read has ended).
#pragma once

#include "catalogue/ShelvariumData.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelvarium {

// The fields of a disc that the user types (and the read fills in), in their stored form.
struct DiscFields {
    std::string Vendor;
    std::string Title;
    std::string MediaType;
    std::string CreationDate;
    std::string ReadDate;
    std::string DirCount;
    std::string FileCount;
    std::string Memo;
};

// An attribute of a disc beyond its fields (where it was read from), in its stored form.
struct DiscAttribute {
    std::string Name;
    std::string Value;
};

// How a whole document came to replace the one before, and what becomes of the current disc.
enum class Replacement {
    New,        // a new catalogue: no current disc
    Opened,     // a datafile opened: its first disc is current (none when it has none)
    NewVersion, // another version of the same catalogue (reloaded, merged): no current disc
                // until the window has found the disc that was selected
};

// What one operation changed.
struct CatalogueChange {
    enum class Kind {
        DocumentReplaced,   // the whole document; replacement says how
        DiscAppended,       // a new disc at the end of Discs
        DiscAttached,       // a disc's tree and counts from a read made elsewhere
        DiscTreeReplaced,   // a disc's tree, brought up to date (a rescan)
        DiscFieldsSet,      // a disc's fields
        DiscRemoved,        // a disc left Discs; later discs moved one place back
        IndexPropertiesSet, // the catalogue's Title and Memo
        CurrentDiscSet,     // another disc (or none) is current
        ModifiedSet,        // the modified flag was set, also to the value it had
    };
    Kind kind = Kind::DocumentReplaced;
    // The disc's place in Discs; for DiscRemoved the place it had; none for the document's
    // changes and for no current disc.
    std::optional<std::size_t> disc;
    Replacement replacement = Replacement::New; // DocumentReplaced only
    bool modified = false;                      // ModifiedSet only: the new value
};

class CatalogueModel {
public:
    using Listener = std::function<void(const CatalogueChange&)>;
    using ListenerId = std::size_t;

    CatalogueModel() = default;
    CatalogueModel(const CatalogueModel&) = delete;
    CatalogueModel& operator=(const CatalogueModel&) = delete;

    // Listeners are told in the order they started listening. One that throws ends the
    // telling; the change itself has been made.
    ListenerId Listen(Listener listener);
    void StopListening(ListenerId id);

    // ---- Reads ----
    // None until the first ReplaceDocument (or an AppendDisc that had to make one).
    CatalogueView Document() const { return document_; }
    DiscView CurrentDisc() const { return currentDisc_; }
    bool Modified() const { return modified_; }
    // The place of disc in Discs; none for no disc or one of another document.
    std::optional<std::size_t> PositionOf(const DiscView& disc) const;

    // ---- Operations ----
    // document becomes the catalogue; the current disc as how says.
    void ReplaceDocument(const CatalogueView& document, Replacement how);
    // A new disc at the end of Discs with fields and then extra, its Root numbered with the
    // next directory ID. A document is made first when there is none (no notice of that: there
    // was nothing to show). The disc does not become current.
    DiscView AppendDisc(const DiscFields& fields, const std::vector<DiscAttribute>& extra = {});
    // What a read found becomes disc's: reading's Root (moved when reading is a detached disc
    // of this document, else copied) and its DirCount and FileCount where it has them (an
    // absent count leaves the disc's as it is); LastDirectoryID becomes lastDirectoryID.
    void AttachDisc(const DiscView& disc, const DiscView& reading,
                    std::string_view lastDirectoryID);
    // Brings disc's tree up to date: replace runs on this document (it may hand out directory
    // IDs) and changes nothing but disc.
    void ReplaceDiscTree(const DiscView& disc,
                         const std::function<void(const CatalogueView&)>& replace);
    // Writes all of fields into disc.
    void SetDiscFields(const DiscView& disc, const DiscFields& fields);
    // Takes disc out of Discs; the current disc becomes none when it was that one. Returns the
    // place it had.
    std::size_t RemoveDisc(const DiscView& disc);
    // The catalogue's Title and Memo (stored form).
    void SetIndexProperties(std::string_view title, std::string_view memo);
    // The disc the panel shows and the disc commands act on; none is allowed. Told only when
    // it changes.
    void SetCurrentDisc(const DiscView& disc);
    // Told at every call, also one that repeats the value: Save follows the flag even after a
    // long operation has switched Save off.
    void SetModified(bool value);

private:
    // The place of disc, which must be one of Discs (a consistency check otherwise).
    std::size_t PlaceOf(const DiscView& disc, int line) const;
    void Tell(const CatalogueChange& change);
    void Tell(CatalogueChange::Kind kind, std::optional<std::size_t> disc);

    CatalogueView document_;
    DiscView currentDisc_;
    bool modified_ = false;
    std::vector<std::pair<ListenerId, Listener>> listeners_;
    ListenerId nextId_ = 1;
};

// The fields of disc as stored.
DiscFields FieldsOf(const DiscView& disc);

} // namespace shelvarium
