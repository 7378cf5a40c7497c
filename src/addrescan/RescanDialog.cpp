/*
 * Builds the two Rescan dialogs, one on the add-disc form and one on a plain QDialog. RescanDialog
 * finds the inherited form's widgets by object name, relabels them and shows the disc's recorded
 * fields read-only. It preselects the source the disc was read from by pairing each shell item
 * with a volume identity and letting RescanSystemItem match them against the recorded source.
 * RescanReportDialog stacks a warning, a summary and a read-only list of change lines above
 * Discard and Apply, which map to reject and accept.
 */
#include "addrescan/RescanDialog.h"

#include "dialogs/DiscPanel.h"
#include "dialogs/MemoText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QVBoxLayout>

namespace shelvarium {

namespace {

// Searches all descendants for a widget of type T with that object name and returns null when none
// exists, so every name used below must match the inherited form.
template <typename T> T* Child(QObject* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

} // namespace

// Each identity is tried in turn, UUID then label then path, so a volume mounted somewhere new is
// still found by what identifies it. A source field left empty is skipped rather than matched
// against empty identities. Example: items Computer, /media/a and /media/b, with no recorded UUID
// and a recorded label equal to that of /media/b: the UUID pass is skipped and the label pass
// returns 2.
int RescanSystemItem(const QList<ShellItem>& items, const QList<VolumeIdentity>& identities,
                     const DiscSource& source) {
    // Entry 0 is "Computer", which stands for no volume.
    auto find = [&](auto fits) {
        // The loop stops at the shorter of the two lists, so an item with no identity beside it
        // never matches.
        for (qsizetype i = 1; i < items.size() && i < identities.size(); ++i)
            if (fits(i))
                return int(i);
        return -1;
    };
    int index = -1;
    if (!source.UUID.empty())
        index = find([&](qsizetype i) { return identities[i].UUID == source.UUID; });
    if (index < 0 && !source.Label.empty())
        index = find([&](qsizetype i) { return identities[i].Label == source.Label; });
    if (index < 0 && !source.Path.empty())
        index = find([&](qsizetype i) {
            // Compares the encoded bytes of the item's name, the same form the recorded path is
            // kept in.
            return QFile::encodeName(items[i].ParsingName).toStdString() == source.Path;
        });
    return index;
}

RescanDialog::RescanDialog(DialogService& dialogs, const AddDiscEnvironment& environment,
                           const DiscView& disc, QWidget* parent)
    : AddDiscDialog(dialogs, environment, parent) {
    setObjectName(QStringLiteral("RescanDialogForm"));
    setWindowTitle(QStringLiteral("Rescan Disc"));
    // A rescan reads something; the disc keeps its own fields, shown here to say which it is.
    auto* virtualRadio = Child<QRadioButton>(this, "VirtualDiscRadioButton");
    virtualRadio->hide();
    if (auto* grid = qobject_cast<QGridLayout*>(Child<QGroupBox>(this, "GroupBox1")->layout()))
        grid->setRowMinimumHeight(4, 0);
    Child<QPushButton>(this, "AddButton")->setText(QStringLiteral("&Rescan"));
    auto* shell = Child<QComboBox>(this, "RootFromShellComboBox");
    // The title field shows the disc's title; a volume picked here proposes none.
    disconnect(shell, &QComboBox::currentIndexChanged, this, nullptr);
    // The docked panel is filled from the disc and then locked, so nothing about the disc can be
    // edited here.
    ShowDiscInfo(disc, DiscInfoDockingForm());
    DiscInfoDockingForm().SetEditable(false);
    Child<QCheckBox>(this, "IncludeFilenamesCheckBox")->setChecked(HoldsFilenames(disc));

    // identities is built in step with ShellItems, so identities[i] describes item i as
    // RescanSystemItem requires.
    const DiscSource source = RecordedSource(disc);
    QList<VolumeIdentity> identities;
    for (const ShellItem& item : ShellItems()) {
        // The Computer entry gets an empty identity only to keep the two lists aligned; otherwise
        // the environment's Identify is used when set, else the mount table.
        if (item.ParsingName == QLatin1String(kComputerParsingName))
            identities << VolumeIdentity();
        else if (environment.Identify)
            identities << environment.Identify(item.ParsingName);
        else
            identities << IdentifyVolume(QFile::encodeName(item.ParsingName).toStdString(),
                                         ReadMountInfoText());
    }
    const int index = RescanSystemItem(ShellItems(), identities, source);
    if (index >= 0) {
        // Signals are blocked while the index is set, so the combo's remaining handlers do not
        // react to the preselection.
        const QSignalBlocker block(shell);
        shell->setCurrentIndex(index);
        Child<QRadioButton>(this, "SystemItemRadioButton")->setChecked(true);
    } else if (!source.Path.empty()) {
        Child<QRadioButton>(this, "CustomDirectoryRadioButton")->setChecked(true);
        Child<QComboBox>(this, "RootFromHistoryComboBox")->setEditText(FromDocument(source.Path));
    }
    // The radios were set from code rather than clicked, so the radio handler is run by hand once
    // the choice is final.
    HandleRadioClick();
}

// CustomizeWindowHint with only these hints keeps a title bar, system menu and close button, and
// no other window buttons.
RescanReportDialog::RescanReportDialog(const RescanReport& report, const QString& title,
                                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("RescanReportDialogForm"));
    setWindowTitle(QStringLiteral("Rescan Disc - ") + title);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 5);

