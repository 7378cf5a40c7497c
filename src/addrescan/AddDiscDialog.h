// The "Add Disc" dialog: where a new disc's contents come from (a mounted volume, a typed or
// browsed directory, or nothing for a virtual disc), whether file names are recorded, and the
// disc's own fields in an editable disc-properties panel. It checks nothing; the add command
// reads SourceDirectory() after OK and decides.
#pragma once

#include "reader/MountTable.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace shelvarium {

class DialogService;
class DiscPanel;

// One mounted file system as the system reports it.
struct Volume {
    QString Label;          // volume label, may be empty
    QString MountPoint;     // "/media/user/MY_DISC"
    QString FileSystemType; // "iso9660", "ext4", ...
    QString Device;         // "/dev/sr0", "server:/export", ...
    // Removable media: a USB stick, a card, a disc image mounted below /media.
    bool Removable = false;
};

// What kind of picture an entry of the "System item" list shows.
enum class ShellItemKind { Computer, HardDisk, OpticalDisc, Network };

// One entry of the "System item" list.
struct ShellItem {
    QString DisplayName; // as shown: "MY_DISC (/media/user/MY_DISC)"
    QString ParsingName; // what SourceDirectory gives for it: the mount point
    ShellItemKind Kind = ShellItemKind::HardDisk;
    bool Removable = false; // the volume's Removable
};

// The parsing name of the "Computer" entry: it stands for all volumes together and names no
// directory, so choosing it is answered with "Invalid directory.".
inline constexpr const char* kComputerParsingName = "computer:///";

// True for a CD, DVD or Blu-ray: an iso9660 or udf file system, or a /dev/sr* device.
bool IsOpticalVolume(const Volume& volume);
// Where the volume list comes from (MountTable's MountedVolumes); tests fill every part.
using MountSource = VolumeSources;
// The volumes MountTable finds (MountedVolumes), as the dialog shows them.
QList<Volume> ShownVolumes(const MountSource& source = {});
// The "System item" list: "Computer" first, then one entry per volume, shown as its label (or,
// without one, the mount point's last name; "File System" for "/") followed by " (", the mount
// point and ")".
QList<ShellItem> SystemItems(const QList<Volume>& volumes);
// The entry preselected in the list: the first optical disc (the inserted disc), else the first
// removable volume, else entry 1, else entry 0 (-1 for an empty list).
int PreselectedSystemItem(const QList<ShellItem>& items);

// What the dialog takes from the system; tests replace them.
struct AddDiscEnvironment {
    // The volumes offered after "Computer"; unassigned means ShownVolumes(Mounts).
    std::function<QList<Volume>()> Volumes;
    MountSource Mounts;
    // Today's date for the read date; unassigned means the system's local date.
    std::function<QDate()> Today;
    // The label and UUID of the volume mounted at a mount point, for the rescan's
    // preselection; unassigned means IdentifyVolume with the system's mount table.
    std::function<VolumeIdentity(const QString& mountPoint)> Identify;
};

class AddDiscDialog : public QDialog {
    Q_OBJECT
public:
    // The most entries the history list keeps when a typed text is added to it.
    static constexpr int kHistoryLimit = 5;
    // The typing limit of the history box.
    static constexpr int kHistoryTextLimit = 128;

    // dialogs shows the folder browser and any settings error; it must outlive the dialog.
    AddDiscDialog(DialogService& dialogs, const AddDiscEnvironment& environment = {},
                  QWidget* parent = nullptr);
    ~AddDiscDialog() override;

    // Kept settings (radio buttons, history text and list, the check box): the owner assigns
    // this right after creating the dialog, after restoring them. It runs at once after each
    // use of "...", whenever the dialog closes, and at destruction when it never ran. What it
    // throws is shown in the error box and the dialog goes on.
    std::function<void()> OnSaveSettings;

    // After OK: the selected volume's mount point ("System item"), the history box's text as
    // typed or browsed ("Custom directory"), or the empty text (virtual disc).
    QString SourceDirectory() const;
    // True when the source is a volume ("System item"), which is read without leaving its file
    // system; a custom directory is read into the file systems mounted below it.
    bool SourceIsVolume() const;
    // For a disc image: "Custom directory" with the image's path as the source, and the title
    // proposed from its volume identifier as for a system item ("MY_DISC" gives "MY DISC").
    void ShowImageSource(const QString& path, const QString& volumeIdentifier);
    // Whether file names are to be recorded.
    bool IncludeFilenames() const;
    // The dialog's own editable panel with the new disc's fields.
    DiscPanel& DiscInfoDockingForm() const { return *discInfoDockingForm_; }

    // The entries of the "System item" list, in list order.
    const QList<ShellItem>& ShellItems() const { return shellItems_; }

    // Handlers, public so that the owner and tests can reach them as the controls do.
    // Enables each source box (and "...") exactly when its radio button is checked.
    void HandleRadioClick();
    // "...": the folder browser "Select directory" at the typed folder; a chosen folder is
    // appended to the history list and becomes the text; then the settings are saved.
    void HandleSelectDirectory();
    // A change of the "System item" selection puts the proposed title into the title field.
    void RootFromShellComboBoxChange(int index);
    // The history box's rule for a typed text, run when it loses the focus: a text that is not
    // empty and not yet in the list (letter case aside) goes on top, the list is cut to five
    // entries, and the text is selected. A text already in the list stays where it is.
    void CommitHistoryText();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(const AddDiscEnvironment& environment);
    void SaveSettings();
    bool HistoryHasFocus() const;

    DialogService& dialogs_;
    QList<ShellItem> shellItems_;
    bool settingsSaved_ = false;

    QGroupBox* groupBox1_ = nullptr;
    QRadioButton* systemItemRadioButton_ = nullptr;
    QComboBox* rootFromShellComboBox_ = nullptr;
    QRadioButton* customDirectoryRadioButton_ = nullptr;
    QComboBox* rootFromHistoryComboBox_ = nullptr;
    QToolButton* ovcAttachedButtonSource_ = nullptr;
    QRadioButton* virtualDiscRadioButton_ = nullptr;
    QCheckBox* includeFilenamesCheckBox_ = nullptr;
    QGroupBox* groupBox2_ = nullptr;
    QWidget* hostPanel_ = nullptr;
    QWidget* buttonsPanel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* addButton_ = nullptr;
    // Released before the dialog's children: the panel, now inside HostPanel, goes with them.
    std::unique_ptr<DiscPanel> discInfoDockingForm_;
};

} // namespace shelvarium
