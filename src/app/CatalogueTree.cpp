#include "app/CatalogueTree.h"

#include "app/ImageList.h"
#include "dialogs/MemoText.h"

#include <QLocale>
#include <QMouseEvent>
#include <QTreeWidget>

#include <unicode/ucol.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <utility>

namespace shelvarium {

// One node of the catalogue tree. Text, picture and ID live in the node itself rather than in
// QTreeWidgetItem's generic role list: a catalogue has a hundred thousand of them. It also
// remembers the position of its disc in Discs, so that a node whose ID is unusable still
// leads to its disc.
class TTreeNode final : public QTreeWidgetItem {
public:
    TTreeNode(std::string_view text, std::optional<qint32> id, const QIcon& icon, std::size_t disc)
        : QTreeWidgetItem(UserType), text_(FromDocument(text)), icon_(icon), disc_(disc),
          id_(id.value_or(0)), hasId_(id.has_value()) {}

    QVariant data(int column, int role) const override {
        if (column == 0) {
            switch (role) {
            case Qt::DisplayRole:
                return text_;
            case Qt::DecorationRole:
                return icon_;
            case kTreeNodeIdRole:
                return hasId_ ? QVariant(id_) : QVariant();
            default:
                break;
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

    const QString& Text() const { return text_; }
    std::size_t Disc() const { return disc_; }
    std::optional<qint32> ID() const { return hasId_ ? std::optional<qint32>(id_) : std::nullopt; }

private:
    QString text_;
    QIcon icon_;
    std::size_t disc_;
    qint32 id_;
    bool hasId_;
};

namespace {

// The tree control. It can be made to lay out its pending changes at once, so that the levels
// above a deep node can then be opened one at a time: Qt lays out levels that were opened while
// a layout was pending all together, one stack frame per level.
class TTreeView final : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    void LayOutNow() { executeDelayedItemsLayout(); }

protected:
    // A click below or beside the nodes keeps the selection, so the highlight never leaves the
    // node whose disc the panel and the file list show. What follows such a press (a drag, the
    // release) is not taken as a selection either.
    void mousePressEvent(QMouseEvent* event) override {
        pressedOutside_ = !indexAt(event->position().toPoint()).isValid();
        if (pressedOutside_) {
            event->accept();
            return;
        }
        QTreeWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (pressedOutside_ && event->buttons() != Qt::NoButton) {
            event->accept();
            return;
        }
        QTreeWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (std::exchange(pressedOutside_, false)) {
            event->accept();
            return;
        }
        QTreeWidget::mouseReleaseEvent(event);
    }

private:
    bool pressedOutside_ = false;
};

// A picture for a tree node: the plain picture, and the selected one for a selected node.
QIcon NodeIcon(const QIcon& plain, const QIcon& selected) {
    QIcon icon;
    for (int size : {16, 32}) {
        icon.addPixmap(plain.pixmap(size, size), QIcon::Normal);
        icon.addPixmap(selected.pixmap(size, size), QIcon::Selected);
    }
    return icon;
}

// Puts nodes in the tree's order: alphabetical by collator, equal texts in the order given.
void SortNodes(std::vector<TTreeNode*>& nodes, const TTreeOrder& order) {
    if (nodes.size() > 1)
        std::stable_sort(nodes.begin(), nodes.end(), [&](const TTreeNode* a, const TTreeNode* b) {
            return order.Less(a->Text(), b->Text());
        });
}

QList<QTreeWidgetItem*> AsItems(const std::vector<TTreeNode*>& nodes) {
    return QList<QTreeWidgetItem*>(nodes.begin(), nodes.end());
}

// Deletes nodes and everything below them without recursion. Qt deletes a node's children
// from the node's destructor, one stack frame per level, which a hand-edited catalogue nested
// deep enough would overflow; here every node goes once its children are gone, its first child
// always next.
void DeleteNodes(const QList<QTreeWidgetItem*>& nodes) {
    std::vector<QTreeWidgetItem*> path;
    for (QTreeWidgetItem* top : nodes) {
        path.push_back(top);
        while (!path.empty()) {
            QTreeWidgetItem* node = path.back();
            if (node->childCount() > 0) {
                path.push_back(node->child(0));
            } else {
                path.pop_back();
                delete node; // leaves its parent, whose next child moves up to the front
            }
        }
    }
}

} // namespace

std::optional<qint32> ParseDirectoryID(std::string_view text) {
    const std::size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == sign)
        return std::nullopt;
    // Only the text that the number writes back reads as that number: no leading zeros, no
    // "-0", no "+" (from_chars refuses that one itself) and nothing after the digits.
    if (text[sign] == '0' && text.size() > 1)
        return std::nullopt;
    qint32 value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

TTreeOrder::TTreeOrder() {
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    UErrorCode error = U_ZERO_ERROR;
    collator_.reset(ucol_open(locale.name().toLatin1().constData(), &error), ucol_close);
    ucol_setAttribute(collator_.get(), UCOL_CASE_FIRST, UCOL_LOWER_FIRST, &error);
    if (U_FAILURE(error))
        throw std::runtime_error(std::string("No collator for the tree's order: ") +
                                 u_errorName(error));
}

bool TTreeOrder::Less(const QString& a, const QString& b) const {
    return ucol_strcoll(collator_.get(), reinterpret_cast<const UChar*>(a.utf16()),
                        int32_t(a.size()), reinterpret_cast<const UChar*>(b.utf16()),
                        int32_t(b.size())) == UCOL_LESS;
}

QStringList FileNames(const IXMLDirectoryType& directory) {
    const IXMLFilenamesType files = directory.Filenames();
    QStringList names;
    names.reserve(qsizetype(files.ItemCount()));
    for (std::size_t i = 0; i < files.ItemCount(); ++i)
        names << FromDocument(files.Filename(i).Text());
    return names;
}

TCatalogueTree::TCatalogueTree(const TImageList& images, QWidget* parent)
    : view_(new TTreeView(parent)), discIcon_(NodeIcon(images.Image(0), images.Image(1))),
      directoryIcon_(NodeIcon(images.Image(2), images.Image(3))) {
    view_->setObjectName(QStringLiteral("TreeView"));
    view_->setAccessibleName(QStringLiteral("Catalogue"));
    view_->setAccessibleDescription(QStringLiteral("Discs and their directories"));
    view_->setHeaderHidden(true);
    view_->setColumnCount(1);
    view_->setIndentation(19);
    view_->setIconSize(QSize(16, 16));
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(view_, &QTreeWidget::itemClicked, this, &TCatalogueTree::Clicked);
}

TCatalogueTree::~TCatalogueTree() {
    Clear(); // before Qt's own, recursive deletion of what is left
}

void TCatalogueTree::Clear() {
    // Open nodes are kept as persistent indexes, which every removal walks: closed first, a
    // tree opened deep down by a search goes in linear time.
    view_->collapseAll();
    DeleteNodes(view_->invisibleRootItem()->takeChildren());
    view_->clear();
    DeleteNodes(AsItems(discNodes_));
    discNodes_.clear();
    directoryIndex_.Clear();
    document_ = {};
}

void TCatalogueTree::Build(const IXMLShelvariumDataType& document) {
    document_ = document;
    directoryIndex_.Clear(document);
    // Each disc's subtree is built and ordered before it joins the tree, so that the view
    // hears of it once rather than once per node, and so that no sorting of Qt's own (which
    // recurses once per level) is needed.
    treeOrder_ = TTreeOrder();
    const IXMLDiscsType discs = document.Discs();
    discNodes_.reserve(discs.ItemCount());
    for (std::size_t i = 0; i < discs.ItemCount(); ++i) {
        const IXMLDiscType disc = discs.Disc(i);
        const IXMLDirectoryType root = disc.Root();
        const std::optional<qint32> id = ParseDirectoryID(root.ID());
        auto* node = new TTreeNode(disc.Title(), id, discIcon_, i);
        discNodes_.push_back(node);
        if (id)
            directoryIndex_.Add(*id, i, root, node);
        AddDirectoryNodes(root, node, i);
    }
}

void TCatalogueTree::Sort() {
    SortNodes(discNodes_, treeOrder_);
    view_->addTopLevelItems(AsItems(discNodes_));
    discNodes_.clear();
}

void TCatalogueTree::AddDirectoryNodes(const IXMLDirectoryType& directory,
                                       QTreeWidgetItem* parentNode, std::size_t disc) {
    // A stack instead of recursion: a hand-edited catalogue may nest without limit. The walk
    // takes the directories in document order, each before its subdirectories, which is the
    // order in which the index keeps the first of equal IDs. The nodes of one directory's
    // subdirectories are made together and join their parent in the tree's order at once.
    struct Pending {
        IXMLDirectoryType directory;
        TTreeNode* node;
    };
    std::vector<Pending> pending;
    std::vector<TTreeNode*> siblings;
    auto addChildren = [&](const IXMLDirectoryType& parent, QTreeWidgetItem* parentItem) {
        const IXMLDirectoriesType children = parent.Directories();
        const std::size_t count = children.ItemCount();
        if (count == 0)
            return;
        const std::size_t first = pending.size();
        siblings.clear();
        for (std::size_t i = 0; i < count; ++i) {
            IXMLDirectoryType child = children.Directory(i);
            auto* node =
                new TTreeNode(child.Name(), ParseDirectoryID(child.ID()), directoryIcon_, disc);
            siblings.push_back(node);
            pending.push_back({std::move(child), node});
        }
        std::reverse(pending.begin() + std::ptrdiff_t(first), pending.end());
        SortNodes(siblings, treeOrder_);
        parentItem->addChildren(AsItems(siblings));
    };
    addChildren(directory, parentNode);
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (const std::optional<qint32> id = next.node->ID())
            directoryIndex_.Add(*id, disc, next.directory, next.node);
        addChildren(next.directory, next.node);
    }
}

QTreeWidgetItem* TCatalogueTree::DiscNode(std::size_t disc) const {
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        auto* node = static_cast<TTreeNode*>(view_->topLevelItem(i));
        if (node->Disc() == disc)
            return node;
    }
    return nullptr;
}

void TCatalogueTree::SelectDisc(const IXMLDiscType& disc) {
    if (!disc || !document_)
        return;
    const IXMLDiscsType discs = document_.Discs();
    std::size_t position = 0;
    while (position < discs.ItemCount() && !(discs.Disc(position) == disc))
        ++position;
    if (QTreeWidgetItem* node = DiscNode(position)) {
        view_->setCurrentItem(node);
        node->setExpanded(true);
        view_->scrollToItem(node);
    }
}

TCatalogueTree::Place TCatalogueTree::Selected() const {
    Place place;
    const QList<QTreeWidgetItem*> selected = view_->selectedItems();
    if (selected.isEmpty() || !document_)
        return place;
    const auto* node = static_cast<const TTreeNode*>(selected.front());
    const IXMLDiscsType discs = document_.Discs();
    const std::optional<qint32> id = node->ID();
    const auto found = id ? directoryIndex_.Find(*id) : std::nullopt;
    if (found && found->disc < discs.ItemCount()) {
        place.disc = discs.Disc(found->disc);
        place.directory = found->directory;
    } else if (node->Disc() < discs.ItemCount()) {
        // An ID that is not a plain number leads nowhere: the node's own disc, no files.
        place.disc = discs.Disc(node->Disc());
    }
    return place;
}

bool TCatalogueTree::Reveal(std::size_t disc, const IXMLDirectoryType& directory) {
    QTreeWidgetItem* node = DirectoryNode(disc, directory);
    if (!node)
        return false;
    // Opened from the top down, after the pending layout and each level laid out as it
    // opens, so that no depth of nesting costs Qt a stack frame per level (as its own
    // opening in scrollTo, or levels opened while a layout is pending, would).
    static_cast<TTreeView*>(view_)->LayOutNow();
    std::vector<QTreeWidgetItem*> above;
    for (QTreeWidgetItem* parentNode = node->parent(); parentNode;
         parentNode = parentNode->parent())
        above.push_back(parentNode);
    for (auto level = above.rbegin(); level != above.rend(); ++level)
        (*level)->setExpanded(true);
    node->setExpanded(true);
    view_->scrollToItem(node);
    view_->setCurrentItem(node);
    return true;
}

void TCatalogueTree::CollapseAll() {
    view_->collapseAll();
}

QTreeWidgetItem* TCatalogueTree::DirectoryNode(std::size_t disc,
                                               const IXMLDirectoryType& directory) const {
    // The index answers at once when the directory's ID leads to this very directory.
    if (const std::optional<qint32> id = ParseDirectoryID(directory.ID())) {
        const auto entry = directoryIndex_.Find(*id);
        if (entry && entry->node && entry->disc == disc && entry->directory == directory)
            return entry->node;
    }
    // Otherwise (an ID that is no plain number, or one that another directory carries first)
    // from the disc's node down, level by level, along the directory's ancestors.
    auto* node = static_cast<TTreeNode*>(DiscNode(disc));
    if (!node)
        return nullptr;
    std::vector<IXMLDirectoryType> path; // from the directory up to just below the Root
    for (IXMLDirectoryType d = directory; d && d.NodeName() == "Directory";
         d = d.Parent().Parent().AsDirectory())
        path.push_back(d);
    for (auto level = path.rbegin(); level != path.rend(); ++level) {
        const std::optional<qint32> id = ParseDirectoryID(level->ID());
        const QString name = FromDocument(level->Name());
        TTreeNode* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i) {
            auto* child = static_cast<TTreeNode*>(node->child(i));
            if (child->ID() == id && child->Text() == name)
                next = child;
        }
        if (!next)
            break; // the nearest node above it
        node = next;
    }
    return node;
}

} // namespace shelvarium