    warningLabel_ = new QLabel(FromDocument(report.Warning()), this);
    warningLabel_->setObjectName(QStringLiteral("WarningLabel"));
    warningLabel_->setWordWrap(true);
    warningLabel_->setStyleSheet(QStringLiteral("color: #a00000; font-weight: bold;"));
    warningLabel_->setVisible(report.LooksLikeAnotherDisc());
    outer->addWidget(warningLabel_);

    summaryLabel_ = new QLabel(FromDocument(report.Summary()), this);
    summaryLabel_->setObjectName(QStringLiteral("SummaryLabel"));
    summaryLabel_->setWordWrap(true);
    outer->addWidget(summaryLabel_);

    QStringList lines;
    lines.reserve(qsizetype(report.Changes.size()));
    for (const RescanChange& change : report.Changes)
        lines << FromDocument(ChangeLine(change));
    // An empty report still gets one line, so Lines never returns an empty list.
    if (lines.isEmpty())
        lines << QStringLiteral("No folder or file was added or removed.");
    changesListView_ = new QListView(this);
    changesListView_->setObjectName(QStringLiteral("ChangesListView"));
    // Every row is one line: the view need not measure 200,000 of them.
    changesListView_->setUniformItemSizes(true);
    changesListView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The model is parented to the view and is deleted with it; Lines reads the text back through
    // this model.
    changesListView_->setModel(new QStringListModel(lines, changesListView_));
    outer->addWidget(changesListView_, 1);

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("ButtonsPanel"));
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 6, 0, 6);
    discardButton_ = new QPushButton(QStringLiteral("Discard"), buttons);
    discardButton_->setObjectName(QStringLiteral("DiscardButton"));
    applyButton_ = new QPushButton(QStringLiteral("Apply"), buttons);
    applyButton_->setObjectName(QStringLiteral("ApplyButton"));
    // Another disc is applied only on purpose, never with Enter.
    applyButton_->setDefault(!report.LooksLikeAnotherDisc());
    discardButton_->setDefault(report.LooksLikeAnotherDisc());
    for (QPushButton* button : {discardButton_, applyButton_})
        button->setMinimumSize(91, 25);
    row->addStretch(1);
    row->addWidget(discardButton_);
    row->addWidget(applyButton_);
    outer->addWidget(buttons);
    connect(applyButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(discardButton_, &QPushButton::clicked, this, &QDialog::reject);
    resize(480, 400);
}

// The cast holds because the constructor installs a QStringListModel and nothing replaces it.
QStringList RescanReportDialog::Lines() const {
    return static_cast<QStringListModel*>(changesListView_->model())->stringList();
}

} // namespace shelvarium
