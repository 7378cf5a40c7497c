// Shared pieces of the tree and disc-command tests: catalogues built by hand, the tree and the
// disc panel as a user reads them, and clicks on tree nodes.
#pragma once

#include "support/AppTestSupport.h"

#include "dialogs/MemoText.h"
#include "support/FindDirectory.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace apptest {

// A catalogue written directory by directory; IDs are given explicitly, as in a datafile.
class CatalogueBuilder {
public:
    CatalogueBuilder() : doc(CreateCatalogue()) {
        doc.SetTitle("Test archive");
        doc.SetLastDirectoryID("");
    }

    // A disc with its root's ID and root files; fields get recognisable values.
    IXMLDiscType Disc(const char* title, const char* rootId, const QStringList& files = {}) {
        IXMLDiscType disc = doc.Discs().Append();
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

    IXMLDirectoryType Dir(const IXMLDirectoryType& parent, const char* name, const char* id,
                          const QStringList& files = {}) {
        IXMLDirectoryType dir = parent.Directories().Append();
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

    IXMLShelvariumDataType doc;

private:
    static void AddFiles(const IXMLDirectoryType& dir, const QStringList& files) {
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

inline QTreeWidget* Tree(const TMainForm& form) {
    return form.findChild<QTreeWidget*>("TreeView");
}

inline QStringList FileList(const TMainForm& form) {
    QStringList names;
    auto* list = form.findChild<QListWidget*>("FilesListBox");
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

// The main window's disc panel as the user reads it: title, vendor, media type, creation
// date, read date, directories, files, memo.
inline QStringList Panel(const TMainForm& form) {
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

// Every node in pre-order, each as its text indented two blanks per level.
inline QStringList TreeLines(const QTreeWidget* tree) {
    QStringList lines;
    std::vector<std::pair<const QTreeWidgetItem*, int>> pending;
    for (int i = tree->topLevelItemCount(); i-- > 0;)
        pending.push_back({tree->topLevelItem(i), 0});
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        lines << QString(2 * depth, QLatin1Char(' ')) + node->text(0);
        for (int i = node->childCount(); i-- > 0;)
            pending.push_back({node->child(i), depth + 1});
    }
    return lines;
}

inline QStringList TopLevelTexts(const QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// The node reached from the top level by a path of texts, e.g. {"Alpha", "Music"}.
inline QTreeWidgetItem* Node(const QTreeWidget* tree, const QStringList& path) {
    QTreeWidgetItem* node = nullptr;
    for (const QString& text : path) {
        QTreeWidgetItem* found = nullptr;
        const int count = node ? node->childCount() : tree->topLevelItemCount();
        for (int i = 0; i < count && !found; ++i) {
            QTreeWidgetItem* candidate = node ? node->child(i) : tree->topLevelItem(i);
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
inline QStringList PathOf(const QTreeWidgetItem* node) {
    QStringList path;
    for (; node; node = node->parent())
        path.prepend(node->text(0));
    return path;
}

// Writes the catalogue to c.shv and starts the program with it, its window on screen.
inline TMainForm& Open(Session& s, const CatalogueBuilder& c) {
    c.Write(s.Path("c.shv"));
    return s.StartShown(s.Path("c.shv"));
}

// A left click on node, as the user makes it; the node is scrolled into view and its parents
// expanded first.
inline void Click(QTreeWidget* tree, QTreeWidgetItem* node) {
    for (QTreeWidgetItem* p = node->parent(); p; p = p->parent())
        p->setExpanded(true);
    tree->scrollToItem(node);
    const QRect rect = tree->visualItemRect(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace apptest
