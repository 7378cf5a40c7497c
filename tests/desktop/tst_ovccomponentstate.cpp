// The add-disc dialog's kept control properties: section Add and its history list section.
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "desktop/ComponentState.h"
#include "desktop/WindowState.h"

using namespace shelvarium;

namespace {

// Reads the file as UTF-8 lines. The empty element after the final newline is dropped, so the list
// matches the lines as written. A missing file gives the single line "<no file>".
QStringList FileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no file>")};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Writes the text as UTF-8, replacing any earlier content. The folder must already exist, which
// holds for the test's temporary folder.
void WriteText(const QString& path, const QString& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

// The source controls of the add-disc dialog, as its creation handler leaves them.
struct Form {
    // The object names become the key prefixes in the settings file. All three radio buttons share
    // the group box as parent, so Qt's auto-exclusivity lets only one of them be checked. System
    // item starts checked.
    Form() {
        auto* layout = new QVBoxLayout(&dialog);
        auto* source = new QGroupBox(QStringLiteral("Source"), &dialog);
        layout->addWidget(source);
        auto* sourceLayout = new QVBoxLayout(source);
        system = new QRadioButton(QStringLiteral("System item"), source);
        system->setObjectName(QStringLiteral("SystemItemRadioButton"));
        custom = new QRadioButton(QStringLiteral("Custom directory"), source);
        custom->setObjectName(QStringLiteral("CustomDirectoryRadioButton"));
        history = new QComboBox(source);
        history->setObjectName(QStringLiteral("RootFromHistoryComboBox"));
        // Editable so the edit text, saved as Text, can differ from the items in the list.
        history->setEditable(true);
        virtualDisc = new QRadioButton(QStringLiteral("Virtual disc (don't read info)"), source);
        virtualDisc->setObjectName(QStringLiteral("VirtualDiscRadioButton"));
        include = new QCheckBox(QStringLiteral("Include filenames (larger datafile)"), source);
        include->setObjectName(QStringLiteral("IncludeFilenamesCheckBox"));
        for (QWidget* w : {static_cast<QWidget*>(system), static_cast<QWidget*>(custom),
                           static_cast<QWidget*>(history), static_cast<QWidget*>(virtualDisc),
                           static_cast<QWidget*>(include)})
            sourceLayout->addWidget(w);
        system->setChecked(true);
    }

    // Returns a copy of the history list, in order, for comparisons.
    QStringList Items() const {
        QStringList items;
        for (int i = 0; i < history->count(); ++i)
            items.append(history->itemText(i));
        return items;
    }

    // The dialog owns every widget through Qt parenting; the pointer fields only refer to them.
    QDialog dialog;
    QRadioButton* system;
    QRadioButton* custom;
    QComboBox* history;
    QRadioButton* virtualDisc;
    QCheckBox* include;
};

} // namespace

// Each test writes or reads Shelvarium.ini in its own temporary folder, and a store is made from
// that folder path at each use.
class TestComponentState : public QObject {
    Q_OBJECT

private slots:
    void init();

