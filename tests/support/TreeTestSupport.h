// Shared pieces of the tree and disc-command tests: catalogues built by hand, the tree and the
// disc panel as a user reads them, and clicks on tree nodes.
#pragma once

#include "support/AppTestSupport.h"

#include "dialogs/MemoText.h"
#include "support/FindDirectory.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include <cstddef>
#include <string>
#include <vector>

namespace apptest {

// Restores the default locale that a test changes.
class LocaleGuard {
public:
    LocaleGuard() : saved_(QLocale()) {}
    ~LocaleGuard() { QLocale::setDefault(saved_); }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    QLocale saved_;
};

// A catalogue written directory by directory; IDs are given explicitly, as in a datafile.
class CatalogueBuilder {
public:
    CatalogueBuilder() : doc(CreateCatalogue()) {
        doc.SetTitle("Test archive");
        doc.SetLastDirectoryID("");
    }

    // A disc with its root's ID and root files; fields get recognisable values.
    DiscView Disc(const char* title, const char* rootId, const QStringList& files = {}) {
        DiscView disc = doc.Discs().Append();
        disc.SetTitle(title);
        disc.SetVendor(std::string("Vendor of ") + title);
        disc.SetMediaType("CD-R");
        disc.SetCreationDate("2005-08-01");
        disc.SetReadDate("2006-01-02");
        disc.SetDirCount("3");
        disc.SetFileCount(std::to_string(files.size()));
        disc.SetMemo("");
        disc.Root().SetName("");
        disc.Root().SetID(rootId);
        AddFiles(disc.Root(), files);
        Raise(rootId);
        return disc;
    }

    DirectoryView Dir(const DirectoryView& parent, const char* name, const char* id,
                      const QStringList& files = {}) {
        DirectoryView dir = parent.Directories().Append();
        dir.SetName(name);
        dir.SetID(id);
        AddFiles(dir, files);
        Raise(id);
        return dir;
    }

    // Saves the catalogue as a datafile at path.
    void Write(const QString& path) const {
        WriteDatafile(doc, QFile::encodeName(path).toStdString());
    }

    CatalogueView doc;

private:
    static void AddFiles(const DirectoryView& dir, const QStringList& files) {
        for (const QString& f : files)
            dir.Filenames().Append().SetText(f.toStdString());
    }
    // LastDirectoryID follows the highest plain ID given, as a read would leave it.
    void Raise(const char* id) {
        const unsigned long value = ReadCounter(id);
        if (value > ReadCounter(doc.LastDirectoryID()))
            doc.SetLastDirectoryID(std::to_string(value));
    }
};

inline QTreeView* Tree(const MainWindow& form) {
    return form.findChild<QTreeView*>("TreeView");
}

// A row of the tree as a user sees it, read through the view and its model; the rows below it
// are made (fetched) when a test asks for them, as opening it would. "->" reads as on the
// node pointers of a widget tree. Kept as a persistent index, so a row that goes reads as none.
class TreeNode {
public:
    TreeNode() = default;
    TreeNode(std::nullptr_t) {}
    TreeNode(const QTreeView* view, const QModelIndex& index)
        : view_(const_cast<QTreeView*>(view)), index_(index) {}

    const TreeNode* operator->() const { return this; }
    explicit operator bool() const { return index_.isValid(); }
    bool operator==(const TreeNode& other) const { return index_ == other.index_; }

    QModelIndex Index() const { return index_; }
    QString text(int) const { return index_.data(Qt::DisplayRole).toString(); }
    QVariant data(int, int role) const { return index_.data(role); }
    QIcon icon(int) const { return index_.data(Qt::DecorationRole).value<QIcon>(); }
    int childCount() const {
        Fetch();
        return view_->model()->rowCount(index_);
    }
    TreeNode child(int row) const {
        Fetch();
        return {view_, view_->model()->index(row, 0, index_)};
    }
    TreeNode parent() const {
        const QModelIndex above = index_.isValid() ? index_.parent() : QModelIndex();
        return above.isValid() ? TreeNode(view_, above) : TreeNode();
    }
    bool isExpanded() const { return view_->isExpanded(index_); }
    void setExpanded(bool open) const {
        Fetch();
        view_->setExpanded(index_, open);
    }
    bool isSelected() const { return view_->selectionModel()->isSelected(index_); }

private:
    void Fetch() const {
        if (view_->model()->canFetchMore(index_))
            view_->model()->fetchMore(index_);
    }

