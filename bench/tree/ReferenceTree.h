// The reference of the tree benchmarks: a plain QTreeWidget filled with one item per directory
// of a document, each level added at once, then sorted once with Qt's own comparison.
#pragma once

#include "catalogue/ShelvariumData.h"

#include <QTreeWidget>

#include <vector>

namespace shelvarium::bench {

// Fills tree from the catalogue's root element; the first disc's item in document order, or none.
inline QTreeWidgetItem* FillReferenceTree(QTreeWidget& tree, pugi::xml_node catalogue) {
    tree.setHeaderHidden(true);
    QList<QTreeWidgetItem*> discs;
    QTreeWidgetItem* firstDisc = nullptr;
    struct Pending {
        pugi::xml_node directory;
        QTreeWidgetItem* item;
    };
    std::vector<Pending> pending;
    for (pugi::xml_node disc : catalogue.child("Discs").children("Disc")) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromUtf8(disc.attribute("Title").value()));
        discs << item;
        if (!firstDisc)
            firstDisc = item;
        pending.push_back({disc.child("Root"), item});
        while (!pending.empty()) {
            const Pending next = pending.back();
            pending.pop_back();
            QList<QTreeWidgetItem*> children;
            for (pugi::xml_node child : next.directory.child("Directories").children("Directory")) {
                auto* childItem = new QTreeWidgetItem;
                childItem->setText(0, QString::fromUtf8(child.attribute("Name").value()));
                children << childItem;
                pending.push_back({child, childItem});
            }
            next.item->addChildren(children);
        }
    }
    tree.addTopLevelItems(discs);
    tree.sortItems(0, Qt::AscendingOrder);
    return firstDisc;
}

inline QTreeWidgetItem* FillReferenceTree(QTreeWidget& tree, const CatalogueView& doc) {
    return FillReferenceTree(tree, doc.DomNode());
}

} // namespace shelvarium::bench