    void firstOpenWithoutFile();
    void saveWritesBothSectionsInOrder();
    void historyTextWithBlanks();
    void virtualDiscRememberedAfterCancel();
    void lastTrueRadioButtonWins();
    void missingKeysKeepTheCurrentValues();
    void booleansInAnyCase_data();
    void booleansInAnyCase();
    void badValuesAreIgnoredPerProperty();
    void listCountRules_data();
    void listCountRules();
    void hugeCountIsBounded();
    void emptyListLeavesTheSectionErased();
    void browsedEntryKeptAfterCancel();
    void bothWindowsShareTheFileInOrder();
    void otherQtPropertiesByName();
    void unwritableFolderRaisesErrorAndCountsAsSaved();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString iniPath() const { return dir_->filePath(QStringLiteral("Shelvarium.ini")); }
    IniFileStore store() const { return IniFileStore(dir_->path()); }
};

// Creates a new folder per test; assigning the pointer deletes the previous test's folder.
void TestComponentState::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// Restore without a file changes no control and creates no file, yet afterwards a save is pending,
// which was not so before.
void TestComponentState::firstOpenWithoutFile() {
    Form form;
    form.history->addItems({QStringLiteral("/a")});
    ComponentState state(store(), &form.dialog);
    QVERIFY(!state.SavePending());
    state.Restore();
    QVERIFY(state.SavePending());
    QVERIFY(form.system->isChecked());
    QVERIFY(!form.custom->isChecked());
    QVERIFY(!form.virtualDisc->isChecked());
    QVERIFY(!form.include->isChecked());
    QCOMPARE(form.Items(), QStringList{QStringLiteral("/a")});
    QVERIFY(!QFile::exists(iniPath()));
}

// The [Add] keys come in a fixed order that is not the order of the widgets in the form. The list
// follows in its own section as Count and then ItemN.
void TestComponentState::saveWritesBothSectionsInOrder() {
    Form form;
    ComponentState state(store(), &form.dialog);
    state.Restore();
    form.custom->setChecked(true);
    form.include->setChecked(true);
    form.history->addItems({QStringLiteral("/media/cdrom"), QStringLiteral("/home/me/Old Discs")});
    form.history->setEditText(QStringLiteral("/media/cdrom"));
    state.Save();
    // Saving clears the pending flag.
    QVERIFY(!state.SavePending());
    QCOMPARE(FileLines(iniPath()),
             QStringList({QStringLiteral("[Add]"),
                          QStringLiteral("CustomDirectoryRadioButton.Checked=True"),
                          QStringLiteral("RootFromHistoryComboBox.Text=/media/cdrom"),
                          QStringLiteral("SystemItemRadioButton.Checked=False"),
                          QStringLiteral("IncludeFilenamesCheckBox.Checked=True"),
                          QStringLiteral("VirtualDiscRadioButton.Checked=False"),
                          QStringLiteral("[Add.RootFromHistoryComboBox.Items]"),
                          QStringLiteral("Count=2"), QStringLiteral("Item0=/media/cdrom"),
                          QStringLiteral("Item1=/home/me/Old Discs")}));
}

// Text is trimmed of blanks and tabs on save. List entries keep their leading and trailing blanks,
// and an entry containing = and ; survives the round trip unchanged.
void TestComponentState::historyTextWithBlanks() {
    const QStringList entries = {QStringLiteral("/mnt/My Disc"), QStringLiteral("  leading"),
                                 QStringLiteral("trailing  "), QStringLiteral("a=b ; c")};
    {
        Form form;
        ComponentState state(store(), &form.dialog);
        state.Restore();
        form.history->addItems(entries);
        form.history->setEditText(QStringLiteral("   /mnt/My Disc \t"));
        state.Save();
        const QStringList lines = FileLines(iniPath());
        QVERIFY(lines.contains(QStringLiteral("RootFromHistoryComboBox.Text=/mnt/My Disc")));
        QCOMPARE(
            lines.mid(lines.indexOf(QStringLiteral("Count=4")) + 1),
            QStringList({QStringLiteral("Item0=/mnt/My Disc"), QStringLiteral("Item1=  leading"),
                         QStringLiteral("Item2=trailing  "), QStringLiteral("Item3=a=b ; c")}));
    }
    // A fresh form reads back what the first block saved.
    Form form;
    ComponentState state(store(), &form.dialog);
    state.Restore();
    QCOMPARE(form.Items(), entries);
    // The text restored before the list stays in the edit field.
    QCOMPARE(form.history->currentText(), QStringLiteral("/mnt/My Disc"));
}

// The dialog is shown so the simulated click reaches the button. Closing with Cancel does not stop
// the following Save from keeping the choice.
void TestComponentState::virtualDiscRememberedAfterCancel() {
    {
        Form form;
        ComponentState state(store(), &form.dialog);
        state.Restore();
        form.dialog.show();
        QTest::mouseClick(form.virtualDisc, Qt::LeftButton);
        QVERIFY(form.virtualDisc->isChecked());
        form.dialog.reject(); // "&Cancel"
        state.Save();
    }
    Form form;
    ComponentState state(store(), &form.dialog);
    state.Restore();
    QVERIFY(form.virtualDisc->isChecked());
    QVERIFY(!form.system->isChecked());
    QVERIFY(!form.custom->isChecked());
}

// Checking a radio button unchecks its siblings. With two True values, Virtual disc is applied
// later and stays checked, and Custom directory ends unchecked.
void TestComponentState::lastTrueRadioButtonWins() {
    WriteText(iniPath(), QStringLiteral("[Add]\n"
                                        "CustomDirectoryRadioButton.Checked=True\n"
                                        "SystemItemRadioButton.Checked=False\n"
                                        "VirtualDiscRadioButton.Checked=True\n"));
    Form form;
    ComponentState state(store(), &form.dialog);
    state.Restore();
    QVERIFY(form.virtualDisc->isChecked());
    QVERIFY(!form.custom->isChecked());
    QVERIFY(!form.system->isChecked());
}

// Only Custom directory has a key. The other controls, including the typed edit text and the list,
// keep what the form held before Restore.
void TestComponentState::missingKeysKeepTheCurrentValues() {
    WriteText(iniPath(), QStringLiteral("[Add]\nCustomDirectoryRadioButton.Checked=True\n"));
    Form form;
    form.include->setChecked(true);
    form.history->addItems({QStringLiteral("/x")});
    form.history->setEditText(QStringLiteral("typed"));
    ComponentState state(store(), &form.dialog);
    state.Restore();
    // System item's missing key stands for its value at that moment: unchecked by then.
    QVERIFY(form.custom->isChecked());
    QVERIFY(!form.system->isChecked());
    QVERIFY(form.include->isChecked());
    QCOMPARE(form.history->currentText(), QStringLiteral("typed"));
    QCOMPARE(form.Items(), QStringList{QStringLiteral("/x")});
}

// Rows give the stored text and the expected state for a box that starts checked and one that
// starts unchecked. True and false are read in any case and with blanks around them. Any other
// text, e.g. 1, leaves the box as it was, which is why the two columns differ.
void TestComponentState::booleansInAnyCase_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("fromChecked");
    QTest::addColumn<bool>("fromUnchecked");
    QTest::newRow("True") << "True" << true << true;
    QTest::newRow("TRUE") << "TRUE" << true << true;
    QTest::newRow("true") << "true" << true << true;
    QTest::newRow("tRUE with blanks") << "  tRUE  " << true << true;
    QTest::newRow("False") << "False" << false << false;
    QTest::newRow("FALSE") << "FALSE" << false << false;
    QTest::newRow("fAlSe") << "fAlSe" << false << false;
    QTest::newRow("1 ignored") << "1" << true << false;
    QTest::newRow("yes ignored") << "yes" << true << false;
    QTest::newRow("empty ignored") << "" << true << false;
}