    QTreeView* view_ = nullptr;
    QPersistentModelIndex index_;
};

// The top-level rows of a view: its discs.
inline int TopLevelCount(const QTreeView* tree) {
    return tree->model()->rowCount();
}
inline TreeNode TopLevel(const QTreeView* tree, int row) {
    return {tree, tree->model()->index(row, 0)};
}
inline QList<TreeNode> SelectedNodes(const QTreeView* tree) {
    QList<TreeNode> nodes;
    for (const QModelIndex& index : tree->selectionModel()->selectedIndexes())
        nodes << TreeNode(tree, index);
    return nodes;
}
inline TreeNode CurrentNode(const QTreeView* tree) {
    const QModelIndex current = tree->currentIndex();
    return current.isValid() ? TreeNode(tree, current) : TreeNode();
}

// Every row in pre-order, the rows below each made as needed.
inline std::vector<TreeNode> AllNodes(const QTreeView* tree) {
    std::vector<TreeNode> nodes;
    std::vector<TreeNode> pending;
    for (int i = TopLevelCount(tree); i-- > 0;)
        pending.push_back(TopLevel(tree, i));
    while (!pending.empty()) {
        TreeNode node = pending.back();
        pending.pop_back();
        for (int i = node->childCount(); i-- > 0;)
            pending.push_back(node->child(i));
        nodes.push_back(std::move(node));
    }
    return nodes;
}

inline QStringList FileList(const MainWindow& form) {
    QStringList names;
    const QAbstractItemModel* rows = form.findChild<QTreeView*>("FilesListBox")->model();
    for (int i = 0; i < rows->rowCount(); ++i)
        names << rows->index(i, 0).data().toString();
    return names;
}

// The main window's disc panel as the user reads it: title, vendor, media type, creation
// date, read date, directories, files, memo.
inline QStringList Panel(const MainWindow& form) {
    auto text = [&](const char* name) { return form.findChild<QLineEdit*>(name)->text(); };
    return {text("TitleLabeledEdit"),
            text("VendorLabeledEdit"),
            form.findChild<QComboBox*>("MediaTypeComboBox")->currentText(),
            text("CreationDateLabeledEdit"),
            text("ReadDateLabeledEdit"),
            text("DirCountLabeledEdit"),
            text("FileCountLabeledEdit"),
            form.findChild<QPlainTextEdit*>("DiscMemo")->toPlainText()};
}

inline QStringList EmptyPanel() {
    return QStringList(8, QString());
}

namespace detail {

// The rows in pre-order, each as its text indented two blanks per level: every row, those below
// each made as needed; or (visible) the rows below open rows only, a selected one marked with
// " *" and an open one with " +", making none.
inline QStringList Lines(const QTreeView* tree, bool visible) {
    QAbstractItemModel* model = tree->model();
    QStringList lines;
    std::vector<std::pair<QModelIndex, int>> pending;
    for (int i = model->rowCount(); i-- > 0;)
        pending.push_back({model->index(i, 0), 0});
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        QString line = QString(2 * depth, QLatin1Char(' ')) + node.data().toString();
        bool below = !visible;
        if (visible) {
            if (tree->selectionModel()->isSelected(node))
                line += QLatin1String(" *");
            below = tree->isExpanded(node);
            if (below)
                line += QLatin1String(" +");
        } else if (model->canFetchMore(node)) {
            model->fetchMore(node);
        }
        lines << line;
        if (below)
            for (int i = model->rowCount(node); i-- > 0;)
                pending.push_back({model->index(i, 0, node), depth + 1});
    }
    return lines;
}

} // namespace detail

