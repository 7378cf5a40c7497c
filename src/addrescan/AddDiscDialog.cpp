/*
 * Implements the Add Disc dialog: a Source group whose three radio buttons pick a mounted volume,
 * a directory in an editable history box with a folder browser, or no source for a virtual disc,
 * and a Disc group hosting an editable disc panel. The volume list is built from the environment's
 * volumes or the mount table, with "Computer" first and an optical or removable entry preselected.
 * Choosing an entry proposes a title in the panel. Typed history text is committed when the box
 * loses focus or the dialog closes. The owner's OnSaveSettings runs after each browse, on close,
 * and from the destructor if it never ran.
 */
#include "addrescan/AddDiscDialog.h"

#include "common/DialogService.h"
#include "dialogs/DiscPanel.h"
#include "dialogs/TypingLimit.h"
#include "reader/DiscProposal.h"
#include "reader/MountTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace shelvarium {

namespace {

// The mount table's type is matched exactly and with letter case against a fixed list, so any type
// not listed, including other FUSE types, counts as local and gets the hard-disk icon.
bool IsNetworkFileSystem(const QString& type) {
    static const char* const kNetwork[] = {"nfs",   "nfs4",       "cifs",  "smb3",
                                           "smbfs", "fuse.sshfs", "9p",    "afs",
                                           "ceph",  "glusterfs",  "davfs", "fuse.rclone"};
    for (const char* network : kNetwork)
        if (type == QLatin1String(network))
            return true;
    return false;
}

// The title proposal of a display name (TitleFromDisplayName), for the title field.
QString ProposedTitle(const QString& displayName) {
    // toStdString yields UTF-8 and fromStdString reads UTF-8, so non-ASCII names pass through
    // TitleFromDisplayName intact.
    return QString::fromStdString(TitleFromDisplayName(displayName.toStdString()));
}

// HardDisk breaks out of the switch, and any value not handled also ends up after it, so every
// kind gets an icon.
QIcon IconOf(ShellItemKind kind, const QStyle* style) {
    switch (kind) {
    case ShellItemKind::Computer:
        return style->standardIcon(QStyle::SP_ComputerIcon);
    case ShellItemKind::OpticalDisc:
        return style->standardIcon(QStyle::SP_DriveCDIcon);
    case ShellItemKind::Network:
        return style->standardIcon(QStyle::SP_DriveNetIcon);
    case ShellItemKind::HardDisk:
        break;
    }
    return style->standardIcon(QStyle::SP_DriveHDIcon);
}

QRadioButton* MakeRadio(QWidget* parent, const QString& caption, const char* name) {
    auto* radio = new QRadioButton(caption, parent);
    radio->setObjectName(QLatin1String(name));
    return radio;
}

// The source boxes stand 20 pixels right of their radio buttons: this column and the grid's
// spacing of 5.
constexpr int kIndent = 15;

} // namespace

// One test is enough: a loop-mounted image has iso9660 or udf without an sr device, and a disc in
// /dev/sr0 with another file system still counts as optical.
bool IsOpticalVolume(const Volume& volume) {
    return volume.FileSystemType == QLatin1String("iso9660") ||
           volume.FileSystemType == QLatin1String("udf") ||
           volume.Device.startsWith(QLatin1String("/dev/sr"));
}

// Mount points and devices go through QFile::decodeName, the local file-name encoding, so the path
// given back by SourceDirectory turns into the same bytes under QFile::encodeName. Labels and
// types are read as UTF-8.
QList<Volume> ShownVolumes(const MountSource& source) {
    QList<Volume> volumes;
    for (const VolumeEntry& entry : MountedVolumes(source)) {
        Volume volume;
        volume.MountPoint = QFile::decodeName(QByteArray::fromStdString(entry.MountPoint));
        volume.FileSystemType = QString::fromStdString(entry.FileSystemType);
        volume.Device = QFile::decodeName(QByteArray::fromStdString(entry.Source));
        volume.Label = QString::fromStdString(entry.Label);
        volume.Removable = entry.Removable;
        volumes << volume;
    }
    return volumes;
}

