// The "Add Disc" dialog on the offscreen platform: its controls, the "System item" list built
// from mounted volumes, the title it proposes, the radio buttons, the history rule and "...".
#include "addrescan/AddDiscDialog.h"
#include "desktop/ComponentState.h"
#include "desktop/IniFileStore.h"
#include "dialogs/DiscPanel.h"
#include "support/ScriptedDialogService.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <stdexcept>

using namespace shelvarium;

namespace {

// The scripted service, also noting where each folder browser starts.
class FolderRecordingService : public ScriptedDialogService {
public:
    // Every start folder passed to AskFolder, kept in call order, so a test can check where each
    // folder browser opened.
    QStringList starts;

protected:
    // Records the start folder and then hands the call to the scripted base class, so the answer
    // still comes from the folders queued with QueueFolder.
    QString AskFolder(QWidget* parent, const QString& caption, const QString& start) override {
        starts << start;
        return ScriptedDialogService::AskFolder(parent, caption, start);
    }
};

// Three volumes for the default dialog: a root disk, a vfat stick and an iso9660 volume on
// /dev/sr0. The third is the optical one, so a dialog opened with this list preselects "MY_DISC
// (/media/user/MY_DISC)", and the shell box holds four entries: "Computer" plus these three.
const QList<Volume> kVolumes = {
    {QStringLiteral("System"), QStringLiteral("/"), QStringLiteral("ext4"),
     QStringLiteral("/dev/sda2")},
    {QStringLiteral("BACKUP_2023"), QStringLiteral("/media/user/BACKUP_2023"),
     QStringLiteral("vfat"), QStringLiteral("/dev/sdb1")},
    {QStringLiteral("MY_DISC"), QStringLiteral("/media/user/MY_DISC"), QStringLiteral("iso9660"),
     QStringLiteral("/dev/sr0")},
};

// Builds an environment whose volume list is the given copy, captured by value so the lambda stays
// valid after the argument is gone. The date is fixed at 2024-02-29, which the controls test
// expects to see in the read-date field.
AddDiscEnvironment Environment(QList<Volume> volumes = kVolumes) {
    AddDiscEnvironment environment;
    environment.Volumes = [volumes] { return volumes; };
    environment.Today = [] { return QDate(2024, 2, 29); };
    return environment;
}

// Looks a child up by object name. A missing name only logs a warning and returns null, so the
// name shows in the log before whatever uses the pointer.
template <class T> T* Find(QWidget* dialog, const char* name) {
    T* child = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qWarning("no control %s", name);
    return child;
}

} // namespace

// Each private slot is one test case. Open() builds a new dialog for it, and cleanup() destroys
// that dialog and checks the scripted service after each case.
class TstAddDialog : public QObject {
    Q_OBJECT

private:
    // The dialog keeps a reference to this service, so the service must outlive the dialog. Open()
    // and cleanup() therefore always reset dialog_ before dialogs_.
    std::unique_ptr<FolderRecordingService> dialogs_;
    // The dialog under test. Resetting it runs its destructor, which can call OnSaveSettings, as
    // savedAtDestructionWhenNeverSaved shows.
    std::unique_ptr<AddDiscDialog> dialog_;

