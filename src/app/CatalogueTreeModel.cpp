/*
 * Keeps a tree of heap-allocated Node rows over the document, and each QModelIndex carries its
 * Node pointer. Disc rows live in discs_, and a directory's rows are made by Fetch from its
 * element the first time a view calls fetchMore or DirectoryIndex needs them. Reset rebuilds the
 * disc rows, and DiscInserted, DiscRemoved and DiscChanged patch one disc row each. All of them
 * keep discs_ sorted by title under order_, with ties broken by document position, which
 * DiscPlace's binary search relies on. Every Node's row must equal its place among its siblings,
 * because IndexOf builds indexes from it.
 */
#include "app/CatalogueTreeModel.h"

#include "app/CatalogueTree.h" // ParseDirectoryID, kTreeNodeIdRole
#include "catalogue/CatalogueNames.h"

#include <algorithm>
#include <utility>

namespace shelvarium {

namespace {

// Takes the length from the view instead of looking for a terminating zero.
QString Text(const ElementCursor& element, const char* attribute) {
    const std::string_view text = element.Attribute(attribute);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// One row. The texts of a level are made together, when the level is first made, because
// sorting needs them all.
struct CatalogueTreeModel::Node {
    Node* parent = nullptr;    // none for a disc row
    Node* disc = nullptr;      // the disc row above it, itself for a disc
    ElementCursor element;     // the Root or Directory element shown
    ElementCursor discElement; // disc rows: the Disc element
    std::size_t discIndex = 0; // disc rows: the position in Discs
    // The node's place among its siblings (discs_ for a disc row, the parent's children
    // otherwise); IndexOf builds indexes from it, so it must follow every insert, erase and move.
    int row = 0;
    qint32 id = 0;
    // False when ParseDirectoryID rejects the ID text, and id is then 0.
    bool hasId = false;
    // True once Fetch has run, even when there were no subdirectories; DropChildren clears it so
    // the level is read again.
    bool fetched = false;
    QString text;
    std::vector<Node*> children; // in the tree's order, once fetched
};

CatalogueTreeModel::CatalogueTreeModel(QIcon discIcon, QIcon directoryIcon, Order order,
                                       QObject* parent)
    : QAbstractItemModel(parent), discIcon_(std::move(discIcon)),
      directoryIcon_(std::move(directoryIcon)), order_(std::move(order)) {}

CatalogueTreeModel::~CatalogueTreeModel() {
    // Free takes each disc's whole subtree, so only the top-level vector is walked here.
    for (Node* node : discs_)
        Free(node);
}

void CatalogueTreeModel::SetOrder(Order order) {
    order_ = std::move(order);
}

// ---- Changes of the document ----

void CatalogueTreeModel::Reset(const CatalogueView& document) {
    beginResetModel();
    for (Node* node : discs_)
        Free(node);
    discs_.clear();
    document_ = document;
    std::size_t position = 0;
    for (ElementCursor e = ElementCursor(document_).FirstDisc(); e; e = e.NextDisc())
        discs_.push_back(MakeDiscNode(e, position++));
    // Stable, so discs with equivalent titles stay in document order, the same order DiscPlace
    // searches with its discIndex tie-break.
    std::stable_sort(discs_.begin(), discs_.end(),
                     [this](const Node* a, const Node* b) { return order_(a->text, b->text); });
    // MakeDiscNode left every row at 0; rows now follow the sorted places.
    Renumber(0);
    endResetModel();
}

void CatalogueTreeModel::DiscInserted(std::size_t disc) {
    // Walks to the Disc element now at position disc; a position past the last disc changes
    // nothing.
    ElementCursor element = ElementCursor(document_).FirstDisc();
    for (std::size_t i = 0; i < disc && element; ++i)
        element = element.NextDisc();
    if (!element)
        return;
    // Shifts the later discs before the new row takes position disc, so no two disc rows share a
    // discIndex; discs at 0, 1, 2 and an insert at 1 give 0, 2, 3 and the new 1.
    for (Node* node : discs_)
        if (node->discIndex >= disc)
            ++node->discIndex;
    Node* node = MakeDiscNode(element, disc);
    // Found before the insert, among the other rows, which stay sorted.
    const std::size_t place = DiscPlace(node);
    beginInsertRows(QModelIndex(), int(place), int(place));
    discs_.insert(discs_.begin() + std::ptrdiff_t(place), node);
    Renumber(place);
    endInsertRows();
}

void CatalogueTreeModel::DiscRemoved(std::size_t disc) {
    Node* node = DiscNode(disc);
    if (node) {
        const int row = node->row;
        beginRemoveRows(QModelIndex(), row, row);
        discs_.erase(discs_.begin() + row);
        Renumber(std::size_t(row));
    }
    // Later positions close the gap even when the disc had no row.
    for (Node* other : discs_)
        if (other->discIndex > disc)
            --other->discIndex;
    if (node) {
        endRemoveRows();
        // Deleted after endRemoveRows, so the views are done with the row before its memory goes.
        Free(node);
    }
}

void CatalogueTreeModel::DiscChanged(std::size_t disc) {
    Node* node = DiscNode(disc);
    if (!node)
        return;
    // Read before DropChildren clears fetched.
    const bool wasFetched = node->fetched;
    DropChildren(node);
    ReadDisc(node);

    const auto from = std::size_t(node->row);
    // Taken out so that DiscPlace searches only the others, which are sorted, then put back at
    // once so discs_ matches the views again before beginMoveRows.
    discs_.erase(discs_.begin() + std::ptrdiff_t(from));
    const std::size_t place = DiscPlace(node);
    discs_.insert(discs_.begin() + std::ptrdiff_t(from), node);
    // Rows A, B, C, D with B (from 1) now sorting after C: without B its place is 2, but Qt's
    // destination, counted before the move, is 3, hence place + 1 when moving down.
    if (place != from) {
        // Qt counts the destination among the rows before the move.
        beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(),
                      int(place > from ? place + 1 : place));
        discs_.erase(discs_.begin() + std::ptrdiff_t(from));
        discs_.insert(discs_.begin() + std::ptrdiff_t(place), node);
        // Only rows from the nearer of the two places onward change number.
        Renumber(std::min(from, place));
        endMoveRows();
    }
    const QModelIndex index = IndexOf(node);
    // The title or ID may have changed even when the row did not move.
    emit dataChanged(index, index);
    // A level the view had made is made again at once, so an open row stays open.
    if (wasFetched)
        Fetch(node);
}

// ---- Rows and the document ----

QModelIndex CatalogueTreeModel::DiscIndex(std::size_t disc) const {
    Node* node = DiscNode(disc);
    return node ? IndexOf(node) : QModelIndex();
}

QModelIndex CatalogueTreeModel::DirectoryIndex(std::size_t disc, const DirectoryView& directory) {
    Node* node = DiscNode(disc);
    if (!node)
        return {};
    // The directory's ancestors up to the disc's Root, each an item of the level above.
    const ElementCursor root = node->element;
    std::vector<ElementCursor> path;
    ElementCursor d(directory);
    // The walk ends at the disc's Root, or at a null cursor when directory lies outside this disc;
    // a null Root ends it at once.
    while (d && root && !(d == root)) {
        if (!d.IsDirectoryItem())
            path.clear(); // the rows can reach no further down than this link
        else
            path.push_back(d);
        d = d.Parent().Parent();
    }
    if (!(d == root) || !root)
        return IndexOf(node); // not below this disc's Root
    // Root > A > B asked for B gives path [B, A]: Fetch makes Root's rows and A is found, then A's
    // rows and B; a missing level stops at the deepest row found.
    for (auto level = path.rbegin(); level != path.rend(); ++level) {
        // Fetch may announce new rows to the views, which is why this method is not const.
        Fetch(node);
        auto found = std::find_if(node->children.begin(), node->children.end(),
                                  [&](const Node* c) { return c->element == *level; });
        if (found == node->children.end())
            break;
        node = *found;
    }
    return IndexOf(node);
}

std::optional<std::size_t> CatalogueTreeModel::DiscOf(const QModelIndex& index) const {
    if (Node* node = NodeOf(index))
        return node->disc->discIndex;
    return std::nullopt;
}

DirectoryView CatalogueTreeModel::DirectoryOf(const QModelIndex& index) const {
    Node* node = NodeOf(index);
    if (!node || !node->element)
        return {};
    return node->element.ViewIn(document_).AsDirectory();
}

// ---- QAbstractItemModel ----

QModelIndex CatalogueTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Only column 0 exists, and a parent from another column has no children.
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    // An unfetched node's children are empty, so its rows appear only after fetchMore.
    const std::vector<Node*>& rows = parent.isValid() ? NodeOf(parent)->children : discs_;
    if (std::size_t(row) >= rows.size())
        return {};
    // The Node pointer travels inside the index; NodeOf reads it back.
    return createIndex(row, 0, rows[std::size_t(row)]);
}

QModelIndex CatalogueTreeModel::parent(const QModelIndex& child) const {
    Node* node = NodeOf(child);
    // Disc rows have no parent, so their parent is the invisible root.
    return node && node->parent ? IndexOf(node->parent) : QModelIndex();
}

int CatalogueTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return int(discs_.size());
    if (parent.column() != 0)
        return 0;
    return int(NodeOf(parent)->children.size());
}

int CatalogueTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool CatalogueTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return !discs_.empty();
    if (parent.column() != 0)
        return false;
    const Node* node = NodeOf(parent);
    if (node->fetched)
        return !node->children.empty();
    // Before its rows are made, a node answers from its element, so the view can draw an expander
    // without reading the level; Fetch starts at the same FirstDirectory.
    return bool(node->element.FirstDirectory());
}

bool CatalogueTreeModel::canFetchMore(const QModelIndex& parent) const {
    // Reset makes every disc row at once, so the invisible root never fetches.
    if (!parent.isValid() || parent.column() != 0)
        return false;
    return !NodeOf(parent)->fetched;
}

void CatalogueTreeModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() && parent.column() == 0)
        Fetch(NodeOf(parent));
}

QVariant CatalogueTreeModel::data(const QModelIndex& index, int role) const {
    const Node* node = NodeOf(index);
    if (!node || index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return node->text;
    case Qt::DecorationRole:
        // Rows without a parent are the disc rows.
        return node->parent ? directoryIcon_ : discIcon_;
    case kTreeNodeIdRole:
        return node->hasId ? QVariant(node->id) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags CatalogueTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- Nodes ----

CatalogueTreeModel::Node* CatalogueTreeModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex CatalogueTreeModel::IndexOf(Node* node) const {
    // Correct only while node->row is current.
    return createIndex(node->row, 0, node);
}

CatalogueTreeModel::Node* CatalogueTreeModel::DiscNode(std::size_t disc) const {
    // A linear search by position in Discs, since discs_ is kept in title order, not document
    // order.
    for (Node* node : discs_)
        if (node->discIndex == disc)
            return node;
    return nullptr;
}

CatalogueTreeModel::Node* CatalogueTreeModel::MakeDiscNode(const ElementCursor& discElement,
                                                           std::size_t disc) const {
    auto* node = new Node;
    // A disc row is its own disc, so DiscOf needs no special case for it.
    node->disc = node;
    node->discElement = discElement;
    node->discIndex = disc;
    ReadDisc(node);
    return node;
}

void CatalogueTreeModel::ReadDisc(Node* node) const {
    const ElementCursor root = node->discElement.Root();
    node->element = root;
    node->text = Text(node->discElement, names::kTitle);
    // A Root whose ID is not a plain number gives hasId false and id 0.
    const std::optional<qint32> id = ParseDirectoryID(root.Attribute(names::kID));
    node->id = id.value_or(0);
    node->hasId = id.has_value();
}

std::size_t CatalogueTreeModel::DiscPlace(const Node* node) const {
    // Equivalent titles keep the order of their discs in the document.
    auto before = [this](const Node* a, const Node* b) {
        if (order_(a->text, b->text))
            return true;
        if (order_(b->text, a->text))
            return false;
        // Discs titled X at positions 0 and 2 and a new X at position 1: the new row lands between
        // them.
        return a->discIndex < b->discIndex;
    };
    // upper_bound needs discs_ sorted by this same comparison, which Reset and every insert keep,
    // and node must not be in discs_ yet.
    return std::size_t(std::upper_bound(discs_.begin(), discs_.end(), node, before) -
                       discs_.begin());
}

void CatalogueTreeModel::Fetch(Node* node) {
    if (node->fetched)
        return;
    // Set before the loop and kept when there are no subdirectories, so an empty level is read
    // once and hasChildren then reports false.
    node->fetched = true;
    std::vector<Node*> children;
    for (ElementCursor e = node->element.FirstDirectory(); e; e = e.NextDirectory()) {
        auto* child = new Node;
        child->parent = node;
        child->disc = node->disc;
        child->element = e;
        child->text = Text(e, names::kName);
        const std::optional<qint32> id = ParseDirectoryID(e.Attribute(names::kID));
        child->id = id.value_or(0);
        child->hasId = id.has_value();
        child->fetched = false;
        children.push_back(child);
    }
    if (children.empty())
        return;
    // Stable, so equivalent names keep document order.
    std::stable_sort(children.begin(), children.end(),
                     [this](const Node* a, const Node* b) { return order_(a->text, b->text); });
    // Rows are numbered before the views hear of them.
    for (std::size_t i = 0; i < children.size(); ++i)
        children[i]->row = int(i);
    beginInsertRows(IndexOf(node), 0, int(children.size()) - 1);
    node->children = std::move(children);
    endInsertRows();
}

void CatalogueTreeModel::DropChildren(Node* node) {
    // With no rows there is nothing to announce, but fetched is still cleared so the level is read
    // again.
    if (node->children.empty()) {
        node->fetched = false;
        return;
    }
    beginRemoveRows(IndexOf(node), 0, int(node->children.size()) - 1);
    // Moved out inside the removal notice, so rowCount reports zero once it ends.
    std::vector<Node*> children = std::move(node->children);
    node->children.clear();
    endRemoveRows();
    node->fetched = false;
    // Freed only after endRemoveRows, so no view still uses these rows.
    for (Node* child : children)
        Free(child);
}

void CatalogueTreeModel::Free(Node* node) {
    // A hand-edited catalogue may nest without limit: a stack of our own, not recursion.
    std::vector<Node*> pending{node};
    while (!pending.empty()) {
        Node* next = pending.back();
        pending.pop_back();
        // Children are queued before their parent is deleted, since their pointers live in its
        // vector.
        pending.insert(pending.end(), next->children.begin(), next->children.end());
        delete next;
    }
}

void CatalogueTreeModel::Renumber(std::size_t from) {
    // Only disc rows; a directory level is numbered once in Fetch and keeps its rows until
    // dropped.
    for (std::size_t i = from; i < discs_.size(); ++i)
        discs_[i]->row = int(i);
}

} // namespace shelvarium