// A volume at "/media/user/STICK" without a label gives "STICK (/media/user/STICK)", and an
// unlabelled "/" gives "File System (/)".
QList<ShellItem> SystemItems(const QList<Volume>& volumes) {
    QList<ShellItem> items;
    items << ShellItem{QStringLiteral("Computer"), QString::fromLatin1(kComputerParsingName),
                       ShellItemKind::Computer};
    for (const Volume& volume : volumes) {
        QString label = volume.Label;
        if (label.isEmpty()) {
            label = volume.MountPoint == QLatin1String("/")
                        ? QStringLiteral("File System")
                        : QFileInfo(volume.MountPoint).fileName();
            // A mount point ending in "/", such as "/mnt/", has an empty last name, so the whole
            // mount point becomes the label.
            if (label.isEmpty())
                label = volume.MountPoint;
        }
        // The optical test comes first, so an iso9660 file system on a network device is shown as
        // a disc.
        ShellItemKind kind = ShellItemKind::HardDisk;
        if (IsOpticalVolume(volume))
            kind = ShellItemKind::OpticalDisc;
        else if (IsNetworkFileSystem(volume.FileSystemType))
            kind = ShellItemKind::Network;
        items << ShellItem{label + QStringLiteral(" (") + volume.MountPoint + QLatin1Char(')'),
                           volume.MountPoint, kind, volume.Removable};
    }
    return items;
}

// The loops start at 1 to skip "Computer". For [Computer, File System, STICK (removable), DVD
// (optical)] the result is 3; without the DVD it is 2; with neither it is 1.
int PreselectedSystemItem(const QList<ShellItem>& items) {
    // The disc just inserted is what a user adds; failing that, a stick or an image below /media.
    for (qsizetype i = 1; i < items.size(); ++i)
        if (items[i].Kind == ShellItemKind::OpticalDisc)
            return int(i);
    for (qsizetype i = 1; i < items.size(); ++i)
        if (items[i].Removable)
            return int(i);
    if (items.size() > 1)
        return 1;
    // A list holding only "Computer" gives 0. An empty list gives -1, which setCurrentIndex takes
    // as no selection.
    return items.isEmpty() ? -1 : 0;
}

// ---- The dialog ----

