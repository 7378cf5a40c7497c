/*
 * Implements CatalogueModel. Each operation on one disc first finds the disc's place in Discs
 * through PlaceOf, which throws AssertionFailure for a disc that is not there. It then changes the
 * document through the views and tells listeners a CatalogueChange that carries that place.
 * Listeners are kept as id and function pairs and are told in the order they were added. The model
 * keeps currentDisc_ in step with ReplaceDocument, RemoveDisc and SetCurrentDisc.
 */
#include "catalogue/CatalogueModel.h"

#include <algorithm>
#include <string>
#include <utility>

namespace shelvarium {

CatalogueModel::ListenerId CatalogueModel::Listen(Listener listener) {
    // Ids count up from 1 and are never handed out twice by one model, even after StopListening.
    const ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void CatalogueModel::StopListening(ListenerId id) {
    // Erases every entry with that id; an id that is not listening erases nothing.
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// A linear search that compares disc with each item of Discs, so its cost grows with the number of
// discs. It gives none for a null view, for no document, or for a disc that is not found.
std::optional<std::size_t> CatalogueModel::PositionOf(const DiscView& disc) const {
    if (!disc || !document_)
        return std::nullopt;
    const DiscListView discs = document_.Discs();
    for (std::size_t i = 0; i < discs.ItemCount(); ++i)
        if (discs.Disc(i) == disc)
            return i;
    return std::nullopt;
}

std::size_t CatalogueModel::PlaceOf(const DiscView& disc, int line) const {
    const std::optional<std::size_t> place = PositionOf(disc);
    // line is the caller's __LINE__, so the failure names the operation that was handed a foreign
    // disc.
    if (!place)
        throw AssertionFailure("Assertion failed: the disc belongs to the catalogue",
                               "CatalogueModel", line);
    return *place;
}

void CatalogueModel::Tell(const CatalogueChange& change) {
    // A copy: a listener may stop listening (or start another) while it is told.
    const auto listeners = listeners_;
    for (const auto& entry : listeners)
        entry.second(change);
}

void CatalogueModel::Tell(CatalogueChange::Kind kind, std::optional<std::size_t> disc) {
    CatalogueChange change;
    change.kind = kind;
    change.disc = disc;
    Tell(change);
}

void CatalogueModel::ReplaceDocument(const CatalogueView& document, Replacement how) {
    // currentDisc_ is cleared for every Replacement. Only Opened with at least one disc picks disc
    // 0, so a datafile with 3 discs tells place 0 and an empty one tells none.
    document_ = document;
    currentDisc_ = DiscView();
    std::optional<std::size_t> current;
    if (how == Replacement::Opened && document_) {
        const DiscListView discs = document_.Discs();
        if (discs.ItemCount() >= 1) {
            currentDisc_ = discs.Disc(0);
            current = 0;
        }
    }
    CatalogueChange change;
    change.kind = CatalogueChange::Kind::DocumentReplaced;
    change.disc = current;
    change.replacement = how;
    Tell(change);
}

namespace {

// Every field of fields into disc, in the order a new disc's attributes are written.
void WriteFields(const DiscView& disc, const DiscFields& fields) {
    disc.SetVendor(fields.Vendor);
    disc.SetTitle(fields.Title);
    disc.SetMediaType(fields.MediaType);
    disc.SetCreationDate(fields.CreationDate);
    disc.SetReadDate(fields.ReadDate);
    disc.SetDirCount(fields.DirCount);
    disc.SetFileCount(fields.FileCount);
    disc.SetMemo(fields.Memo);
}

} // namespace

DiscView CatalogueModel::AppendDisc(const DiscFields& fields,
                                    const std::vector<DiscAttribute>& extra) {
    // A document made here sends no DocumentReplaced; listeners learn of it only from the
    // DiscAppended below.
    if (!document_)
        document_ = CreateCatalogue();
    const DiscListView discs = document_.Discs();
    const DiscView disc = discs.Append();
    // The Root is numbered before the fields are written, with the next ID the document hands out.
    disc.Root().SetID(std::to_string(document_.AllocateDirectoryID()));
    WriteFields(disc, fields);
    for (const DiscAttribute& attribute : extra)
        disc.DomNode().append_attribute(attribute.Name.c_str()).set_value(attribute.Value.c_str());
    // The new disc is last, so with 4 discs after the append its place is 3.
    Tell(CatalogueChange::Kind::DiscAppended, discs.ItemCount() - 1);
    return disc;
}

void CatalogueModel::AttachDisc(const DiscView& disc, const DiscView& reading,
                                std::string_view lastDirectoryID) {
    // Checked first, so a disc of another document throws before its Root is touched.
    const std::size_t place = PlaceOf(disc, __LINE__);
    disc.ReplaceRoot(reading.Root());
    const pugi::xml_node read = reading.DomNode();
    if (const pugi::xml_attribute count = read.attribute(names::kDirCount))
        disc.SetDirCount(count.value());
    if (const pugi::xml_attribute count = read.attribute(names::kFileCount))
        disc.SetFileCount(count.value());
    // Set to the caller's value as given, not worked out from the attached tree.
    document_.SetLastDirectoryID(lastDirectoryID);
    Tell(CatalogueChange::Kind::DiscAttached, place);
}

void CatalogueModel::ReplaceDiscTree(const DiscView& disc,
                                     const std::function<void(const CatalogueView&)>& replace) {
    const std::size_t place = PlaceOf(disc, __LINE__);
    replace(document_);
    Tell(CatalogueChange::Kind::DiscTreeReplaced, place);
}

void CatalogueModel::SetDiscFields(const DiscView& disc, const DiscFields& fields) {
    const std::size_t place = PlaceOf(disc, __LINE__);
    WriteFields(disc, fields);
    Tell(CatalogueChange::Kind::DiscFieldsSet, place);
}

std::size_t CatalogueModel::RemoveDisc(const DiscView& disc) {
    // The place is taken before the removal, because afterwards PositionOf can no longer find the
    // disc.
    const std::size_t place = PlaceOf(disc, __LINE__);
    document_.Discs().Remove(disc);
    const bool wasCurrent = currentDisc_ == disc;
    if (wasCurrent)
        currentDisc_ = DiscView();
    // DiscRemoved goes out before CurrentDiscSet, so listeners see the disc leave before the
    // selection clears.
    Tell(CatalogueChange::Kind::DiscRemoved, place);
    if (wasCurrent)
        Tell(CatalogueChange::Kind::CurrentDiscSet, std::nullopt);
    return place;
}

void CatalogueModel::SetIndexProperties(std::string_view title, std::string_view memo) {
    // Unlike AppendDisc, no document is made here.
    if (!document_)
        throw AssertionFailure("Assertion failed: Document <> nil", "CatalogueModel", __LINE__);
    document_.SetTitle(title);
    document_.SetMemo(memo);
    Tell(CatalogueChange::Kind::IndexPropertiesSet, std::nullopt);
}

void CatalogueModel::SetCurrentDisc(const DiscView& disc) {
    // Repeating the current disc tells nothing. A null disc is allowed, and PositionOf then gives
    // none.
    if (currentDisc_ == disc)
        return;
    currentDisc_ = disc;
    Tell(CatalogueChange::Kind::CurrentDiscSet, PositionOf(disc));
}

void CatalogueModel::SetModified(bool value) {
    // The flag is stored and told every time, even when the value does not change.
    modified_ = value;
    CatalogueChange change;
    change.kind = CatalogueChange::Kind::ModifiedSet;
    change.modified = value;
    Tell(change);
}

DiscFields FieldsOf(const DiscView& disc) {
    return {std::string(disc.Vendor()),    std::string(disc.Title()),
            std::string(disc.MediaType()), std::string(disc.CreationDate()),
            std::string(disc.ReadDate()),  std::string(disc.DirCount()),
            std::string(disc.FileCount()), std::string(disc.Memo())};
}

} // namespace shelvarium
