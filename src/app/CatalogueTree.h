// The catalogue tree: one node per disc and one per directory below a disc's root, built from
// the document as a whole, in the tree's order; what the selected node stands for; a node
// revealed for a search hit. The rest of the window asks this unit, never the nodes.
#pragma once

#include "app/DirectoryIndex.h"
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
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace shelvarium {

class TImageList;
class TTreeNode;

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
class TTreeOrder {
public:
    TTreeOrder();
    bool Less(const QString& a, const QString& b) const;

private:
    // Shared by copies: a collator is only read once opened.
    std::shared_ptr<UCollator> collator_;
};

// The file names of directory, in document order, as the file list shows them.
QStringList FileNames(const IXMLDirectoryType& directory);

class TCatalogueTree : public QObject {
    Q_OBJECT
public:
    // The tree control TreeView, made in parent, its node pictures from images (0 and 1 a
    // disc, plain and selected; 2 and 3 a directory).
    TCatalogueTree(const TImageList& images, QWidget* parent);
    ~TCatalogueTree() override;

    // The control, for the window's layout.
    QTreeWidget* View() const { return view_; }

    // Deletes every node and forgets the directories of the last build.
    void Clear();
    // Makes the nodes of every disc of document, each disc's subtree already in the tree's
    // order, and indexes their directories; they join the tree with Sort.
    void Build(const IXMLShelvariumDataType& document);
    // Puts the discs' nodes of the last Build into the tree, in the tree's order.
    void Sort();
    // Selects the node of disc, opens it by one level and scrolls it into view; nothing when it
    // has none.
    void SelectDisc(const IXMLDiscType& disc);

    // What the selected node stands for: its disc and directory (a disc node: the disc's Root).
    // A node whose ID is not a plain number gives its disc and no directory; no selection
    // gives neither.
    struct Place {
        IXMLDiscType disc;
        IXMLDirectoryType directory;
    };
    Place Selected() const;

    // Selects the node of directory (a Root stands for its disc's node) of disc number disc,
    // after opening every level above it (top down) and the node itself by one level, and
    // scrolls it into view. A directory without a node of its own gets the nearest node above
    // it, at least the disc's. False when the disc has no node.
    bool Reveal(std::size_t disc, const IXMLDirectoryType& directory);
    // Closes every node.
    void CollapseAll();
    // Forgets the directories of the last build, so that no click finds one of them.
    void ForgetDirectories() { directoryIndex_.Clear(); }

signals:
    // A click on a node.
    void Clicked();

private:
    // Adds the nodes of the directories below directory under parentNode, the whole subtree,
    // each node's children in the tree's order, and records the directories in the ID index,
    // in document order, as belonging to disc number disc.
    void AddDirectoryNodes(const IXMLDirectoryType& directory, QTreeWidgetItem* parentNode,
                           std::size_t disc);
    QTreeWidgetItem* DiscNode(std::size_t disc) const;
    QTreeWidgetItem* DirectoryNode(std::size_t disc, const IXMLDirectoryType& directory) const;

    QTreeWidget* view_;
    IXMLShelvariumDataType document_;   // of the last build
    std::vector<TTreeNode*> discNodes_; // built, not yet in the tree
    // Built with the tree: a directory ID to the first directory in pre-order that carries it
    // (disc by disc in document order), with the position of its disc in Discs.
    TDirectoryIndex directoryIndex_;
    // The order of the tree's nodes, taken anew by every build.
    TTreeOrder treeOrder_;
    QIcon discIcon_;
    QIcon directoryIcon_;
};

} // namespace shelvarium