AddDiscDialog::AddDiscDialog(DialogService& dialogs, const AddDiscEnvironment& environment,
                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs) {
    setObjectName(QStringLiteral("AddTreeDialogForm"));
    setWindowTitle(QStringLiteral("Add Disc"));
    setSizeGripEnabled(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    outer->setSpacing(0);

    // ---- Source ----
    groupBox1_ = new QGroupBox(QStringLiteral("Source"), this);
    groupBox1_->setObjectName(QStringLiteral("GroupBox1"));
    groupBox1_->setMinimumHeight(201);
    systemItemRadioButton_ =
        MakeRadio(groupBox1_, QStringLiteral("System item"), "SystemItemRadioButton");
    rootFromShellComboBox_ = new QComboBox(groupBox1_);
    rootFromShellComboBox_->setObjectName(QStringLiteral("RootFromShellComboBox"));
    rootFromShellComboBox_->setMaxVisibleItems(8);
    rootFromShellComboBox_->setMinimumWidth(171);
    // Long mount points must not widen the dialog; the list pops up as wide as it needs.
    rootFromShellComboBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    rootFromShellComboBox_->setMinimumContentsLength(12);
    customDirectoryRadioButton_ =
        MakeRadio(groupBox1_, QStringLiteral("Custom directory"), "CustomDirectoryRadioButton");
    rootFromHistoryComboBox_ = new QComboBox(groupBox1_);
    rootFromHistoryComboBox_->setObjectName(QStringLiteral("RootFromHistoryComboBox"));
    rootFromHistoryComboBox_->setEditable(true);
    // The list follows the history rule alone; Enter must not add entries of its own.
    rootFromHistoryComboBox_->setInsertPolicy(QComboBox::NoInsert);
    // Paths differ by letter case here: completing or matching "/Photos" to a kept "/photos"
    // would silently read another directory.
    if (QCompleter* completer = rootFromHistoryComboBox_->completer())
        completer->setCaseSensitivity(Qt::CaseSensitive);
    rootFromHistoryComboBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    rootFromHistoryComboBox_->setMinimumContentsLength(12);
    rootFromHistoryComboBox_->setMinimumWidth(321);
    // Caps typed input at kHistoryTextLimit, 128 characters.
    LimitTyping(rootFromHistoryComboBox_->lineEdit(), kHistoryTextLimit);
    ovcAttachedButtonSource_ = new QToolButton(groupBox1_);
    ovcAttachedButtonSource_->setObjectName(QStringLiteral("OvcAttachedButtonSource"));
    ovcAttachedButtonSource_->setText(QStringLiteral("..."));
    // Takes the focus when clicked, like a button, so the history box sees its text left.
    ovcAttachedButtonSource_->setFocusPolicy(Qt::StrongFocus);
    ovcAttachedButtonSource_->setMinimumSize(21, 22);
    ovcAttachedButtonSource_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    virtualDiscRadioButton_ = MakeRadio(
        groupBox1_, QStringLiteral("Virtual disc (don't read info)"), "VirtualDiscRadioButton");
    includeFilenamesCheckBox_ =
        new QCheckBox(QStringLiteral("Include filenames (larger datafile)"), groupBox1_);
    includeFilenamesCheckBox_->setObjectName(QStringLiteral("IncludeFilenamesCheckBox"));
    // The toggled handlers are connected later, so this check does not run HandleRadioClick; the
    // call near the end of the constructor sets the enabled states.
    systemItemRadioButton_->setChecked(true);

    auto* source = new QGridLayout(groupBox1_);
    // The "..." button ends 6 pixels inside the frame, as designed, so that the dialog keeps its
    // designed width.
    source->setContentsMargins(12, 8, 6, 10);
    source->setHorizontalSpacing(5);
    source->setVerticalSpacing(4);
    source->setColumnMinimumWidth(0, kIndent);
    // Only column 1 stretches, so both combo boxes take the spare width while the "..." button
    // keeps its fixed size in column 2.
    source->setColumnStretch(1, 1);
    source->addWidget(systemItemRadioButton_, 0, 0, 1, 3);
    source->addWidget(rootFromShellComboBox_, 1, 1);
    source->addWidget(customDirectoryRadioButton_, 2, 0, 1, 3);
    source->setRowMinimumHeight(2, 28);
    source->addWidget(rootFromHistoryComboBox_, 3, 1);
    source->addWidget(ovcAttachedButtonSource_, 3, 2);
    source->addWidget(virtualDiscRadioButton_, 4, 0, 1, 3);
    source->setRowMinimumHeight(4, 30);
    // Row 5 holds no widget. It absorbs the height beyond the rows' needs within the group's
    // 201-pixel minimum and keeps the check box at the bottom.
    source->setRowStretch(5, 1);
    source->setRowMinimumHeight(5, 8);
    source->addWidget(includeFilenamesCheckBox_, 6, 0, 1, 3);
    outer->addWidget(groupBox1_);

    // ---- Disc ----
    groupBox2_ = new QGroupBox(QStringLiteral("Disc"), this);
    groupBox2_->setObjectName(QStringLiteral("GroupBox2"));
    auto* disc = new QVBoxLayout(groupBox2_);
    disc->setContentsMargins(0, 0, 0, 0);
    hostPanel_ = new QWidget(groupBox2_);
    hostPanel_->setObjectName(QStringLiteral("HostPanel"));
    disc->addWidget(hostPanel_);
    outer->addSpacing(4);
    // Stretch factor 1 gives the Disc group all of the dialog's spare height. The Source group and
    // the button row keep their sizes.
    outer->addWidget(groupBox2_, 1);

    // ---- Buttons ----
    buttonsPanel_ = new QWidget(this);
    buttonsPanel_->setObjectName(QStringLiteral("ButtonsPanel"));
    buttonsPanel_->setFixedHeight(41);
    cancelButton_ = new QPushButton(QStringLiteral("&Cancel"), buttonsPanel_);
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));
    addButton_ = new QPushButton(QStringLiteral("&Add"), buttonsPanel_);
    addButton_->setObjectName(QStringLiteral("AddButton"));
    addButton_->setDefault(true);
    for (QPushButton* button : {cancelButton_, addButton_})
        button->setMinimumSize(91, 25);
    auto* row = new QHBoxLayout(buttonsPanel_);
    row->setContentsMargins(0, 6, 0, 6);
    // The unequal stretches of 91 and 81 share the row's spare width, placing the button pair
    // slightly right of centre.
    row->addStretch(91);
    row->addWidget(cancelButton_);
    row->addSpacing(39);
    row->addWidget(addButton_);
    row->addStretch(81);
    outer->addWidget(buttonsPanel_);

    connect(addButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(ovcAttachedButtonSource_, &QToolButton::clicked, this,
            &AddDiscDialog::HandleSelectDirectory);
    // toggled fires for both the button turned on and the one turned off, so HandleRadioClick runs
    // twice per switch. It reads only the current check states, so the second run changes nothing.
    for (QRadioButton* radio :
         {systemItemRadioButton_, customDirectoryRadioButton_, virtualDiscRadioButton_})
        connect(radio, &QRadioButton::toggled, this, &AddDiscDialog::HandleRadioClick);
    // Typing puts focus in the combo box's line edit, not the box itself, so focus-out can arrive
    // at either one and both are filtered.
    rootFromHistoryComboBox_->installEventFilter(this);
    rootFromHistoryComboBox_->lineEdit()->installEventFilter(this);

    FormCreate(environment);
    // Selecting the preselected entry above proposes no title; only the user's choice does,
    // also a choice of the entry that is already selected (which changes no index).
    connect(rootFromShellComboBox_, &QComboBox::currentIndexChanged, this,
            &AddDiscDialog::RootFromShellComboBoxChange);
    // A user's choice of a different entry fires both signals, so the same title is simply set
    // twice.
    connect(rootFromShellComboBox_, &QComboBox::activated, this,
            &AddDiscDialog::RootFromShellComboBoxChange);

    setTabOrder(systemItemRadioButton_, rootFromShellComboBox_);
    setTabOrder(rootFromShellComboBox_, customDirectoryRadioButton_);
    setTabOrder(customDirectoryRadioButton_, rootFromHistoryComboBox_);
    setTabOrder(rootFromHistoryComboBox_, ovcAttachedButtonSource_);
    setTabOrder(ovcAttachedButtonSource_, virtualDiscRadioButton_);
    setTabOrder(virtualDiscRadioButton_, includeFilenamesCheckBox_);

    HandleRadioClick();
    // Activating the layout first makes minimumSizeHint reflect the laid-out controls before the
    // fixed size is computed from it.
    layout()->activate();
    // The designed size wherever the fonts allow it: the least room the controls need, not
    // their generous wishes.
    setFixedSize(minimumSizeHint().expandedTo(QSize(403, 483)));
}