void TestComponentState::booleansInAnyCase() {
    QFETCH(QString, value);
    QFETCH(bool, fromChecked);
    QFETCH(bool, fromUnchecked);
    WriteText(iniPath(), QStringLiteral("[Add]\nIncludeFilenamesCheckBox.Checked=%1\n").arg(value));
    Form checked;
    checked.include->setChecked(true);
    // A temporary state object is enough, since Restore applies the file at once.
    ComponentState(store(), &checked.dialog).Restore();
    QCOMPARE(checked.include->isChecked(), fromChecked);

    Form unchecked;
    ComponentState(store(), &unchecked.dialog).Restore();
    QCOMPARE(unchecked.include->isChecked(), fromUnchecked);
}

// Each property is judged alone. The invalid values for Custom directory, System item and Virtual
// disc leave the default System item checked. The Text is trimmed on restore and TRUE is applied.
// The non-numeric Count leaves the list untouched, so Item0 is never read.
void TestComponentState::badValuesAreIgnoredPerProperty() {
    WriteText(iniPath(), QStringLiteral("[Add]\n"
                                        "CustomDirectoryRadioButton.Checked=maybe\n"
                                        "RootFromHistoryComboBox.Text=  /srv/discs  \n"
                                        "SystemItemRadioButton.Checked=\n"
                                        "IncludeFilenamesCheckBox.Checked=TRUE\n"
                                        "VirtualDiscRadioButton.Checked=2\n"
                                        "[Add.RootFromHistoryComboBox.Items]\n"
                                        "Count=many\n"
                                        "Item0=/lost\n"));
    Form form;
    form.history->addItems({QStringLiteral("/kept")});
    ComponentState state(store(), &form.dialog);
    state.Restore();
    QVERIFY(form.system->isChecked());
    QVERIFY(!form.custom->isChecked());
    QVERIFY(!form.virtualDisc->isChecked());
    QCOMPARE(form.history->currentText(), QStringLiteral("/srv/discs"));
    QCOMPARE(form.Items(), QStringList{QStringLiteral("/kept")});
    QVERIFY(form.include->isChecked());
}

