// The catalogue tree: one node per disc and one per directory below a disc's root, in the
// tree's order, shown from a model that makes a level's rows when they are first shown; what
// the selected node stands for; a node revealed for a search hit; one disc's rows changed in
// place after an edit. The rest of the window asks this unit, never the rows.
#pragma once

#include "catalogue/CatalogueModel.h"
#include "catalogue/ShelvariumData.h"

#include <QIcon>
#include <QObject>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct UCollator;
class QTreeView;
class QWidget;

namespace shelvarium {

class CatalogueTreeModel;
class IconList;

// The data role under which a tree node gives its directory ID (an int); a node whose ID text is
// not a plain 32-bit decimal integer gives an invalid QVariant there.
inline constexpr int kTreeNodeIdRole = Qt::UserRole;

// A directory ID as a tree node carries it: the value of a plain decimal integer that fits 32
// bits and reads back as the same text ("-" only before a non-zero number, no "+", blanks or
// leading zeros). Anything else gives none.
std::optional<qint32> ParseDirectoryID(std::string_view text);

// The order of the tree's nodes: alphabetical in the default locale, or in US English when
// that locale is C/POSIX, where Qt would compare character codes ("Banana" before "apple");
// accents after the plain letter, and of two texts that differ only in case, the one with the
// lower-case letter at the first difference first, in every locale ("apple" before "Apple",
// also in Danish, whose own rule puts capitals first). One ICU collator with lower case first.
class TreeCollation {
public:
    TreeCollation();
    bool Less(const QString& a, const QString& b) const;
    // The same, so that the order itself is the model's sibling comparison.
    bool operator()(const QString& a, const QString& b) const { return Less(a, b); }

private:
    // Shared by copies: a collator is only read once opened.
    std::shared_ptr<UCollator> collator_;
};

class CatalogueTree : public QObject {
    Q_OBJECT
public:
    // The tree control TreeView, made in parent, its node pictures from images (0 and 1 a
    // disc, plain and selected; 2 and 3 a directory).
    CatalogueTree(const IconList& images, QWidget* parent);
    ~CatalogueTree() override;

    // The control, for the window's layout.
    QTreeView* View() const { return view_; }
    // The rows the control shows.
    CatalogueTreeModel& Model() const { return *model_; }

    // Deletes every node.
    void Clear();
    // The document of the last Build.
    const CatalogueView& Document() const { return document_; }
    // Takes document, and the tree's order anew from the current locale, for Sort.
    void Build(const CatalogueView& document);
    // Shows the discs of the last Build, closed, in the tree's order; the rows below a disc are
    // made when they are first shown.
    void Sort();
    // Selects the node of disc, opens it by one level and scrolls it into view; with no disc, or
    // one without a node, nothing is selected.
    void SelectDisc(const DiscView& disc);

    // Listens to model from now until Unfollow or the tree's end (model must outlive both):
    // while the tree shows model's document (its last Build), each disc that changes changes
    // its rows alone, as below.
    void Follow(CatalogueModel& model);
    void Unfollow();

    // One disc changed in the document since the last Build; its rows change in place, the
    // others stay, and every node is closed as after a build. Position is the disc's place
    // in Discs: of the new disc (appended or inserted), of the edited disc, or the one the
    // removed disc had.
    void DiscInserted(std::size_t position);
    void DiscChanged(std::size_t position);
    void DiscRemoved(std::size_t position);

    // What the selected node stands for: the disc that holds its element and that element (a
    // disc node: the disc's Root), whatever other directory carries the same ID. A node whose
    // ID is not a plain number gives its disc and no directory; no selection gives neither.
    struct Place {
        DiscView disc;
        DirectoryView directory;
    };
    Place Selected() const;

    // Selects the node of directory (a Root stands for its disc's node) of disc number disc,
    // after opening every level above it (top down) and the node itself by one level, and
    // scrolls it into view. A directory without a node of its own gets the nearest node above
    // it, at least the disc's. False when the disc has no node.
    bool Reveal(std::size_t disc, const DirectoryView& directory);
    // Closes every node.
    void CollapseAll();

signals:
    // A click on a node.
    void Clicked();

private:
    void CatalogueChanged(const CatalogueChange& change);

    QTreeView* view_;
    CatalogueTreeModel* model_;
    CatalogueModel* followed_ = nullptr;
    CatalogueModel::ListenerId listener_ = 0;
    CatalogueView document_; // of the last build
    // The order of the tree's nodes, taken anew by every build.
    TreeCollation treeOrder_;
};

} // namespace shelvarium