AddDiscDialog::~AddDiscDialog() {
    // This is reached only when neither a browse nor done has saved, for example when the dialog
    // is destroyed without being closed.
    if (!settingsSaved_ && OnSaveSettings) {
        // Nothing may leave a destructor; a failed save here has no window left to report in.
        try {
            OnSaveSettings();
        } catch (...) {
        }
    }
}

void AddDiscDialog::FormCreate(const AddDiscEnvironment& environment) {
    // The panel is owned here but reparented into hostPanel_ by HostIn. The member's destruction
    // order, noted in the header, ends its life before Qt deletes the children.
    discInfoDockingForm_ = std::make_unique<DiscPanel>();
    discInfoDockingForm_->HostIn(hostPanel_);
    discInfoDockingForm_->SetEditable(true);

    // A test can supply Today. Otherwise the local system date fills the panel's read-date field.
    const QDate today = environment.Today ? environment.Today() : QDate::currentDate();
    discInfoDockingForm_->ReadDateLabeledEdit()->setText(
        QString::fromStdString(ReadDateText(today.year(), today.month(), today.day())));

    shellItems_ =
        SystemItems(environment.Volumes ? environment.Volumes() : ShownVolumes(environment.Mounts));
    for (const ShellItem& item : std::as_const(shellItems_))
        rootFromShellComboBox_->addItem(IconOf(item.Kind, style()), item.DisplayName);
    // SystemItems always adds "Computer", so the list is never empty here and the index is at
    // least 0.
    rootFromShellComboBox_->setCurrentIndex(PreselectedSystemItem(shellItems_));
}

// Choosing "Computer" returns kComputerParsingName, not a directory. The range check turns an
// index of -1 into an empty text.
QString AddDiscDialog::SourceDirectory() const {
    if (systemItemRadioButton_->isChecked()) {
        const int index = rootFromShellComboBox_->currentIndex();
        return index >= 0 && index < shellItems_.size() ? shellItems_[index].ParsingName
                                                        : QString();
    }
    if (customDirectoryRadioButton_->isChecked())
        return rootFromHistoryComboBox_->currentText();
    return {};
}

bool AddDiscDialog::SourceIsVolume() const {
    return systemItemRadioButton_->isChecked();
}

