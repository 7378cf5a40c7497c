#include "app/CatalogueTree.h"

#include "app/CatalogueTreeModel.h"
#include "app/ImageList.h"
#include "dialogs/MemoText.h"

#include <QItemSelectionModel>
#include <QLocale>
#include <QMouseEvent>
#include <QTreeView>

#include <unicode/ucol.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <utility>

namespace shelvarium {

namespace {

// The tree control. It can be made to lay out its pending changes at once, so that the levels
// above a deep node can then be opened one at a time: Qt lays out levels that were opened while
// a layout was pending all together, one stack frame per level.
class CatalogueTreeView final : public QTreeView {
public:
    using QTreeView::QTreeView;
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
        QTreeView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (pressedOutside_ && event->buttons() != Qt::NoButton) {
            event->accept();
            return;
        }
        QTreeView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (std::exchange(pressedOutside_, false)) {
            event->accept();
            return;
        }
        QTreeView::mouseReleaseEvent(event);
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

TreeCollation::TreeCollation() {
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

bool TreeCollation::Less(const QString& a, const QString& b) const {
    return ucol_strcoll(collator_.get(), reinterpret_cast<const UChar*>(a.utf16()),
                        int32_t(a.size()), reinterpret_cast<const UChar*>(b.utf16()),
                        int32_t(b.size())) == UCOL_LESS;
}

CatalogueTree::CatalogueTree(const IconList& images, QWidget* parent)
    : view_(new CatalogueTreeView(parent)),
      model_(new CatalogueTreeModel(NodeIcon(images.Image(0), images.Image(1)),
                                    NodeIcon(images.Image(2), images.Image(3)),
                                    CatalogueTreeModel::Order(), view_)) {
    view_->setObjectName(QStringLiteral("TreeView"));
    view_->setAccessibleName(QStringLiteral("Catalogue"));
    view_->setAccessibleDescription(QStringLiteral("Discs and their directories"));
    view_->setHeaderHidden(true);
    view_->setIndentation(19);
    view_->setIconSize(QSize(16, 16));
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row is one line of the same font, so the view need not measure each one.
    view_->setUniformRowHeights(true);
    model_->SetOrder(treeOrder_);
    view_->setModel(model_);
    connect(view_, &QTreeView::clicked, this, &CatalogueTree::Clicked);
}

CatalogueTree::~CatalogueTree() {
    Unfollow();
    // Open rows are kept as persistent indexes, which every removal walks: closed first, a
    // tree opened deep down by a search goes in linear time.
    view_->collapseAll();
}

void CatalogueTree::Clear() {
    view_->collapseAll();
    model_->Reset(CatalogueView());
    document_ = {};
}

void CatalogueTree::Build(const CatalogueView& document) {
    document_ = document;
    treeOrder_ = TreeCollation();
}

void CatalogueTree::Sort() {
    model_->SetOrder(treeOrder_);
    view_->collapseAll();
    model_->Reset(document_);
}

void CatalogueTree::SelectDisc(const DiscView& disc) {
    QModelIndex node;
    if (disc && document_) {
        const DiscListView discs = document_.Discs();
        std::size_t position = 0;
        while (position < discs.ItemCount() && !(discs.Disc(position) == disc))
            ++position;
        node = model_->DiscIndex(position);
    }
    if (!node.isValid()) {
        // Qt moves the current row to a neighbour when the current one goes: nothing stays.
        view_->selectionModel()->clear();
        return;
    }
    view_->setCurrentIndex(node);
    if (model_->canFetchMore(node))
        model_->fetchMore(node);
    view_->expand(node);
    view_->scrollTo(node);
}

void CatalogueTree::Follow(CatalogueModel& model) {
    Unfollow();
    followed_ = &model;
    listener_ = model.Listen([this](const CatalogueChange& change) { CatalogueChanged(change); });
}

void CatalogueTree::Unfollow() {
    if (followed_)
        followed_->StopListening(listener_);
    followed_ = nullptr;
}

void CatalogueTree::CatalogueChanged(const CatalogueChange& change) {
    // A tree of another document (not built yet since a replacement) waits for its rebuild.
    if (!change.disc || !document_ || !(document_ == followed_->Document()))
        return;
    using Kind = CatalogueChange::Kind;
    switch (change.kind) {
    case Kind::DiscAppended:
        DiscInserted(*change.disc);
        break;
    case Kind::DiscAttached:
    case Kind::DiscTreeReplaced:
    case Kind::DiscFieldsSet:
        DiscChanged(*change.disc);
        break;
    case Kind::DiscRemoved:
        DiscRemoved(*change.disc);
        break;
    default:
        break;
    }
}

void CatalogueTree::DiscInserted(std::size_t position) {
    view_->collapseAll();
    model_->DiscInserted(position);
}

void CatalogueTree::DiscChanged(std::size_t position) {
    view_->collapseAll();
    model_->DiscChanged(position);
}

void CatalogueTree::DiscRemoved(std::size_t position) {
    view_->collapseAll();
    model_->DiscRemoved(position);
}

CatalogueTree::Place CatalogueTree::Selected() const {
    Place place;
    const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
    if (selected.isEmpty() || !document_)
        return place;
    // The row's own elements, not the first directory that carries its ID: a catalogue edited
    // by hand may repeat an ID in another disc.
    const QModelIndex node = selected.front();
    const DiscListView discs = document_.Discs();
    const std::optional<std::size_t> disc = model_->DiscOf(node);
    if (!disc || *disc >= discs.ItemCount())
        return place;
    place.disc = discs.Disc(*disc);
    // An ID that is not a plain number leads nowhere: the node's own disc, no files.
    if (node.data(kTreeNodeIdRole).isValid())
        place.directory = model_->DirectoryOf(node);
    return place;
}

bool CatalogueTree::Reveal(std::size_t disc, const DirectoryView& directory) {
    const QModelIndex node = model_->DirectoryIndex(disc, directory);
    if (!node.isValid())
        return false;
    // Opened from the top down, after the pending layout and each level laid out as it
    // opens, so that no depth of nesting costs Qt a stack frame per level (as its own
    // opening in scrollTo, or levels opened while a layout is pending, would).
    static_cast<CatalogueTreeView*>(view_)->LayOutNow();
    std::vector<QModelIndex> above;
    for (QModelIndex parentNode = node.parent(); parentNode.isValid();
         parentNode = parentNode.parent())
        above.push_back(parentNode);
    for (auto level = above.rbegin(); level != above.rend(); ++level)
        view_->expand(*level);
    if (model_->canFetchMore(node))
        model_->fetchMore(node);
    view_->expand(node);
    view_->scrollTo(node);
    view_->setCurrentIndex(node);
    return true;
}

void CatalogueTree::CollapseAll() {
    view_->collapseAll();
}

} // namespace shelvarium
