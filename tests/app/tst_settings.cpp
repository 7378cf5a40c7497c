// What the program keeps on the desktop, seen from the main window: its placement and the
// add-disc dialog's choices in "Shelvarium.ini", and the binding of the datafiles to the
// program in the (temporary) XDG folders, written at every start.
#include "support/AppTestSupport.h"

#include "desktop/FileTypeRegistration.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

using namespace apptest;

namespace {

QString ReadText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

// The lines of one section of an INI text, without the header.
QStringList Section(const QString& text, const QString& name) {
    QStringList lines;
    bool inside = false;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('['))) {
            inside = line == QLatin1Char('[') + name + QLatin1Char(']');
            continue;
        }
        if (inside)
            lines << line;
    }
    return lines;
}

QStringList Keys(const QStringList& lines) {
    QStringList keys;
    for (const QString& line : lines)
        keys << line.section(QLatin1Char('='), 0, 0);
    return keys;
}

QString Value(const QStringList& lines, const QString& key) {
    for (const QString& line : lines)
        if (line.section(QLatin1Char('='), 0, 0) == key)
            return line.section(QLatin1Char('='), 1);
    return QStringLiteral("<missing>");
}

QString NormalPos(const QRect& r) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(r.left())
        .arg(r.top())
        .arg(r.left() + r.width())
        .arg(r.top() + r.height());
}

int Dpi(const QWidget& window) {
    return qRound(window.screen()->logicalDotsPerInch());
}