// An identifier "MY_DISC" with path "/x/a.iso" proposes the title from "MY_DISC (/x/a.iso)", the
// same shape as a system item's display name. setEditText leaves the list unchanged until a
// commit.
void AddDiscDialog::ShowImageSource(const QString& path, const QString& volumeIdentifier) {
    customDirectoryRadioButton_->setChecked(true);
    rootFromHistoryComboBox_->setEditText(path);
    discInfoDockingForm_->TitleLabeledEdit()->setText(
        ProposedTitle(volumeIdentifier + QStringLiteral(" (") + path + QLatin1Char(')')));
    HandleRadioClick();
}

bool AddDiscDialog::IncludeFilenames() const {
    return includeFilenamesCheckBox_->isChecked();
}

void AddDiscDialog::HandleRadioClick() {
    rootFromShellComboBox_->setEnabled(systemItemRadioButton_->isChecked());
    const bool custom = customDirectoryRadioButton_->isChecked();
    rootFromHistoryComboBox_->setEnabled(custom);
    ovcAttachedButtonSource_->setEnabled(custom);
    // The check box stays enabled for every source, the virtual disc included.
    includeFilenamesCheckBox_->setEnabled(true);
}

void AddDiscDialog::HandleSelectDirectory() {
    QString directory = rootFromHistoryComboBox_->currentText();
    // The typed text is the browser's starting folder. An empty result, as when the browser is
    // cancelled, keeps the typed text.
    const QString chosen = dialogs_.GetFolder(this, QStringLiteral("Select directory"), directory);
    if (!chosen.isEmpty()) {
        directory = chosen;
        // A chosen folder is appended at the end with addItem and does not go through
        // CommitHistoryText.
        rootFromHistoryComboBox_->addItem(directory);
    }
    rootFromHistoryComboBox_->setEditText(directory);
    // Settings are saved even when the browser was cancelled.
    SaveSettings();
}

void AddDiscDialog::RootFromShellComboBoxChange(int index) {
    // currentIndexChanged reports -1 when the box is cleared; such an index sets no title.
    if (index < 0 || index >= shellItems_.size())
        return;
    discInfoDockingForm_->TitleLabeledEdit()->setText(
        ProposedTitle(shellItems_[index].DisplayName));
}

// With five entries ["/a","/b","/c","/d","/e"], typing "/f" removes entries from the end down to
// four and inserts "/f" on top, giving ["/f","/a","/b","/c","/d"]. Typing "/B" matches "/b" and
// leaves the list as it is.
void AddDiscDialog::CommitHistoryText() {
    QComboBox* box = rootFromHistoryComboBox_;
    const QString text = box->currentText();
    if (text.isEmpty())
        return;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return;
    while (box->count() > kHistoryLimit - 1)
        box->removeItem(box->count() - 1);
    box->insertItem(0, text);
    // Selecting the new top entry keeps the edit text equal to the item just inserted.
    box->setCurrentIndex(0);
}

void AddDiscDialog::done(int result) {
    // Closing the dialog takes the focus from the history box as well; its text must be in the
    // list before the settings are saved.
    if (HistoryHasFocus())
        CommitHistoryText();
    // SaveSettings also marks the settings as saved, so the destructor does not run OnSaveSettings
    // again.
    SaveSettings();
    QDialog::done(result);
}

void AddDiscDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Enabling is applied again on each show, covering check states set between construction and
    // showing.
    HandleRadioClick();
}

bool AddDiscDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut &&
        (watched == rootFromHistoryComboBox_ || watched == rootFromHistoryComboBox_->lineEdit())) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Its own drop-down list, or another window coming to the front, is no leaving.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
            !HistoryHasFocus())
            CommitHistoryText();
    }
    // The event is always passed on and never consumed, so the box still handles its own focus
    // change.
    return QDialog::eventFilter(watched, event);
}

// isAncestorOf covers the box's line edit, which is where the focus sits while typing.
bool AddDiscDialog::HistoryHasFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus &&
           (focus == rootFromHistoryComboBox_ || rootFromHistoryComboBox_->isAncestorOf(focus));
}

void AddDiscDialog::SaveSettings() {
    // The flag is set before the call, so an unassigned or failing callback still counts as a save
    // and the destructor will not retry it.
    settingsSaved_ = true;
    if (!OnSaveSettings)
        return;
    try {
        OnSaveSettings();
    } catch (const std::exception& error) {
        dialogs_.ShowError(this, QString::fromUtf8(error.what()));
    }
}

} // namespace shelvarium
