/*
 * Shows merge conflicts in a four-column table with one row per conflict, in the order given. Each
 * row names the disc or the catalogue's properties, says what each side did, and holds a combo box
 * of what to keep. StoreChoices maps each row's combo index back onto the same conflict vector: 0
 * keeps mine, 1 keeps theirs, and anything else keeps both. Save and Cancel only accept or reject
 * the dialog; acting on the choices is left to the caller.
 */
#include "dialogs/MergeConflictDialog.h"

#include "dialogs/MemoText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace shelvarium {

namespace {

// What a side did to the disc, as the row says it, with that side's title where it is not the
// one the row is named after.
QString SideText(const std::vector<ConflictDisc>& side, bool duplicated, const QString& shown) {
    // For a NoUniqueID conflict a side with several discs gives their count, so three discs read
    // "3 discs share its ID"; a side with one disc or none reads "its ID is used twice".
    if (duplicated)
        return side.size() > 1 ? QStringLiteral("%1 discs share its ID").arg(side.size())
                               : QStringLiteral("its ID is used twice");
    // An empty side on any other disc conflict means that side removed the disc.
    if (side.empty())
        return QStringLiteral("removed");
    const QString title = FromDocument(side.front().title);
    // A side's title is repeated only when it differs from the row's name, so the side the row is
    // named after normally reads just "changed".
    return title == shown ? QStringLiteral("changed")
                          : QStringLiteral("changed, titled \"%1\"").arg(title);
}

QString DiscTitle(const MergeConflict& conflict) {
    const std::vector<ConflictDisc>& side = conflict.mine.empty() ? conflict.theirs : conflict.mine;
    if (side.empty())
        return QString();
    const QString title = FromDocument(side.front().title);
    return title.isEmpty() ? QStringLiteral("(untitled disc)") : title;
}

QString PropertyNames(const MergeConflict& conflict) {
    QStringList names;
    for (const PropertyConflict& property : conflict.properties)
        names << FromDocument(property.name);
    // For property names "title" and "memo" this gives "The catalogue's title, memo".
    return QStringLiteral("The catalogue's ") + names.join(QStringLiteral(", "));
}

} // namespace

QStringList MergeConflictDialog::DiscChoices() {
    return {QStringLiteral("Keep mine"), QStringLiteral("Keep theirs"),
            QStringLiteral("Keep both")};
}

QStringList MergeConflictDialog::PropertyChoices() {
    return {QStringLiteral("Keep mine"), QStringLiteral("Keep theirs")};
}

MergeConflictDialog::MergeConflictDialog(const std::vector<MergeConflict>& conflicts,
                                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("MergeConflictDialog"));
    setWindowTitle(QStringLiteral("Merge with the saved datafile"));
    auto* layout = new QVBoxLayout(this);

    auto* text = new QLabel(
        QStringLiteral("Another program has saved this datafile since it was loaded here, and "
                       "both changed what is listed below. Choose what to keep; \"Keep both\" "
                       "keeps their disc and adds yours as a copy. Nothing is saved until you "
                       "choose Save."),
        this);
    text->setObjectName(QStringLiteral("ConflictText"));
    text->setWordWrap(true);
    layout->addWidget(text);

    // Row i describes conflicts[i]; Choice and StoreChoices rely on this index-for-index match.
    table_ = new QTableWidget(static_cast<int>(conflicts.size()), 4, this);
    table_->setObjectName(QStringLiteral("ConflictTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Disc"), QStringLiteral("Here"),
                                       QStringLiteral("In the datafile"), QStringLiteral("Keep")});
    table_->verticalHeader()->hide();
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < table_->rowCount(); ++row) {
        const MergeConflict& conflict = conflicts[static_cast<std::size_t>(row)];
        // Property rows show "changed" on both sides and offer only mine or theirs.
        const bool properties = conflict.kind == ConflictKind::IndexProperties;
        const bool duplicated = conflict.kind == ConflictKind::NoUniqueID;
        const QString what = properties ? PropertyNames(conflict) : DiscTitle(conflict);
        table_->setItem(row, 0, new QTableWidgetItem(what));
        table_->setItem(row, 1,
                        new QTableWidgetItem(properties
                                                 ? QStringLiteral("changed")
                                                 : SideText(conflict.mine, duplicated, what)));
        table_->setItem(row, 2,
                        new QTableWidgetItem(properties
                                                 ? QStringLiteral("changed")
                                                 : SideText(conflict.theirs, duplicated, what)));
        auto* choice = new QComboBox(table_);
        // Each box gets a row-numbered object name, e.g. KeepComboBox0 for the first row.
        choice->setObjectName(QStringLiteral("KeepComboBox%1").arg(row));
        choice->addItems(properties ? PropertyChoices() : DiscChoices());
        // Nothing is lost unless the user says so: both discs, or this side's own settings.
        choice->setCurrentIndex(properties ? 0 : 2);
        // The box is created as a child of the table and placed in column 3, where Choice finds it
        // again through cellWidget.
        table_->setCellWidget(row, 3, choice);
    }
    table_->resizeColumnsToContents();
    // After the columns are sized to their contents, the Keep column takes any remaining width.
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("ButtonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 320);
}

QComboBox* MergeConflictDialog::Choice(int row) const {
    // qobject_cast gives null when the cell holds no combo box.
    return qobject_cast<QComboBox*>(table_->cellWidget(row, 3));
}

void MergeConflictDialog::StoreChoices(std::vector<MergeConflict>& conflicts) const {
    for (int row = 0; row < table_->rowCount(); ++row) {
        // A property row offers only indexes 0 and 1, so it never reaches the KeepBoth default.
        switch (Choice(row)->currentIndex()) {
        case 0:
            conflicts[static_cast<std::size_t>(row)].choice = MergeChoice::KeepMine;
            break;
        case 1:
            conflicts[static_cast<std::size_t>(row)].choice = MergeChoice::KeepTheirs;
            break;
        default:
            conflicts[static_cast<std::size_t>(row)].choice = MergeChoice::KeepBoth;
            break;
        }
    }
}

} // namespace shelvarium