// The user opens the add-disc dialog, notes which source is chosen, picks another one (or
// none) and leaves it by leaveBy.
ScriptedDialogService::DialogScript AddDialog(QString* checkedSource, const char* pick,
                                              const char* leaveBy) {
    return [checkedSource, pick, leaveBy](QDialog& d) {
        d.show(); // as exec() does: the restored choice decides what is enabled
        for (const char* radio :
             {"SystemItemRadioButton", "CustomDirectoryRadioButton", "VirtualDiscRadioButton"})
            if (d.findChild<QRadioButton*>(QLatin1String(radio))->isChecked())
                *checkedSource = QLatin1String(radio);
        if (pick)
            QTest::mouseClick(d.findChild<QRadioButton*>(QLatin1String(pick)), Qt::LeftButton, {},
                              QPoint(5, 5));
        QTest::mouseClick(d.findChild<QPushButton*>(QLatin1String(leaveBy)), Qt::LeftButton);
        return d.result();
    };
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

private slots:
    void init() { s = std::make_unique<Session>(); }
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // ---- The main window's placement ----

    // No settings file: designed size, centred; after the close the file holds the five keys
    // of the window's normal frame.
    void firstStartWithoutFile() {
        QVERIFY(!QFileInfo::exists(s->SettingsFile()));
        MainWindow& form = s->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(686, 538));
        const QRect area = form.screen()->availableGeometry();
        QVERIFY((form.geometry().center() - area.center()).manhattanLength() <= 2);
        QVERIFY(!QFileInfo::exists(s->SettingsFile())); // nothing written at start
        const QRect frame = form.frameGeometry();
        QVERIFY(form.close());

        const QStringList gui = Section(ReadText(s->SettingsFile()), QStringLiteral("GUI"));
        QCOMPARE(Keys(gui),
                 (QStringList{"Flags", "ShowCmd", "NormalPos", "PixelsPerInch", "Color"}));
        QCOMPARE(Value(gui, "ShowCmd"), QStringLiteral("1"));
        QCOMPARE(Value(gui, "NormalPos"), NormalPos(frame));
        QCOMPARE(Value(gui, "PixelsPerInch"), QString::number(Dpi(form)));
        bool number = false;
        Value(gui, "Color").toUInt(&number);
        QVERIFY(number);
    }

    // The next start takes the stored place and size before the window is first shown; a
    // placement stored at another screen resolution is ignored.
    void storedPlacementRestored_data() {
        QTest::addColumn<int>("dpiOffset");
        QTest::addColumn<bool>("restored");
        QTest::newRow("same resolution") << 0 << true;
        QTest::newRow("resolution changed since") << 24 << false;
    }
    void storedPlacementRestored() {
        QFETCH(int, dpiOffset);
        QFETCH(bool, restored);
        MainWindow& first = s->Start();
        const int dpi = Dpi(first);
        s->End();
        QFile file(s->SettingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[GUI]\nFlags=0\nShowCmd=1\nNormalPos=40,30,840,630\n"
                                  "PixelsPerInch=%1\nColor=15790320\n")
                       .arg(dpi + dpiOffset)
                       .toUtf8());
        file.close();

        MainWindow& form = s->Create();
        const QRect atShow = form.frameGeometry(); // before the window is shown
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (restored) {
            QCOMPARE(atShow.topLeft(), QPoint(40, 30));
            QTRY_COMPARE(form.frameGeometry(), QRect(QPoint(40, 30), QSize(800, 600)));
        } else {
            QCOMPARE(form.size(), QSize(686, 538));
            const QRect area = form.screen()->availableGeometry();
            QVERIFY((form.geometry().center() - area.center()).manhattanLength() <= 2);
        }
        QVERIFY(!form.isMaximized());
    }

    // A maximised window stores its normal rectangle; the next start is not maximised and
    // takes that rectangle.
    void maximisedWindowClosed() {
        MainWindow& form = s->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.move(60, 50);
        form.resize(700, 560);
        QTRY_COMPARE(form.size(), QSize(700, 560));
        const QRect normal = form.frameGeometry();
        form.showMaximized();
        QTRY_VERIFY(form.isMaximized());
        QTRY_VERIFY(form.frameGeometry() != normal);
        QVERIFY(form.close());
        const QStringList gui = Section(ReadText(s->SettingsFile()), QStringLiteral("GUI"));
        QCOMPARE(Value(gui, "ShowCmd"), QStringLiteral("3"));
        QCOMPARE(Value(gui, "NormalPos"), NormalPos(normal));

        MainWindow& next = s->Restart();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QVERIFY(!next.isMaximized());
        QTRY_COMPARE(next.frameGeometry(), normal);
    }

    // A close cancelled in the save question writes nothing; the next close, answered No,
    // writes the placement, and the window's end writes nothing more.
    void cancelThenNoWritesOnce() {
        MainWindow& form = s->Start();
        form.Session().SetModified(true);
        s->dialogs->QueueAnswer(QMessageBox::Cancel);
        QVERIFY(!form.close());
        QVERIFY(!QFileInfo::exists(s->SettingsFile()));
        s->dialogs->QueueAnswer(QMessageBox::No);
        QVERIFY(form.close());
        QVERIFY(QFileInfo::exists(s->SettingsFile()));
        QCOMPARE(s->dialogs->MessageTexts(), (QStringList{kSaveQuestion, kSaveQuestion}));
        QVERIFY(s->dialogs->Unexpected().isEmpty());
        QVERIFY(QFile::remove(s->SettingsFile()));
        s->End();
        QVERIFY(!QFileInfo::exists(s->SettingsFile()));
    }

    // A window that ends without a close (the program ending otherwise) saves at its end.
    void savedAtTheEndWithoutClose() {
        s->Start();
        s->End();
        const QStringList gui = Section(ReadText(s->SettingsFile()), QStringLiteral("GUI"));
        QCOMPARE(Keys(gui),
                 (QStringList{"Flags", "ShowCmd", "NormalPos", "PixelsPerInch", "Color"}));
    }

    // A settings folder below a regular file: every save reports "Unable to write to <path>",
    // and the window and the dialog close all the same.
    void unwritableSettingsFolder() {
        WriteBytes(s->Path("plain"), "a file, not a folder");
        s->settingsDirectory = s->Path("plain/settings");
        const QString ini = s->Path("plain/settings/Shelvarium.ini");
        MainWindow& form = s->Start();
        QVERIFY(s->dialogs->Messages().isEmpty()); // reading a missing file says nothing

        QString source;
        s->dialogs->QueueDialog("AddTreeDialogForm",
                                AddDialog(&source, "VirtualDiscRadioButton", "CancelButton"));
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("DiscAddAction");
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"Unable to write to " + ini});
        QCOMPARE(form.Session().Document().Discs().ItemCount(), std::size_t(0));

        s->dialogs->QueueAnswer(QMessageBox::Ok);
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        QCOMPARE(s->dialogs->MessageTexts(),
                 (QStringList{"Unable to write to " + ini, "Unable to write to " + ini}));
        const MessageRequest& box = s->dialogs->Messages().back();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.caption, QStringLiteral("Shelvarium"));
        QVERIFY(!QFileInfo::exists(ini));
    }

    // ---- The add-disc dialog's choices ----

    // "Virtual disc (don't read info)" chosen and the dialog cancelled: it is chosen again the
    // next time, also after a new start.
    void virtualDiscRememberedAfterCancel() {
        s->Start();
        QString first, second, third;
        s->dialogs->QueueDialog("AddTreeDialogForm",
                                AddDialog(&first, "VirtualDiscRadioButton", "CancelButton"));
        s->Trigger("DiscAddAction");
        const QStringList add = Section(ReadText(s->SettingsFile()), QStringLiteral("Add"));
        QCOMPARE(Value(add, "VirtualDiscRadioButton.Checked"), QStringLiteral("True"));
        QCOMPARE(Value(add, "SystemItemRadioButton.Checked"), QStringLiteral("False"));

        s->dialogs->QueueDialog("AddTreeDialogForm", AddDialog(&second, nullptr, "CancelButton"));
        s->Trigger("DiscAddAction");
        QVERIFY(first != QLatin1String("VirtualDiscRadioButton")); // not chosen at first
        QCOMPARE(second, QStringLiteral("VirtualDiscRadioButton"));

        s->Restart();
        s->dialogs->QueueDialog("AddTreeDialogForm", AddDialog(&third, nullptr, "CancelButton"));
        s->Trigger("DiscAddAction");
        QCOMPARE(third, QStringLiteral("VirtualDiscRadioButton"));
        QVERIFY(s->form->Session().Document().Discs().ItemCount() == 0);
    }

    // ---- The file-type binding ----

    // Written at the start, before a datafile named on the command line is opened, in the
    // temporary XDG folders, for the running executable.
    void bindingWrittenAtStart() {
        WriteBytes(s->Path("bad.shv"), QByteArray("\xff\xff", 2));
        bool boundWhenOpening = false;
        const QString desktopEntry = s->XdgDataHome() + QStringLiteral("/applications/") +
                                     DesktopFileName(QStringLiteral("Shelvarium"));
        s->dialogs->QueueAnswer(QMessageBox::Ok,
                                [&] { boundWhenOpening = QFileInfo::exists(desktopEntry); });
        s->Start({s->Path("bad.shv")});
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"Error reading Shelvarium datafile."});
        QVERIFY(boundWhenOpening);

        const QString mimeType = MimeTypeForFileType(QStringLiteral("Shelvarium"));
        const QString package =
            ReadText(s->XdgDataHome() + QStringLiteral("/mime/packages/Shelvarium.xml"));
        QVERIFY2(package.contains(QStringLiteral("<glob pattern=\"*.shv\" weight=\"100\"/>")),
                 qPrintable(package));
        QVERIFY(package.contains(QStringLiteral("<comment>Shelvarium datafile</comment>")));
        QVERIFY(package.contains(QStringLiteral("type=\"") + mimeType + QLatin1Char('"')));
        const QString entry = ReadText(desktopEntry);
        QVERIFY2(entry.contains(QStringLiteral("Exec=") +
                                DesktopExecArgument(QCoreApplication::applicationFilePath()) +
                                QStringLiteral(" %f\n")),
                 qPrintable(entry));
        QVERIFY(entry.contains(QStringLiteral("MimeType=") + mimeType + QLatin1Char(';')));
        const QString apps = ReadText(s->XdgConfigHome() + QStringLiteral("/mimeapps.list"));
        QVERIFY2(apps.contains(mimeType + QLatin1Char('=') +
                               DesktopFileName(QStringLiteral("Shelvarium")) + QLatin1Char(';')),
                 qPrintable(apps));
    }
};

SHELVARIUM_APP_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