void TestComponentState::listCountRules_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QStringList>("items");
    const QStringList before = {QStringLiteral("/before")};
    // The null section stands for a file without the list section. The next four rows show that a
    // missing, zero, negative or non-numeric Count leaves the old list in place.
    QTest::newRow("no section") << QString() << before;
    QTest::newRow("no Count") << QStringLiteral("Item0=/a\n") << before;
    QTest::newRow("Count 0") << QStringLiteral("Count=0\nItem0=/a\n") << before;
    QTest::newRow("Count negative") << QStringLiteral("Count=-3\nItem0=/a\n") << before;
    QTest::newRow("Count not a number") << QStringLiteral("Count=x\nItem0=/a\n") << before;
    // A valid Count replaces the list rather than adding to it, so /before is gone.
    QTest::newRow("two entries") << QStringLiteral("Count=2\nItem0=/a\nItem1=/b\n")
                                 << QStringList({QStringLiteral("/a"), QStringLiteral("/b")});
    QTest::newRow("Count with blanks")
        << QStringLiteral("Count= 1 \nItem0=/a\n") << QStringList({QStringLiteral("/a")});
    // Count decides the length: a missing Item1 becomes an empty entry, and Item1 beyond a Count
    // of 1 is ignored. Key order in the file does not matter, and duplicates are not removed.
    QTest::newRow("missing entry is empty")
        << QStringLiteral("Count=3\nItem0=/a\nItem2=/c\n")
        << QStringList({QStringLiteral("/a"), QString(), QStringLiteral("/c")});
    QTest::newRow("entries beyond Count ignored")
        << QStringLiteral("Count=1\nItem0=/a\nItem1=/b\n") << QStringList({QStringLiteral("/a")});
    QTest::newRow("keys out of order") << QStringLiteral("Item1=/b\nItem0=/a\nCount=2\n")
                                       << QStringList({QStringLiteral("/a"), QStringLiteral("/b")});
    QTest::newRow("duplicates kept") << QStringLiteral("Count=2\nItem0=/a\nItem1=/a\n")
                                     << QStringList({QStringLiteral("/a"), QStringLiteral("/a")});
}

void TestComponentState::listCountRules() {
    QFETCH(QString, section);
    QFETCH(QStringList, items);
    // A null section writes only an [Add] header, so the file has no list section at all.
    WriteText(iniPath(), section.isNull()
                             ? QStringLiteral("[Add]\n")
                             : QStringLiteral("[Add.RootFromHistoryComboBox.Items]\n") + section);
    Form form;
    form.history->addItems({QStringLiteral("/before")});
    ComponentState state(store(), &form.dialog);
    state.Restore();
    QCOMPARE(form.Items(), items);
}

// A Count at the int maximum is cut to kMaxListItems entries. Item0 is read and the remaining
// entries, being missing, come out empty. The timer bounds the whole restore to ten seconds.
void TestComponentState::hugeCountIsBounded() {
    WriteText(iniPath(),
              QStringLiteral("[Add.RootFromHistoryComboBox.Items]\nCount=2147483647\nItem0=/a\n"));
    Form form;
    ComponentState state(store(), &form.dialog);
    QElapsedTimer timer;
    timer.start();
    state.Restore();
    QCOMPARE(form.history->count(), ComponentState::kMaxListItems);
    QCOMPARE(form.history->itemText(0), QStringLiteral("/a"));
    QVERIFY(timer.elapsed() < 10000);
}

// The file starts with the list section and ends with an unrelated Other section.
void TestComponentState::emptyListLeavesTheSectionErased() {
    WriteText(iniPath(), QStringLiteral("[Add.RootFromHistoryComboBox.Items]\n"
                                        "Count=3\nItem0=/a\nItem1=/b\nItem2=/c\n"
                                        "[Other]\nkey=value\n"));
    Form form;
    ComponentState state(store(), &form.dialog);
    state.Restore();
    form.history->clear();
    // Saving an empty list removes the list section with its old Count and items instead of
    // writing Count=0. The Other section stays at the end, and [Add] now comes first.
    state.Save();
    const QStringList lines = FileLines(iniPath());
    QVERIFY(!lines.contains(QStringLiteral("[Add.RootFromHistoryComboBox.Items]")));
    QVERIFY(!lines.contains(QStringLiteral("Count=3")));
    QCOMPARE(lines.mid(lines.size() - 2),
             QStringList({QStringLiteral("[Other]"), QStringLiteral("key=value")}));
    QCOMPARE(lines.first(), QStringLiteral("[Add]"));
}

