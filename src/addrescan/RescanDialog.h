// The two dialogs of "Rescan...": the source dialog, which is the add-disc dialog with the
// disc's recorded source preselected and its fields shown read-only, and the report of what a
// new reading changes, which lets the user apply or discard it.
#pragma once

#include "addrescan/AddDiscDialog.h"
#include "catalogue/ShelvariumData.h"
#include "reader/DiscRescan.h"

#include <QDialog>

class QLabel;
class QListView;
class QPushButton;

namespace shelvarium {

// The entry of items to preselect for source: the volume whose UUID, else whose label, equals
// the recorded one (identities[i] belongs to items[i]), else the volume mounted at the recorded
// path; -1 when none fits.
int RescanSystemItem(const QList<ShellItem>& items, const QList<VolumeIdentity>& identities,
                     const DiscSource& source);

class RescanDialog : public AddDiscDialog {
    Q_OBJECT
public:
    // disc is the disc to rescan: its fields are shown, its recorded source preselected (with
    // none, the volume Add would preselect), "Include filenames" ticked when it holds any.
    RescanDialog(DialogService& dialogs, const AddDiscEnvironment& environment,
                 const DiscView& disc, QWidget* parent = nullptr);
};

class RescanReportDialog : public QDialog {
    Q_OBJECT
public:
    // Shows report for the disc titled title; "Apply" accepts, "Discard" rejects.
    RescanReportDialog(const RescanReport& report, const QString& title, QWidget* parent = nullptr);

    // The lines of the list, in order ("+ /path", "- /path").
    QStringList Lines() const;

private:
    QLabel* warningLabel_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QListView* changesListView_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* discardButton_ = nullptr;
};

} // namespace shelvarium
