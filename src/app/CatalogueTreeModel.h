// The catalogue tree as an item model over the document: one row per disc at the top, one row
// per directory below, nested as on the disc. Rows are made only when they are first shown: the
// discs at a reset, a directory's subdirectories when the view first opens or asks for it. So a
// catalogue of millions of names opens as fast as one of a few, and an edit changes the rows of
// one disc instead of the whole tree.
#pragma once

#include "catalogue/CatalogueCursor.h"
#include "catalogue/ShelvariumData.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace shelvarium {

class CatalogueTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The order of sibling rows: true when text a comes before text b. Rows whose texts are
    // equivalent keep the order of their elements in the document.
    using Order = std::function<bool(const QString& a, const QString& b)>;

    // An empty tree until Reset gives it a document; the model keeps that document alive. discIcon
    // decorates the disc rows, directoryIcon all others.
    CatalogueTreeModel(QIcon discIcon, QIcon directoryIcon, Order order, QObject* parent = nullptr);
    ~CatalogueTreeModel() override;

    // Takes the order for every later sort; the rows already made keep theirs until Reset.
    void SetOrder(Order order);

    // ---- Changes of the document ----
    // Starts over with document (New, Open, a load): the disc rows, every one closed.
    void Reset(const CatalogueView& document);
    // The disc now at position disc of Discs is new (later discs moved one place on): its row
    // joins the others at its place in the order.
    void DiscInserted(std::size_t disc);
    // The disc that was at position disc of Discs is gone (later discs moved one place back):
    // its row and all rows below it go.
    void DiscRemoved(std::size_t disc);
    // The disc at position disc has a new title or a new directory tree: the row shows the
    // title and moves to its place in the order, keeping its selection and open state; its
    // directory rows go, and the first level is made again at once when it had been made
    // (an open row stays open with its new children), otherwise when it is first shown.
    void DiscChanged(std::size_t disc);

    // ---- Rows and the document ----
    // The row of the disc at position disc of Discs; invalid when there is none.
    QModelIndex DiscIndex(std::size_t disc) const;
    // The row that shows directory of the disc at position disc (a Root stands for its disc's
    // row), making the rows above it as needed. When the directory has no row of its own (it
    // is not one of the items below that disc's Root), the nearest row above it, at least the
    // disc's; invalid when the disc has no row.
    QModelIndex DirectoryIndex(std::size_t disc, const DirectoryView& directory);
    // The position in Discs of the disc that index belongs to; none for an invalid index.
    std::optional<std::size_t> DiscOf(const QModelIndex& index) const;
    // The directory that index shows: a disc row shows its Root. None for an invalid index or
    // a disc without a Root element.
    DirectoryView DirectoryOf(const QModelIndex& index) const;

    // ---- QAbstractItemModel ----
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node;

    Node* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(Node* node) const;
    // The disc's row, found by its position in Discs; none when there is none.
    Node* DiscNode(std::size_t disc) const;
    // A new disc row for the Disc element at position disc.
    Node* MakeDiscNode(const ElementCursor& discElement, std::size_t disc) const;
    // Reads the disc's title and root from its element again.
    void ReadDisc(Node* node) const;
    // Where a disc row goes among the others (themselves in order): before the first that
    // comes after it.
    std::size_t DiscPlace(const Node* node) const;
    // Makes the rows of node's subdirectories when they are not made yet.
    void Fetch(Node* node);
    // Drops the rows below node, telling the views; node is left unfetched.
    void DropChildren(Node* node);
    // Frees node and every node below it without recursion.
    static void Free(Node* node);
    void Renumber(std::size_t from);

    QIcon discIcon_;
    QIcon directoryIcon_;
    Order order_;
    CatalogueView document_;
    std::vector<Node*> discs_; // the disc rows in the tree's order
};

} // namespace shelvarium