    // A fresh dialog, shown and active, so that focus moves as it does for a user.
    AddDiscDialog& Open(QList<Volume> volumes = kVolumes) {
        // The old dialog is destroyed first because it refers to the old service, which the next
        // line replaces.
        dialog_.reset();
        dialogs_ = std::make_unique<FolderRecordingService>();
        dialog_ = std::make_unique<AddDiscDialog>(*dialogs_, Environment(volumes));
        dialog_->show();
        // Activation and the wait let keyboard focus and key clicks reach the widgets as they
        // would for a user. If the window never becomes active, only a warning is logged and the
        // test goes on.
        dialog_->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog_.get()))
            qWarning("dialog did not become active");
        return *dialog_;
    }
    // Accessors for the named controls of the current dialog_. Each call looks the child up again,
    // so they always see the newest dialog.
    QComboBox* History() { return Find<QComboBox>(dialog_.get(), "RootFromHistoryComboBox"); }
    QComboBox* Shell() { return Find<QComboBox>(dialog_.get(), "RootFromShellComboBox"); }
    QLineEdit* Title() { return Find<QLineEdit>(dialog_.get(), "TitleLabeledEdit"); }
    QToolButton* Browse() { return Find<QToolButton>(dialog_.get(), "OvcAttachedButtonSource"); }
    // Clicks a radio button on its circle, where a user clicks.
    void Check(const char* radio) {
        QRadioButton* button = Find<QRadioButton>(dialog_.get(), radio);
        // The click lands 8 pixels from the left edge at half height, where the indicator is
        // drawn, so the button toggles as it does under a real mouse.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    // Types text into the history box and leaves it with Tab, as a user does.
    void TypeIntoHistory(const QString& text) {
        QComboBox* box = History();
        // Mouse focus reason, then select-all and Delete, empties whatever the box already holds.
        // With an empty text nothing is typed, so the box is left empty.
        box->setFocus(Qt::MouseFocusReason);
        box->lineEdit()->selectAll();
        QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(box->lineEdit(), text);
        // Leaving the box with Tab applies the history rule. historyFiveEntryRule sees the list
        // change only after this step.
        QTest::keyClick(box->lineEdit(), Qt::Key_Tab);
    }
    // Texts of all items in list order, used to compare whole combo box contents.
    static QStringList Items(const QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }

private slots:
    // The dialog goes first, since its destructor may save and may still use the service. The
    // check then requires that the scripted service recorded nothing unexpected during the test.
    void cleanup() {
        dialog_.reset();
        if (dialogs_)
            QCOMPARE(dialogs_->Unexpected(), QStringList());
        dialogs_.reset();
    }

    // Whether a mount is offered (MountTable's rule, given the dialog's texts) and whether it
    // shows as an optical disc.
    void opticalVolumes_data() {
        // Mount point and type feed IsUserVolume. The device is used only through the Volume given
        // to IsOpticalVolume.
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("optical");
        // The root mount is offered whatever its type or device, as the container row with an
        // "overlay" type shows.
        QTest::newRow("root") << "/"
                              << "ext4"
                              << "/dev/sda2" << true << false;
        QTest::newRow("root of a container") << "/"
                                             << "overlay"
                                             << "overlay" << true << false;
        // An optical disc is recognised either by type (iso9660, udf) or by a /dev/sr device, as
        // the "cd by device" row with hfsplus shows.
        QTest::newRow("cd by type") << "/media/u/CD"
                                    << "iso9660"
                                    << "/dev/loop3" << true << true;
        QTest::newRow("dvd by type") << "/media/u/DVD"
                                     << "udf"
                                     << "/dev/sdc" << true << true;
        QTest::newRow("cd by device") << "/mnt/cd"
                                      << "hfsplus"
                                      << "/dev/sr1" << true << true;
        QTest::newRow("usb stick") << "/media/u/STICK"
                                   << "vfat"
                                   << "/dev/sdb1" << true << false;
        QTest::newRow("removable below /run/media") << "/run/media/u/STICK"
                                                    << "exfat"
                                                    << "/dev/sdb1" << true << false;
        QTest::newRow("home partition") << "/home"
                                        << "ext4"
                                        << "/dev/sda3" << true << false;
        QTest::newRow("network share") << "/srv/share"
                                       << "nfs4"
                                       << "nas:/share" << true << false;
        // Pseudo and system mounts are never offered: /proc, /sys, tmpfs anywhere, cgroups,
        // /run/user, snap images, /boot, bind-mounted single files and gvfs.
        QTest::newRow("proc") << "/proc"
                              << "proc"
                              << "proc" << false << false;
        QTest::newRow("sysfs") << "/sys"
                               << "sysfs"
                               << "sysfs" << false << false;
        QTest::newRow("tmpfs anywhere") << "/mnt/ram"
                                        << "tmpfs"
                                        << "tmpfs" << false << false;
        QTest::newRow("cgroup") << "/sys/fs/cgroup"
                                << "cgroup2"
                                << "cgroup2" << false << false;
        QTest::newRow("user runtime") << "/run/user/1000"
                                      << "tmpfs"
                                      << "tmpfs" << false << false;
        QTest::newRow("snap image") << "/snap/core/1"
                                    << "squashfs"
                                    << "/dev/loop0" << false << false;
        QTest::newRow("boot partition") << "/boot/efi"
                                        << "vfat"
                                        << "/dev/sda1" << false << false;
        QTest::newRow("bind-mounted file") << "/etc/hosts"
                                           << "ext4"
                                           << "/dev/sda2" << false << false;
        QTest::newRow("gvfs") << "/media/gvfs"
                              << "fuse.gvfsd-fuse"
                              << "gvfsd-fuse" << false << false;
        // "/devices" only shares its first letters with /dev and is still offered, so the rule
        // does not exclude every path that merely begins with "/dev".
        QTest::newRow("name that only starts like /dev") << "/devices"
                                                         << "ext4"
                                                         << "/dev/sdd1" << true << false;
    }
    void opticalVolumes() {
        QFETCH(QString, mountPoint);
        QFETCH(QString, type);
        QFETCH(QString, device);
        QFETCH(bool, offered);
        QFETCH(bool, optical);
        // The label stays empty because neither function under test uses it.
        const Volume volume{QString(), mountPoint, type, device};
        QCOMPARE(IsUserVolume(mountPoint.toStdString(), type.toStdString()), offered);
        QCOMPARE(IsOpticalVolume(volume), optical);
    }

    // Two unlabelled volumes are appended: a stick and a second root. An unlabelled root is named
    // "File System (/)" and another unlabelled volume takes the last part of its path
    // ("3A4F-1234"). The duplicate "/" stays in the list.
    void systemItems() {
        QList<Volume> volumes = kVolumes;
        volumes << Volume{QString(), QStringLiteral("/media/user/3A4F-1234"),
                          QStringLiteral("vfat"), QStringLiteral("/dev/sdc1")}
                << Volume{QString(), QStringLiteral("/"), QStringLiteral("ext4"),
                          QStringLiteral("/dev/sda2")};
        const QList<ShellItem> items = SystemItems(volumes);
        QStringList shown, parsing;
        for (const ShellItem& item : items) {
            shown << item.DisplayName;
            parsing << item.ParsingName;
        }
        // Entries keep the order of the input volumes, each shown as "label (mount point)", after
        // a leading "Computer".
        QCOMPARE(shown,
                 QStringList({"Computer", "System (/)", "BACKUP_2023 (/media/user/BACKUP_2023)",
                              "MY_DISC (/media/user/MY_DISC)", "3A4F-1234 (/media/user/3A4F-1234)",
                              "File System (/)"}));
        QCOMPARE(parsing, QStringList({"computer:///", "/", "/media/user/BACKUP_2023",
                                       "/media/user/MY_DISC", "/media/user/3A4F-1234", "/"}));
        // Index 3 is MY_DISC (iso9660 on /dev/sr0), one past the input index because "Computer"
        // comes first.
        QCOMPARE(items[0].Kind, ShellItemKind::Computer);
        QCOMPARE(items[3].Kind, ShellItemKind::OpticalDisc);
        QVERIFY(!QFileInfo(items[0].ParsingName).isDir());
    }

    // Rules the rows check: the first optical disc wins wherever it stands. Without one, the entry
    // after "Computer" is taken. With no volumes, "Computer" itself is selected.
    void preselection_data() {
        QTest::addColumn<QList<Volume>>("volumes");
        QTest::addColumn<QString>("selected");
        const Volume cd{QStringLiteral("CD_A"), QStringLiteral("/media/u/CD_A"),
                        QStringLiteral("iso9660"), QStringLiteral("/dev/sr0")};
        const Volume cd2{QStringLiteral("CD_B"), QStringLiteral("/media/u/CD_B"),
                         QStringLiteral("udf"), QStringLiteral("/dev/sr1")};
        const Volume disk = kVolumes[0];
        const Volume stick = kVolumes[1];
        QTest::newRow("no optical disc: entry 1") << QList<Volume>{disk, stick} << "System (/)";
        QTest::newRow("first optical disc")
            << QList<Volume>{disk, stick, cd, cd2} << "CD_A (/media/u/CD_A)";
        QTest::newRow("optical disc as entry 1")
            << QList<Volume>{cd, disk, cd2} << "CD_A (/media/u/CD_A)";
        QTest::newRow("no volumes: Computer") << QList<Volume>{} << "Computer";
    }
    // The preselected entry is compared by its shown text, and the source directory must be the
    // parsing name of that same entry.
    void preselection() {
        QFETCH(QList<Volume>, volumes);
        QFETCH(QString, selected);
        AddDiscDialog& dialog = Open(volumes);
        QCOMPARE(Shell()->currentText(), selected);
        // Preselecting proposes no title.
        QCOMPARE(Title()->text(), QString());
        QCOMPARE(dialog.SourceDirectory(),
                 dialog.ShellItems()[Shell()->currentIndex()].ParsingName);
    }

    // The volume list from mount tables as /proc/self/mountinfo gives them, and the entry a
    // user finds preselected: the inserted disc, else a removable volume, else entry 1.
    void preselectionFromMounts_data() {
        QTest::addColumn<QByteArray>("mountinfo");
        QTest::addColumn<QStringList>("removable"); // devices marked removable in /sys/block
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("selected");
        // Lines in /proc/self/mountinfo format. Of this block only "/" is listed: /proc, /sys and
        // the bind-mounted /etc/hosts are left out, as the expected lists show.
        const QByteArray root = "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                                "21 27 0:20 / /proc rw - proc proc rw\n"
                                "22 27 0:21 / /sys rw - sysfs sysfs rw\n"
                                "30 27 254:0 /etc/hosts /etc/hosts rw - ext4 /dev/vda rw\n";
        const QByteArray home = "31 27 8:3 / /home rw - ext4 /dev/sda3 rw\n";
        const QByteArray stick = "40 27 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw\n";
        const QString rootItem = QStringLiteral("File System (/)");
        const QString homeItem = QStringLiteral("home (/home)");
        const QString stickItem = QStringLiteral("STICK (/media/u/STICK)");
        // Label() gives "MY_DISC" only for /dev/loop3, so this entry is named by its label. It is
        // preselected even though the stick follows it.
        QTest::newRow("iso9660 volume")
            << root + home + "50 27 7:3 / /mnt/iso rw - iso9660 /dev/loop3 ro\n" + stick
            << QStringList() << QStringList{rootItem, homeItem, "MY_DISC (/mnt/iso)", stickItem}
            << "MY_DISC (/mnt/iso)";
        // The optical volume wins over a removable one listed before it. Without a label it is
        // named by the last part of its path, "dvd".
        QTest::newRow("udf volume after a stick")
            << root + stick + "50 27 8:32 / /mnt/dvd rw - udf /dev/sdc ro\n"
            << QStringList() << QStringList{rootItem, stickItem, "dvd (/mnt/dvd)"}
            << "dvd (/mnt/dvd)";
        // Recognised as optical by its /dev/sr0 device alone, since hfsplus is not an optical
        // type.
        QTest::newRow("/dev/sr0") << root + home + "50 27 11:0 / /mnt/cd rw - hfsplus /dev/sr0 ro\n"
                                  << QStringList()
                                  << QStringList{rootItem, homeItem, "cd (/mnt/cd)"}
                                  << "cd (/mnt/cd)";
        // No optical disc, so a volume under /media counts as removable and is preselected over
        // the root and /home.
        QTest::newRow("volume under /media")
            << root + home + stick << QStringList() << QStringList{rootItem, homeItem, stickItem}
            << stickItem;
        QTest::newRow("volume under /run/media")
            << root + home + "40 27 8:17 / /run/media/u/CARD rw - exfat /dev/mmcblk0p1 rw\n"
            << QStringList() << QStringList{rootItem, homeItem, "CARD (/run/media/u/CARD)"}
            << "CARD (/run/media/u/CARD)";
        // A disc image mounted through FUSE reports no size; it is listed all the same.
        QTest::newRow("fuse.fuseiso under /media")
            << root + home +
                   "45 27 0:40 / /media/My\\040Image rw,nosuid,nodev - fuse.fuseiso fuseiso "
                   "rw,user_id=0\n"
            << QStringList() << QStringList{rootItem, homeItem, "My Image (/media/My Image)"}
            << "My Image (/media/My Image)";
        // /mnt/usb is neither under a media folder nor optical. It is preselected only because
        // IsRemovable reports its device.
        QTest::newRow("removable by its device")
            << root + home + "40 27 8:17 / /mnt/usb rw - vfat /dev/sdx1 rw\n"
            << QStringList{"/dev/sdx1"} << QStringList{rootItem, homeItem, "usb (/mnt/usb)"}
            << "usb (/mnt/usb)";
        // Nothing optical or removable, so the first entry after "Computer" is taken, here the
        // root.
        QTest::newRow("nothing removable: entry 1")
            << root + home << QStringList() << QStringList{rootItem, homeItem} << rootItem;
        // An empty mount table leaves "Computer" as the only entry, and it is selected.
        QTest::newRow("none at all")
            << QByteArray() << QStringList() << QStringList() << "Computer";
    }
    // Builds the environment from Mounts instead of a Volumes list, with IsRemovable answering
    // from the row's device list. The dialog is never shown, because only its lists and state are
    // checked.
    void preselectionFromMounts() {
        QFETCH(QByteArray, mountinfo);
        QFETCH(QStringList, removable);
        QFETCH(QStringList, shown);
        QFETCH(QString, selected);
        dialog_.reset();
        dialogs_ = std::make_unique<FolderRecordingService>();
        AddDiscEnvironment environment;
        environment.Today = [] { return QDate(2024, 2, 29); };
        environment.Mounts.MountInfo = [mountinfo] { return mountinfo.toStdString(); };
        environment.Mounts.IsRemovable = [removable](const std::string& device) {
            return removable.contains(QString::fromStdString(device));
        };
        environment.Mounts.Label = [](const std::string& device) {
            return device == "/dev/loop3" ? std::string("MY_DISC") : std::string();
        };
        dialog_ = std::make_unique<AddDiscDialog>(*dialogs_, environment);
        QStringList listed = Items(Shell());
        // "Computer" always heads the list. It is taken off so that the rest can be compared with
        // the row's expected volumes.
        QCOMPARE(listed.takeFirst(), QStringLiteral("Computer"));
        QCOMPARE(listed, shown);
        QCOMPARE(Shell()->currentText(), selected);
        // Preselecting proposes no title; choosing an entry does.
        QCOMPARE(Title()->text(), QString());
        // The assertion is made for every row, including "none at all", where only "Computer" is
        // listed.
        QVERIFY(dialog_->SourceIsVolume());
    }

    // Texts, defaults and initial state: "Add" is the default button, "System item" starts
    // checked, "Include filenames" starts unchecked, and the history starts empty because no
    // settings are restored here.
    void controls() {
        AddDiscDialog& dialog = Open();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Disc"));
        QCOMPARE(Find<QGroupBox>(&dialog, "GroupBox1")->title(), QStringLiteral("Source"));
        QCOMPARE(Find<QGroupBox>(&dialog, "GroupBox2")->title(), QStringLiteral("Disc"));
        QCOMPARE(Find<QRadioButton>(&dialog, "SystemItemRadioButton")->text(),
                 QStringLiteral("System item"));
        QCOMPARE(Find<QRadioButton>(&dialog, "CustomDirectoryRadioButton")->text(),
                 QStringLiteral("Custom directory"));
        QCOMPARE(Find<QRadioButton>(&dialog, "VirtualDiscRadioButton")->text(),
                 QStringLiteral("Virtual disc (don't read info)"));
        QCOMPARE(Find<QCheckBox>(&dialog, "IncludeFilenamesCheckBox")->text(),
                 QStringLiteral("Include filenames (larger datafile)"));
        QCOMPARE(Browse()->text(), QStringLiteral("..."));
        QCOMPARE(Find<QPushButton>(&dialog, "CancelButton")->text(), QStringLiteral("&Cancel"));
        QCOMPARE(Find<QPushButton>(&dialog, "AddButton")->text(), QStringLiteral("&Add"));
        QVERIFY(Find<QPushButton>(&dialog, "AddButton")->isDefault());
        QVERIFY(Find<QRadioButton>(&dialog, "SystemItemRadioButton")->isChecked());
        QVERIFY(!Find<QCheckBox>(&dialog, "IncludeFilenamesCheckBox")->isChecked());
        // Four entries: "Computer" plus the three volumes of kVolumes. Up to eight show before the
        // list scrolls.
        QCOMPARE(Shell()->count(), 4);
        QCOMPARE(Shell()->maxVisibleItems(), 8);
        QVERIFY(!Shell()->itemIcon(0).isNull());
        QCOMPARE(History()->count(), 0);
        QCOMPARE(History()->currentText(), QString());

        // The hosted panel: editable, with today's date as read date.
        QWidget* host = Find<QWidget>(&dialog, "HostPanel");
        // The disc panel sits inside the "Disc" group and holds the title field, which is
        // editable. The read date comes from Environment's fixed date and is read-only.
        QVERIFY(host->isAncestorOf(Title()));
        QVERIFY(Find<QGroupBox>(&dialog, "GroupBox2")->isAncestorOf(host));
        QVERIFY(dialog.DiscInfoDockingForm().Editable());
        QVERIFY(!Title()->isReadOnly());
        QCOMPARE(Find<QLineEdit>(&dialog, "ReadDateLabeledEdit")->text(),
                 QStringLiteral("2024-02-29"));
        QVERIFY(Find<QLineEdit>(&dialog, "ReadDateLabeledEdit")->isReadOnly());
    }

    // Geometry: a fixed-size dialog of at least 403 by 483, with its controls stacked in a set
    // order.
    void layout() {
        AddDiscDialog& dialog = Open();
        QVERIFY(dialog.width() >= 403 && dialog.height() >= 483);
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize()); // a fixed dialog border
        // Maps a child's rectangle into dialog coordinates, so that children of different group
        // boxes can be compared.
        auto rect = [&](const char* name) {
            QWidget* w = Find<QWidget>(&dialog, name);
            return QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        };
        const QRect inside = dialog.rect();
        const char* order[] = {"SystemItemRadioButton",
                               "RootFromShellComboBox",
                               "CustomDirectoryRadioButton",
                               "RootFromHistoryComboBox",
                               "VirtualDiscRadioButton",
                               "IncludeFilenamesCheckBox",
                               "HostPanel",
                               "ButtonsPanel"};
        // Every control lies inside the dialog, and each one ends above the top of the next one in
        // the order list. The failure message names the control.
        for (std::size_t i = 0; i < std::size(order); ++i) {
            QVERIFY2(inside.contains(rect(order[i])), order[i]);
            if (i > 0)
                QVERIFY2(rect(order[i - 1]).bottom() < rect(order[i]).top(), order[i]);
        }
        // The source boxes sit indented under their radio buttons; "..." right of the history.
        QVERIFY(rect("RootFromShellComboBox").left() > rect("SystemItemRadioButton").left());
        QCOMPARE(rect("RootFromHistoryComboBox").left(), rect("RootFromShellComboBox").left());
        // QRect::right() is the last pixel inside, so right()+1 is the first pixel after the
        // history box and the button starts 5 pixels later. Example: a box with left 20 and width
        // 300 has right() 319, so "..." starts at 325.
        QCOMPARE(rect("OvcAttachedButtonSource").left(),
                 rect("RootFromHistoryComboBox").right() + 1 + 5);
        QVERIFY(rect("OvcAttachedButtonSource").right() < rect("GroupBox1").right());
        QVERIFY(rect("GroupBox1").height() >= 201);
        // The button panel is exactly 41 pixels high, with Cancel to the left of Add.
        QCOMPARE(rect("ButtonsPanel").height(), 41);
        QVERIFY(rect("CancelButton").right() < rect("AddButton").left());
        QVERIFY(rect("HostPanel").height() > 150);
        // The panel's memo reaches down into the disc group.
        QVERIFY(rect("GroupBox2").contains(rect("DiscMemo")));
    }

    // A chosen entry proposes a title: the text before " (" with underscores turned into spaces.
    // For example, "BACKUP_2023 (/media/user/BACKUP_2023)" gives "BACKUP 2023". A title the user
    // typed is overwritten.
    void titleFromSelection() {
        AddDiscDialog& dialog = Open();
        QCOMPARE(Shell()->currentText(), QStringLiteral("MY_DISC (/media/user/MY_DISC)"));
        QTest::keyClicks(Title(), QStringLiteral("typed"));
        // The user picks the entry above with the keyboard: the typed title is replaced.
        QTest::keyClick(Shell(), Qt::Key_Up);
        QCOMPARE(Shell()->currentText(), QStringLiteral("BACKUP_2023 (/media/user/BACKUP_2023)"));
        QCOMPARE(Title()->text(), QStringLiteral("BACKUP 2023"));
        QCOMPARE(dialog.SourceDirectory(), QStringLiteral("/media/user/BACKUP_2023"));
        QTest::keyClick(Shell(), Qt::Key_Down);
        QCOMPARE(Title()->text(), QStringLiteral("MY DISC"));
        QCOMPARE(dialog.SourceDirectory(), QStringLiteral("/media/user/MY_DISC"));
        // Computer has no " (" in its name: the title becomes empty.
        Shell()->setCurrentIndex(0);
        QCOMPARE(Title()->text(), QString());
        QCOMPARE(dialog.SourceDirectory(), QStringLiteral("computer:///"));
    }

    // Taking the entry that is already current from the popup leaves the index unchanged, and
    // QComboBox signals no index change in that case. The title is still proposed, so the dialog
    // reacts to the choice itself.
    void choosingTheSelectedEntryProposesItsTitle() {
        Open();
        QCOMPARE(Shell()->currentText(), QStringLiteral("MY_DISC (/media/user/MY_DISC)"));
        QCOMPARE(Title()->text(), QString());
        // The user opens the list and takes the entry that is already selected.
        Shell()->showPopup();
        QAbstractItemView* list = Shell()->view();
        QVERIFY(list->isVisible());
        QCOMPARE(list->currentIndex().row(), Shell()->currentIndex());
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(Shell()->currentText(), QStringLiteral("MY_DISC (/media/user/MY_DISC)"));
        QCOMPARE(Title()->text(), QStringLiteral("MY DISC"));
    }

    // Which source box each radio button enables: the shell box only for "System item", the
    // history box and "..." only for "Custom directory", and neither for the virtual disc.
    void radioButtons_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<bool>("shell");
        QTest::addColumn<bool>("history");
        QTest::newRow("system item") << "SystemItemRadioButton" << true << false;
        QTest::newRow("custom directory") << "CustomDirectoryRadioButton" << false << true;
        QTest::newRow("virtual disc") << "VirtualDiscRadioButton" << false << false;
    }
    void radioButtons() {
        QFETCH(QString, radio);
        QFETCH(bool, shell);
        QFETCH(bool, history);
        AddDiscDialog& dialog = Open();
        // Start from another radio button, so that the click changes something.
        Check(radio == QLatin1String("VirtualDiscRadioButton") ? "CustomDirectoryRadioButton"
                                                               : "VirtualDiscRadioButton");
        Check(qPrintable(radio));
        QVERIFY(Find<QRadioButton>(&dialog, qPrintable(radio))->isChecked());
        // The three buttons are exclusive: exactly one of them is checked after the clicks.
        int checked = 0;
        for (const char* name :
             {"SystemItemRadioButton", "CustomDirectoryRadioButton", "VirtualDiscRadioButton"})
            checked += Find<QRadioButton>(&dialog, name)->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
        QCOMPARE(Shell()->isEnabled(), shell);
        QCOMPARE(History()->isEnabled(), history);
        QCOMPARE(Browse()->isEnabled(), history);
        // The filenames check box stays enabled whichever source is chosen.
        QVERIFY(Find<QCheckBox>(&dialog, "IncludeFilenamesCheckBox")->isEnabled());
    }

    // The dialog is created without Open() and its radio button is set before show(). Only
    // exposure is waited for, since no input is sent. The boxes must follow the checked button
    // once the dialog shows.
    void radioStateAppliedOnShow() {
        // A radio button set before the dialog shows (as restored settings are) decides.
        dialogs_ = std::make_unique<FolderRecordingService>();
        dialog_ = std::make_unique<AddDiscDialog>(*dialogs_, Environment());
        Find<QRadioButton>(dialog_.get(), "CustomDirectoryRadioButton")->setChecked(true);
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
        QVERIFY(!Shell()->isEnabled());
        QVERIFY(History()->isEnabled());
        QVERIFY(Browse()->isEnabled());
    }

    // What SourceDirectory returns for each source. "System item" ignores the typed text and gives
    // the preselected volume's path. "Custom directory" returns the text exactly as typed,
    // trailing "/" included, or empty. A virtual disc always gives an empty string.
    void sourceDirectory_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("source");
        QTest::newRow("system item") << "SystemItemRadioButton"
                                     << "/x"
                                     << "/media/user/MY_DISC";
        QTest::newRow("custom, as typed") << "CustomDirectoryRadioButton"
                                          << "/data/photos"
                                          << "/data/photos";
        QTest::newRow("custom, delimiter kept") << "CustomDirectoryRadioButton"
                                                << "/data/"
                                                << "/data/";
        QTest::newRow("custom, empty") << "CustomDirectoryRadioButton"
                                       << ""
                                       << "";
        QTest::newRow("virtual disc") << "VirtualDiscRadioButton"
                                      << "/x"
                                      << "";
    }
    void sourceDirectory() {
        QFETCH(QString, radio);
        QFETCH(QString, typed);
        QFETCH(QString, source);
        AddDiscDialog& dialog = Open();
        // The history box is enabled only under "Custom directory", so that button is checked
        // before typing and the row's button is checked afterwards.
        Check("CustomDirectoryRadioButton");
        if (!typed.isEmpty())
            TypeIntoHistory(typed);
        Check(qPrintable(radio));
        QCOMPARE(dialog.SourceDirectory(), source);
    }

    // Typed text is inserted at the top and the list is cut to five. Example: "/a" to "/e" plus
    // "/new" gives "/new", "/a", "/b", "/c", "/d", dropping "/e".
    void historyFiveEntryRule() {
        AddDiscDialog& dialog = Open();
        Check("CustomDirectoryRadioButton");
        History()->addItems({"/a", "/b", "/c", "/d", "/e"});
        TypeIntoHistory(QStringLiteral("/new"));
        QCOMPARE(Items(History()), QStringList({"/new", "/a", "/b", "/c", "/d"}));
        QCOMPARE(History()->currentIndex(), 0);
        QCOMPARE(History()->currentText(), QStringLiteral("/new"));

        // Already there in another letter case: stays where it is, nothing is dropped, and the
        // text stays as typed (another directory, where letter case counts).
        TypeIntoHistory(QStringLiteral("/C"));
        QCOMPARE(Items(History()), QStringList({"/new", "/a", "/b", "/c", "/d"}));
        QCOMPARE(History()->currentText(), QStringLiteral("/C"));
        QCOMPARE(dialog.SourceDirectory(), QStringLiteral("/C"));

        // An empty text is not kept.
        TypeIntoHistory(QString());
        QCOMPARE(Items(History()), QStringList({"/new", "/a", "/b", "/c", "/d"}));

        // A short list grows up to five.
        History()->clear();
        History()->addItems({"/a", "/b"});
        TypeIntoHistory(QStringLiteral("/z"));
        QCOMPARE(Items(History()), QStringList({"/z", "/a", "/b"}));
        QCOMPARE(dialog.SourceDirectory(), QStringLiteral("/z"));
    }

    // Completion is inline and case-sensitive. "/sr" completes to "/srv/music" with the added part
    // selected, so the next key replaces that part ("/srx"). "/Media" completes to nothing,
    // although "/media/photos" is listed.
    void historyCompletesTypedText() {
        Open();
        Check("CustomDirectoryRadioButton");
        History()->addItems({"/media/photos", "/srv/music"});
        History()->setEditText(QString());
        History()->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(History()->lineEdit(), QStringLiteral("/sr"));
        QCOMPARE(History()->currentText(), QStringLiteral("/srv/music"));
        // The completed part is selected: typing on replaces it.
        QTest::keyClicks(History()->lineEdit(), QStringLiteral("x"));
        QCOMPARE(History()->currentText(), QStringLiteral("/srx"));
        // No completion across letter case.
        History()->lineEdit()->selectAll();
        QTest::keyClicks(History()->lineEdit(), QStringLiteral("/Media"));
        QCOMPARE(History()->currentText(), QStringLiteral("/Media"));
    }

    // Return in the history box accepts the dialog. The typed text is already in the list when
    // OnSaveSettings runs, and the settings are saved exactly once.
    void historyKeptWhenAddPressedWithEnter() {
        AddDiscDialog& dialog = Open();
        int saves = 0;
        QStringList savedItems;
        dialog.OnSaveSettings = [&] {
            ++saves;
            savedItems = Items(History());
        };
        Check("CustomDirectoryRadioButton");
        History()->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(History()->lineEdit(), QStringLiteral("/typed"));
        QTest::keyClick(History()->lineEdit(), Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(saves, 1);
        QCOMPARE(savedItems, QStringList({"/typed"}));
        QCOMPARE(dialog.SourceDirectory(), QStringLiteral("/typed"));
    }

    // Each "..." click opens a browser titled "Select directory" at the text currently in the box,
    // appends the chosen folder at the end of the list without a duplicate check, makes it current
    // and saves at once. Two clicks therefore mean two saves.
    void browseTwice() {
        AddDiscDialog& dialog = Open();
        int saves = 0;
        dialog.OnSaveSettings = [&] { ++saves; };
        Check("CustomDirectoryRadioButton");
        // Tab puts "/start/here" into the list and the box, so the first browser starts there. The
        // second one starts at "/picked".
        TypeIntoHistory(QStringLiteral("/start/here"));
        dialogs_->QueueFolder(QStringLiteral("/picked"));
        dialogs_->QueueFolder(QStringLiteral("/picked"));
        QTest::mouseClick(Browse(), Qt::LeftButton);
        QTest::mouseClick(Browse(), Qt::LeftButton);
        QCOMPARE(dialogs_->FolderBrowsers(), QStringList({"Select directory", "Select directory"}));
        // Each browser starts at the folder in the box at that moment.
        QCOMPARE(dialogs_->starts, QStringList({"/start/here", "/picked"}));
        // Appended at the end, without a check for duplicates.
        QCOMPARE(Items(History()), QStringList({"/start/here", "/picked", "/picked"}));
        QCOMPARE(History()->currentText(), QStringLiteral("/picked"));
        QCOMPARE(dialog.SourceDirectory(), QStringLiteral("/picked"));
        QCOMPARE(saves, 2);
    }

    // A cancelled browser returns an empty string. The list and text stay as they were, yet the
    // settings are still saved once.
    void browseCancelled() {
        AddDiscDialog& dialog = Open();
        int saves = 0;
        dialog.OnSaveSettings = [&] { ++saves; };
        Check("CustomDirectoryRadioButton");
        TypeIntoHistory(QStringLiteral("/kept"));
        dialogs_->QueueFolder(QString()); // cancelled
        QTest::mouseClick(Browse(), Qt::LeftButton);
        QCOMPARE(Items(History()), QStringList({"/kept"}));
        QCOMPARE(History()->currentText(), QStringLiteral("/kept"));
        QCOMPARE(saves, 1); // saved all the same
    }

    // Each way of closing and its result. Enter in the title triggers the default Add button and
    // accepts.
    void closing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("Add") << "AddButton" << int(QDialog::Accepted);
        QTest::newRow("Cancel") << "CancelButton" << int(QDialog::Rejected);
        QTest::newRow("close box") << "" << int(QDialog::Rejected);
        QTest::newRow("Escape") << "Escape" << int(QDialog::Rejected);
        QTest::newRow("Enter in the title") << "Enter" << int(QDialog::Accepted);
    }
    // Whatever the way of closing, the settings are saved exactly once, and destroying the dialog
    // afterwards does not save them again.
    void closing() {
        QFETCH(QString, how);
        QFETCH(int, result);
        AddDiscDialog& dialog = Open();
        int saves = 0;
        dialog.OnSaveSettings = [&] { ++saves; };
        if (how == QLatin1String("Escape")) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else if (how == QLatin1String("Enter")) {
            Title()->setFocus();
            QTest::keyClick(Title(), Qt::Key_Return);
        } else if (how.isEmpty()) {
            // Closes like the window's close box, giving Rejected.
            dialog.close();
        } else {
            QTest::mouseClick(Find<QPushButton>(&dialog, qPrintable(how)), Qt::LeftButton);
        }
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
        QCOMPARE(saves, 1);
        dialog_.reset(); // saved already: not again at destruction
        QCOMPARE(saves, 1);
    }

    // A dialog that is never shown or closed still saves once when destroyed. The service is
    // declared first, so it is destroyed after the dialog, which refers to it.
    void savedAtDestructionWhenNeverSaved() {
        int saves = 0;
        {
            FolderRecordingService dialogs;
            AddDiscDialog dialog(dialogs, Environment());
            dialog.OnSaveSettings = [&] { ++saves; };
        }
        QCOMPARE(saves, 1);
    }

    // A save that throws std::runtime_error is reported through the service as a critical message
    // captioned "Shelvarium" that carries the exception text. The dialog carries on: it stays open
    // after "...", and Add still closes it as Accepted.
    void failedSaveIsShownAndDialogGoesOn() {
        AddDiscDialog& dialog = Open();
        dialog.OnSaveSettings = [] {
            throw std::runtime_error("Unable to write to /nowhere/Shelvarium.ini");
        };
        Check("CustomDirectoryRadioButton");
        dialogs_->QueueFolder(QStringLiteral("/picked"));
        // Each failed save shows one message box, so an Ok answer is queued before each action
        // that saves: the browse here and Add below.
        dialogs_->QueueAnswer(QMessageBox::Ok);
        QTest::mouseClick(Browse(), Qt::LeftButton);
        QVERIFY(dialog.isVisible()); // stays open after "..."
        QCOMPARE(History()->currentText(), QStringLiteral("/picked"));
        dialogs_->QueueAnswer(QMessageBox::Ok);
        QTest::mouseClick(Find<QPushButton>(&dialog, "AddButton"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible()); // and still closes
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialogs_->MessageTexts(),
                 QStringList({"Unable to write to /nowhere/Shelvarium.ini",
                              "Unable to write to /nowhere/Shelvarium.ini"}));
        QCOMPARE(dialogs_->Messages().at(0).icon, QMessageBox::Critical);
        QCOMPARE(dialogs_->Messages().at(0).caption, QStringLiteral("Shelvarium"));
    }

    void keptSettingsRoundTrip() {
        // The dialog's controls work with the settings store as the main window will attach
        // it: restored after creation, saved through OnSaveSettings.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Store in a fresh temporary folder, so the second dialog sees only what the first one
        // saved.
        const IniFileStore store(folder.path());
        auto attach = [&](AddDiscDialog& dialog) {
            // The state object is parented to the dialog, so it is deleted with it. The save
            // callback holds its raw pointer, which lives exactly as long as the dialog.
            auto* state = new ComponentState(store, &dialog);
            state->Restore();
            dialog.OnSaveSettings = [state] { state->Save(); };
        };

        AddDiscDialog& first = Open();
        attach(first);
        Check("CustomDirectoryRadioButton");
        QTest::mouseClick(Find<QCheckBox>(&first, "IncludeFilenamesCheckBox"), Qt::LeftButton, {},
                          QPoint(8, 8));
        // The surrounding spaces are kept, and they come back unchanged in the second dialog.
        TypeIntoHistory(QStringLiteral("  /typed  "));
        dialogs_->QueueFolder(QStringLiteral("/browsed"));
        QTest::mouseClick(Browse(), Qt::LeftButton);
        // "..." saves at once: Item1 holds "/browsed", the second of the two entries, before the
        // dialog is closed.
        QCOMPARE(store.ReadString(QStringLiteral("Add.RootFromHistoryComboBox.Items"),
                                  QStringLiteral("Item1"), QString()),
                 QStringLiteral("/browsed")); // saved at once by "..."
        Check("VirtualDiscRadioButton");
        QTest::mouseClick(Find<QPushButton>(&first, "CancelButton"), Qt::LeftButton);
        // Cancel still saves, so the virtual-disc radio button is stored as "True" under the "Add"
        // section.
        QCOMPARE(store.ReadString(QStringLiteral("Add"),
                                  QStringLiteral("VirtualDiscRadioButton.Checked"), QString()),
                 QStringLiteral("True"));

        // Open() destroys the first dialog, which has already saved, and builds a second one on
        // the same store.
        AddDiscDialog& second = Open();
        attach(second);
        // Open() showed the dialog before the settings were restored, so it is shown again to
        // apply the restored radio button, as happens when it is run after restoring.
        second.show(); // as exec() does after the restore
        QVERIFY(Find<QRadioButton>(&second, "VirtualDiscRadioButton")->isChecked());
        QVERIFY(!Find<QRadioButton>(&second, "SystemItemRadioButton")->isChecked());
        QVERIFY(Find<QCheckBox>(&second, "IncludeFilenamesCheckBox")->isChecked());
        // Items, current text, the check box and the radio button all come back. Because the
        // virtual disc is restored, both source boxes are disabled.
        QCOMPARE(Items(History()), QStringList({"  /typed  ", "/browsed"}));
        QCOMPARE(History()->currentText(), QStringLiteral("/browsed"));
        QVERIFY(!Shell()->isEnabled());
        QVERIFY(!History()->isEnabled());
    }

    // Typing stops at 128 characters: 140 typed keys leave 128. A folder of 151 characters from
    // "..." is still taken whole.
    void historyTypingLimit() {
        AddDiscDialog& dialog = Open();
        Check("CustomDirectoryRadioButton");
        History()->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(History()->lineEdit(), QString(140, QLatin1Char('x')));
        QCOMPARE(History()->currentText().size(), 128);
        // A longer browsed folder is kept whole.
        const QString deep = QStringLiteral("/") + QString(150, QLatin1Char('d'));
        dialogs_->QueueFolder(deep);
        QTest::mouseClick(Browse(), Qt::LeftButton);
        QCOMPARE(dialog.SourceDirectory(), deep);
    }
};

// Creates the application object and runs every private slot of TstAddDialog as a test.
QTEST_MAIN(TstAddDialog)
#include "tst_adddialog.moc"