// Every node in pre-order, each as its text indented two blanks per level; the rows below
// each node are made as needed.
inline QStringList TreeLines(const QTreeView* tree) {
    return detail::Lines(tree, false);
}

// The rows a user sees: those below open rows only, as TreeLines writes them, a selected one
// marked with " *" and an open one with " +". Makes no rows.
inline QStringList VisibleLines(const QTreeView* tree) {
    return detail::Lines(tree, true);
}

inline QStringList TopLevelTexts(const QTreeView* tree) {
    QStringList texts;
    for (int i = 0; i < tree->model()->rowCount(); ++i)
        texts << tree->model()->index(i, 0).data().toString();
    return texts;
}

// The node reached from the top level by a path of texts, e.g. {"Alpha", "Music"}.
inline TreeNode Node(const QTreeView* tree, const QStringList& path) {
    TreeNode node;
    for (const QString& text : path) {
        TreeNode found;
        const int count = node ? node->childCount() : TopLevelCount(tree);
        for (int i = 0; i < count && !found; ++i) {
            TreeNode candidate = node ? node->child(i) : TopLevel(tree, i);
            if (candidate->text(0) == text)
                found = candidate;
        }
        if (!found)
            return nullptr;
        node = found;
    }
    return node;
}

// The texts from the top-level node down to node.
inline QStringList PathOf(TreeNode node) {
    QStringList path;
    for (; node; node = node->parent())
        path.prepend(node->text(0));
    return path;
}

// For failure messages: the node's path.
inline char* toString(const TreeNode& node) {
    return qstrdup(node ? qPrintable(PathOf(node).join(QLatin1Char('/'))) : "(none)");
}

// A folder read as a disc through the add-disc dialog, as the user fills it in.
struct FolderDisc {
    QString folder; // typed into the history box
    QString title;
    bool filenames = true;
    QString vendor; // none leaves the dialog's own
    QString memo;   // likewise
};

// Adds disc through the add-disc dialog ("&Add"), in the program that s runs.
inline void AddFolder(Session& s, const FolderDisc& disc) {
    s.dialogs->QueueDialog("AddTreeDialogForm", [disc](QDialog& d) {
        d.findChild<QRadioButton*>("CustomDirectoryRadioButton")->setChecked(true);
        d.findChild<QComboBox*>("RootFromHistoryComboBox")->setEditText(disc.folder);
        d.findChild<QCheckBox*>("IncludeFilenamesCheckBox")->setChecked(disc.filenames);
        d.findChild<QLineEdit*>("TitleLabeledEdit")->setText(disc.title);
        if (!disc.vendor.isNull())
            d.findChild<QLineEdit*>("VendorLabeledEdit")->setText(disc.vendor);
        if (!disc.memo.isNull())
            d.findChild<QPlainTextEdit*>("DiscMemo")->setPlainText(disc.memo);
        d.findChild<QPushButton*>("AddButton")->click();
        return d.result();
    });
    s.Trigger("DiscAddAction");
}

// Writes the catalogue to c.shv and starts the program with it, its window on screen.
inline MainWindow& Open(Session& s, const CatalogueBuilder& c) {
    c.Write(s.Path("c.shv"));
    return s.StartShown(s.Path("c.shv"));
}

// A left click on node, as the user makes it; the node is scrolled into view and its parents
// expanded first.
inline void Click(QTreeView* tree, const TreeNode& node) {
    std::vector<TreeNode> above;
    for (TreeNode p = node->parent(); p; p = p->parent())
        above.push_back(p);
    for (auto p = above.rbegin(); p != above.rend(); ++p)
        (*p)->setExpanded(true);
    tree->scrollTo(node->Index());
    const QRect rect = tree->visualRect(node->Index());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace apptest