// Two saves in one dialog session. The second save keeps the browsed entry and text because they
// are still in the widgets; only the radio choice changes.
void TestComponentState::browsedEntryKeptAfterCancel() {
    {
        Form form;
        ComponentState state(store(), &form.dialog);
        state.Restore();
        form.custom->setChecked(true);
        // "..." appends the browsed folder, sets the text and saves at once.
        form.history->addItem(QStringLiteral("/media/browsed"));
        form.history->setEditText(QStringLiteral("/media/browsed"));
        state.Save();
        // Then the user changes the choice and cancels; the close saves again.
        form.system->setChecked(true);
        form.dialog.reject();
        state.Save();
    }
    Form form;
    ComponentState state(store(), &form.dialog);
    state.Restore();
    QCOMPARE(form.Items(), QStringList{QStringLiteral("/media/browsed")});
    QCOMPARE(form.history->currentText(), QStringLiteral("/media/browsed"));
    QVERIFY(form.system->isChecked());
}

void TestComponentState::bothWindowsShareTheFileInOrder() {
    // The dialog is used before the main window first closes; the file still starts with GUI.
    Form form;
    ComponentState dialogState(store(), &form.dialog);
    dialogState.Restore();
    form.history->addItem(QStringLiteral("/a"));
    dialogState.Save();

    // The window is never shown; only its geometry is saved.
    QWidget window;
    window.resize(600, 400);
    window.move(10, 20);
    WindowState windowState(store(), &window);
    windowState.Restore();
    windowState.Save();
    // After the window's save the dialog saves again, yet GUI stays first: 6 lines each for [GUI]
    // and [Add], then 3 for the list.
    dialogState.Save();

    const QStringList lines = FileLines(iniPath());
    QCOMPARE(lines.size(), 6 + 6 + 3);
    QCOMPARE(lines.at(0), QStringLiteral("[GUI]"));
    // NormalPos holds left, top, right and bottom: 10, 20, 10 + 600 and 20 + 400.
    QCOMPARE(lines.at(3), QStringLiteral("NormalPos=10,20,610,420"));
    QCOMPARE(lines.at(6), QStringLiteral("[Add]"));
    QCOMPARE(lines.mid(12), QStringList({QStringLiteral("[Add.RootFromHistoryComboBox.Items]"),
                                         QStringLiteral("Count=1"), QStringLiteral("Item0=/a")}));
}

// With a custom section and property list, each entry names an object and a property. Entries that
// name no object or no such property give no line.
void TestComponentState::otherQtPropertiesByName() {
    QWidget form;
    auto* edit = new QLineEdit(&form);
    edit->setObjectName(QStringLiteral("NameEdit"));
    auto* box = new QCheckBox(&form);
    box->setObjectName(QStringLiteral("Box"));
    const QStringList properties = {QStringLiteral("NameEdit.Text"), QStringLiteral("Box.Checked"),
                                    QStringLiteral("Missing.Checked"),
                                    QStringLiteral("Box.NoSuchProperty")};
    edit->setText(QStringLiteral(" hello "));
    box->setChecked(true);
    // The line edit's text is trimmed on save.
    ComponentState(store(), &form, QStringLiteral("Other"), properties).Save();
    QCOMPARE(FileLines(iniPath()),
             QStringList({QStringLiteral("[Other]"), QStringLiteral("NameEdit.Text=hello"),
                          QStringLiteral("Box.Checked=True")}));
    edit->clear();
    box->setChecked(false);
    // Restore brings back both values after they were changed.
    ComponentState(store(), &form, QStringLiteral("Other"), properties).Restore();
    QCOMPARE(edit->text(), QStringLiteral("hello"));
    QVERIFY(box->isChecked());
}

// The folder lies below a regular file, so the ini file cannot be written.
void TestComponentState::unwritableFolderRaisesErrorAndCountsAsSaved() {
    WriteText(dir_->filePath(QStringLiteral("file")), QStringLiteral("x"));
    const QString folder = dir_->filePath(QStringLiteral("file/bin"));
    Form form;
    form.custom->setChecked(true);
    ComponentState state(IniFileStore(folder), &form.dialog);
    // Restore finds no readable file and leaves the radio choice alone.
    state.Restore();
    QVERIFY(form.custom->isChecked());
    try {
        state.Save();
        QFAIL("no error raised");
    } catch (const SettingsError& error) {
        // The message gives the full path of the file that could not be written.
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Unable to write to %1/Shelvarium.ini").arg(folder));
    }
    // A failed save still clears the pending flag, and the controls are left as they were.
    QVERIFY(!state.SavePending());
    QVERIFY(form.custom->isChecked()); // the dialog stays as it was
}

// Widgets need a full QApplication, which QTEST_MAIN creates.
QTEST_MAIN(TestComponentState)
#include "tst_ovccomponentstate.moc"
