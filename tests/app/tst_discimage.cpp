// Disc > "Add image..." and disc image files dropped on the main window: one add-disc dialog per
// image, with the title proposed from the volume identifier and the image as the source; a
// damaged image is reported and the next one follows. Images are made with xorriso.
#include "support/TreeTestSupport.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QUrl>

using namespace apptest;

namespace {

// What one add-disc dialog showed before "&Add" was pressed.
struct Shown {
    QString title;
    QString source;
    bool custom = false;
};

// Looks at the dialog, keeps its proposal, records file names and adds.
ScriptedDialogService::DialogScript LookAndAdd(QList<Shown>& shown) {
    return [&shown](QDialog& d) {
        auto& dialog = static_cast<AddDiscDialog&>(d);
        shown << Shown{d.findChild<QLineEdit*>("TitleLabeledEdit")->text(),
                       dialog.SourceDirectory(),
                       d.findChild<QRadioButton*>("CustomDirectoryRadioButton")->isChecked()};
        d.findChild<QCheckBox*>("IncludeFilenamesCheckBox")->setChecked(true);
        d.findChild<QPushButton*>("AddButton")->click();
        return d.result();
    };
}

} // namespace

class TestDiscImage : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    QString first_, second_, damaged_;
    std::unique_ptr<Session> s;

    // An ISO 9660 image with Rock Ridge and Joliet names of a small tree.
    QString MakeImage(const QString& name, const QString& volume, const QStringList& files) {
        const QString source = temp_.filePath(name + QStringLiteral("-src"));
        for (const QString& f : files) {
            QDir().mkpath(QFileInfo(source + QLatin1Char('/') + f).path());
            MakeFile(source + QLatin1Char('/') + f);
        }
        const QString image = temp_.filePath(name);
        QProcess make;
        make.start(QStringLiteral("xorriso"),
                   {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),
                    QStringLiteral("-R"), QStringLiteral("-J"), QStringLiteral("-V"), volume,
                    QStringLiteral("-o"), image, source});
        if (!make.waitForFinished(60'000) || make.exitCode() != 0)
            qFatal("xorriso failed: %s", make.readAllStandardError().constData());
        return image;
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty())
            QSKIP("xorriso is not installed (tools/setup.sh installs it)");
        QVERIFY(temp_.isValid());
        first_ = MakeImage(QStringLiteral("first.iso"), QStringLiteral("PHOTOS_2004"),
                           {QStringLiteral("beach/a.jpg"), QStringLiteral("index.html")});
        second_ = MakeImage(QStringLiteral("second.img"), QStringLiteral("Grüße_Disc"),
                            {QStringLiteral("Ärger/b.txt")});
        damaged_ = temp_.filePath(QStringLiteral("damaged.iso"));
        QFile whole(first_), cut(damaged_);
        QVERIFY(whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
        cut.write(whole.read(whole.size() / 2));
    }
    void init() { s = std::make_unique<Session>(); }
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    void menuEntryFollowsAdd() {
        MainWindow& form = s->Start();
        QMenu* disc = form.findChild<QMenu*>("DiscMenu");
        QVERIFY(disc);
        QAction* item = form.findChild<QAction*>("DiscAddImageItem");
        QVERIFY(item);
        QCOMPARE(disc->actions().at(1), item);
        QCOMPARE(item->text(), QStringLiteral("Add image..."));
        QVERIFY(item->isEnabled());
        form.ShowStatus(QStringLiteral("Busy"));
        QVERIFY(!item->isEnabled());
        form.ShowStatus(QString());
        QVERIFY(item->isEnabled());
    }

    // Two images and a damaged one chosen at once: each good one through its own dialog, in
    // the order chosen; the damaged one is reported and adds nothing.
    void addSeveralImages() {
        MainWindow& form = s->Start();
        s->dialogs->QueueFileNames({first_, damaged_, second_});
        QList<Shown> shown;
        s->dialogs->QueueDialog("AddTreeDialogForm", LookAndAdd(shown));
        s->dialogs->QueueAnswer(QMessageBox::Ok); // the error box of the damaged image
        s->dialogs->QueueDialog("AddTreeDialogForm", LookAndAdd(shown));
        form.findChild<QAction*>("DiscAddImageItem")->trigger();
        s->WaitForWork();

        const FileDialogOptions& asked = s->dialogs->FileDialogs().value(0);
        QCOMPARE(asked.filter, QStringLiteral("Disc images (*.iso *.img *.udf);;All files (*)"));
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].title, QStringLiteral("PHOTOS 2004"));
        QCOMPARE(shown[0].source, first_);
        QVERIFY(shown[0].custom);
        QCOMPARE(shown[1].title, QStringLiteral("Grüße Disc"));
        QCOMPARE(shown[1].source, second_);
        const QList<MessageRequest>& messages = s->dialogs->Messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].icon, QMessageBox::Critical);
        QVERIFY2(messages[0].text.startsWith(QStringLiteral("Cannot read the disc image \"") +
                                             damaged_ + QLatin1Char('"')),
                 qPrintable(messages[0].text));

        QCOMPARE(form.Session().Document().Discs().ItemCount(), std::size_t(2));
        QCOMPARE(TreeLines(Tree(form)),
                 (QStringList{"Grüße Disc", "  Ärger", "PHOTOS 2004", "  beach"}));
        const DiscView photos = form.Session().Document().Discs().Disc(0);
        QCOMPARE(FromDocument(photos.DirCount()), QStringLiteral("1"));
        QCOMPARE(FromDocument(photos.FileCount()), QStringLiteral("2"));
        QVERIFY(form.Session().Modified());
    }

    // The kept choices of the add-disc dialog are not changed by an image's path.
    void imageLeavesTheKeptSourceAlone() {
        MainWindow& form = s->Start();
        s->dialogs->QueueFileNames({first_});
        QList<Shown> shown;
        s->dialogs->QueueDialog("AddTreeDialogForm", LookAndAdd(shown));
        form.findChild<QAction*>("DiscAddImageItem")->trigger();
        s->WaitForWork();
        QCOMPARE(shown.size(), 1);
        QFile settings(s->SettingsFile());
        QVERIFY(!settings.exists() ||
                (settings.open(QIODevice::ReadOnly) && !settings.readAll().contains("first.iso")));
    }

    void dropImages() {
        MainWindow& form = s->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(second_), QUrl::fromLocalFile(temp_.path()),
                      QUrl::fromLocalFile(first_)});
        QList<Shown> shown;
        s->dialogs->QueueDialog("AddTreeDialogForm", LookAndAdd(shown));
        s->dialogs->QueueDialog("AddTreeDialogForm", LookAndAdd(shown));
        const QPoint at = form.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        QVERIFY(drop.isAccepted());
        // The folder among the dropped files is no image and is left out.
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(shown[0].source, second_);
        QCOMPARE(shown[1].source, first_);
        QCOMPARE(form.Session().Document().Discs().ItemCount(), std::size_t(2));

        // Nothing that is no image is taken.
        QMimeData other;
        other.setUrls({QUrl::fromLocalFile(temp_.path())});
        QDragEnterEvent refused(at, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
        refused.ignore();
        QApplication::sendEvent(&form, &refused);
        QVERIFY(!refused.isAccepted());
    }
};

SHELVARIUM_APP_TEST_MAIN(TestDiscImage)
#include "tst_discimage.moc"
