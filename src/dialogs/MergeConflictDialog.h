// The question a save asks when this catalogue and the datafile on disk (saved meanwhile by
// another program) both changed the same disc or the catalogue's own title and memo: one list of
// every such conflict, with what to keep for each, before anything is written.
#pragma once

#include "catalogue/CatalogueMerge.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QTableWidget;

namespace shelvarium {

class MergeConflictDialog : public QDialog {
    Q_OBJECT
public:
    // The choices offered per row, in this order.
    static QStringList DiscChoices();
    static QStringList PropertyChoices();

    MergeConflictDialog(const std::vector<MergeConflict>& conflicts, QWidget* parent = nullptr);

    QTableWidget* ConflictTable() const { return table_; }
    // The choice box of row (one row per conflict, in the order given).
    QComboBox* Choice(int row) const;
    // Writes the choices shown into conflicts (the same list the dialog was made from).
    void StoreChoices(std::vector<MergeConflict>& conflicts) const;

private:
    QTableWidget* table_;
};

} // namespace shelvarium
