// The INI reader and writer of the settings file and the store around it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/IniFileStore.h"

using namespace shelvarium;

namespace {

// A file that cannot be opened reads as an empty array, so a missing file compares equal to empty
// content.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Comparing the returned count with the size checks that every byte reached the file.
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestIniFileStore : public QObject {
    Q_OBJECT

private slots:
    void parseInteger_data();
    void parseInteger();
    void parseBoolean_data();
    void parseBoolean();
    void trimBlanks();

    void valuesAreReadExactlyAndNamesWithoutCase();
    void firstOfDuplicatesCounts();
    void untouchedLinesStayAsTheyWere();
    void setValueInPlaceAddsKeysAndSections();
    void newSectionsTakeTheirPlaceInOrder();
    void eraseSectionRemovesAllItsLines();
    void lineBreaksInValuesCannotStartALine();
    void crlfFilesStayCrlf();

    void fileBesideTheGivenDirectory();
    void missingFileReadsAsEmpty();
    void oneKeyOperationsWriteTheFileAtOnce();
    void writtenFileReadsWithQSettings();
    void unwritableFolderRaisesError();
    void unreadableExistingFileIsNotOverwritten();
};

// ParseInteger accepts an optional sign and surrounding blanks, decimal digits only, and exactly
// the 32-bit int range. One past INT_MAX is rejected, as are an empty string, a lone sign,
// trailing letters, an inner blank and a 0x prefix.
void TestIniFileStore::parseInteger_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "96" << true << 96;
    QTest::newRow("negative") << "-16777201" << true << -16777201;
    QTest::newRow("plus sign") << "+5" << true << 5;
    QTest::newRow("blanks around") << "  12 \t" << true << 12;
    QTest::newRow("int max") << "2147483647" << true << 2147483647;
    // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
    QTest::newRow("int min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("far too large") << "99999999999999999999999" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("trailing letters") << "12px" << false << 0;
    QTest::newRow("inner blank") << "1 2" << false << 0;
    QTest::newRow("hex") << "0x10" << false << 0;
}

void TestIniFileStore::parseInteger() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const std::optional<int> parsed = ParseInteger(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, value);
}

// Only "true" and "false" in any letter case, with surrounding blanks, are Booleans; "1", "yes"
// and "Truex" are not. BooleanText always writes the capitalised form.
void TestIniFileStore::parseBoolean_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // -1: not a Boolean
    QTest::newRow("True") << "True" << 1;
    QTest::newRow("False") << "False" << 0;
    QTest::newRow("upper") << "TRUE" << 1;
    QTest::newRow("lower") << "false" << 0;
    QTest::newRow("mixed") << "tRuE" << 1;
    QTest::newRow("blanks") << "  False " << 0;
    QTest::newRow("one") << "1" << -1;
    QTest::newRow("yes") << "yes" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("prefix") << "Truex" << -1;
}

void TestIniFileStore::parseBoolean() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    const std::optional<bool> parsed = ParseBoolean(text);
    QCOMPARE(parsed.has_value(), expected >= 0);
    if (expected >= 0)
        QCOMPARE(*parsed, expected == 1);
    QCOMPARE(BooleanText(true), QStringLiteral("True"));
    QCOMPARE(BooleanText(false), QStringLiteral("False"));
}

void TestIniFileStore::trimBlanks() {
    // Spaces, tabs, CR and LF go from both ends only; the inner blank of "a b" stays.
    QCOMPARE(TrimBlanks(QStringLiteral(" \t a b \r\n")), QStringLiteral("a b"));
    QCOMPARE(TrimBlanks(QStringLiteral("   ")), QString());
    QCOMPARE(TrimBlanks(QStringLiteral("x")), QStringLiteral("x"));
}

void TestIniFileStore::valuesAreReadExactlyAndNamesWithoutCase() {
    // Section and key names match without regard to case, and blanks around the key name are
    // ignored. The value is everything after the first '=', blanks included, so "a=b" stays whole.
    const IniDocument doc = IniDocument::Parse(QStringLiteral("[GUI]\n"
                                                              "NormalPos=1,2,3,4\n"
                                                              "  Flags = 0 \n"
                                                              "Item0= lead and trail \n"
                                                              "Eq=a=b\n"));
    QCOMPARE(doc.Value(QStringLiteral("gui"), QStringLiteral("NORMALPOS")),
             QStringLiteral("1,2,3,4"));
    QCOMPARE(doc.Value(QStringLiteral("GUI"), QStringLiteral("Flags")), QStringLiteral(" 0 "));
    QCOMPARE(doc.Value(QStringLiteral("GUI"), QStringLiteral("Item0")),
             QStringLiteral(" lead and trail "));
    QCOMPARE(doc.Value(QStringLiteral("GUI"), QStringLiteral("Eq")), QStringLiteral("a=b"));
    // A key missing from its section, or a section missing from the file, gives an empty optional
    // rather than an empty string.
    QVERIFY(!doc.Value(QStringLiteral("GUI"), QStringLiteral("Color")));
    QVERIFY(!doc.Value(QStringLiteral("Add"), QStringLiteral("Flags")));
}

void TestIniFileStore::firstOfDuplicatesCounts() {
    // Within the first [A], the first k wins. The second [A] header is not consulted at all, so
    // its j=4 is never found.
    const IniDocument doc = IniDocument::Parse(QStringLiteral("[A]\nk=1\nk=2\n[A]\nk=3\nj=4\n"));
    QCOMPARE(doc.Value(QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("1"));
    QVERIFY(!doc.Value(QStringLiteral("A"), QStringLiteral("j")));
}

// Parsing and writing back reproduces the text exactly, including comments, blank lines and lines
// without '='.
void TestIniFileStore::untouchedLinesStayAsTheyWere() {
    const QString text = QStringLiteral("; a comment before any section\n"
                                        "stray=line\n"
                                        "\n"
                                        "[GUI]\n"
                                        "  Flags = 0 \n"
                                        "# not a key\n"
                                        "no equals sign\n"
                                        "[ Other ]\n"
                                        "x=y\n");
    QCOMPARE(IniDocument::Parse(text).ToText(), text);
    // A key before any section header is not found under an empty section name.
    QVERIFY(!IniDocument::Parse(text).Value(QString(), QStringLiteral("stray")));
    // Blanks inside the brackets are ignored, so "[ Other ]" answers to "Other".
    QCOMPARE(IniDocument::Parse(text).Value(QStringLiteral("Other"), QStringLiteral("x")),
             QStringLiteral("y"));
}

// An existing key is replaced in place, keeping its stored spelling "Flags" even though it was set
// as "flags". A new key goes right after the last key of its section, ahead of the trailing
// comment. An unknown section is appended at the end.
void TestIniFileStore::setValueInPlaceAddsKeysAndSections() {
    IniDocument doc = IniDocument::Parse(QStringLiteral("[GUI]\n"
                                                        "Flags=0\n"
                                                        "ShowCmd=1\n"
                                                        "; keep me\n"
                                                        "[Mine]\n"
                                                        "a=b\n"));
    doc.SetValue(QStringLiteral("gui"), QStringLiteral("flags"), QStringLiteral("2"));
    doc.SetValue(QStringLiteral("GUI"), QStringLiteral("Color"), QStringLiteral("15724527"));
    doc.SetValue(QStringLiteral("New"), QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(doc.ToText(), QStringLiteral("[GUI]\n"
                                          "Flags=2\n"
                                          "ShowCmd=1\n"
                                          "Color=15724527\n"
                                          "; keep me\n"
                                          "[Mine]\n"
                                          "a=b\n"
                                          "[New]\n"
                                          "k=v\n"));
}

void TestIniFileStore::newSectionsTakeTheirPlaceInOrder() {
    // Saved by the dialog first and by the main window later, the file still lists GUI first.
    IniDocument doc = IniDocument::Parse(QStringLiteral("[Foreign]\n"
                                                        "x=1\n"
                                                        "[Add.RootFromHistoryComboBox.Items]\n"
                                                        "Count=1\n"
                                                        "Item0=/a\n"));
    // Per the expected text, the order from kSettingsSections places new GUI and Add sections
    // before the listed Add.RootFromHistoryComboBox.Items and after the unlisted Foreign. The
    // unlisted Extra is still appended at the end.
    doc.SetSectionOrder(kSettingsSections);
    doc.SetValue(QStringLiteral("Add"), QStringLiteral("SystemItemRadioButton.Checked"),
                 QStringLiteral("True"));
    doc.SetValue(QStringLiteral("GUI"), QStringLiteral("Flags"), QStringLiteral("0"));
    doc.SetValue(QStringLiteral("Extra"), QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(doc.ToText(), QStringLiteral("[Foreign]\n"
                                          "x=1\n"
                                          "[GUI]\n"
                                          "Flags=0\n"
                                          "[Add]\n"
                                          "SystemItemRadioButton.Checked=True\n"
                                          "[Add.RootFromHistoryComboBox.Items]\n"
                                          "Count=1\n"
                                          "Item0=/a\n"
                                          "[Extra]\n"
                                          "k=v\n"));
}

// Every header with that name, matched without case, is removed together with all lines up to the
// next header, comments included.
void TestIniFileStore::eraseSectionRemovesAllItsLines() {
    IniDocument doc = IniDocument::Parse(QStringLiteral("[A]\n"
                                                        "k=1\n"
                                                        "[Add.RootFromHistoryComboBox.Items]\n"
                                                        "Count=2\n"
                                                        "; comment\n"
                                                        "Item0=x\n"
                                                        "Item1=y\n"
                                                        "[B]\n"
                                                        "k=2\n"
                                                        "[add.rootfromhistorycombobox.items]\n"
                                                        "Item5=z\n"));
    doc.EraseSection(QStringLiteral("Add.RootFromHistoryComboBox.Items"));
    QCOMPARE(doc.ToText(), QStringLiteral("[A]\nk=1\n[B]\nk=2\n"));
    // Erasing a section that does not exist leaves the text unchanged.
    doc.EraseSection(QStringLiteral("Missing"));
    QCOMPARE(doc.ToText(), QStringLiteral("[A]\nk=1\n[B]\nk=2\n"));
}

void TestIniFileStore::lineBreaksInValuesCannotStartALine() {
    IniDocument doc;
    doc.SetValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("a\n[Evil]\r\nx=1"));
    // Each line-break character becomes a space: "\n" gives one space and "\r\n" two. The value
    // therefore stays on one line.
    QCOMPARE(doc.ToText(), QStringLiteral("[S]\nk=a [Evil]  x=1\n"));
    // Re-parsing the written text finds no Evil section, because "[Evil]" never starts a line.
    QVERIFY(!IniDocument::Parse(doc.ToText()).Value(QStringLiteral("Evil"), QStringLiteral("x")));
}

void TestIniFileStore::crlfFilesStayCrlf() {
    // A leading byte-order mark is skipped on reading and not written back. CRLF line ends are
    // kept, and new lines use them too.
    IniDocument doc = IniDocument::Parse(QStringLiteral("\xFEFF[GUI]\r\nFlags=0\r\n"));
    QCOMPARE(doc.Value(QStringLiteral("GUI"), QStringLiteral("Flags")), QStringLiteral("0"));
    doc.SetValue(QStringLiteral("GUI"), QStringLiteral("ShowCmd"), QStringLiteral("1"));
    QCOMPARE(doc.ToText(), QStringLiteral("[GUI]\r\nFlags=0\r\nShowCmd=1\r\n"));
}

void TestIniFileStore::fileBesideTheGivenDirectory() {
    // The file name is the folder plus "/Shelvarium.ini"; a trailing slash is not doubled.
    QCOMPARE(IniFileStore(QStringLiteral("/opt/shelvarium")).FileName(),
             QStringLiteral("/opt/shelvarium/Shelvarium.ini"));
    QCOMPARE(IniFileStore(QStringLiteral("/opt/shelvarium/")).FileName(),
             QStringLiteral("/opt/shelvarium/Shelvarium.ini"));
    // Without a folder, the store uses the application's own directory.
    QCOMPARE(IniFileStore().FileName(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/Shelvarium.ini"));
}

void TestIniFileStore::missingFileReadsAsEmpty() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const IniFileStore store(dir.path());
    // A missing file loads as an empty document, ReadString returns the given default, and reading
    // creates no file.
    QCOMPARE(store.Load().ToText(), QString());
    QCOMPARE(store.ReadString(QStringLiteral("GUI"), QStringLiteral("Flags"), QStringLiteral("d")),
             QStringLiteral("d"));
    QVERIFY(!QFile::exists(store.FileName()));
}

void TestIniFileStore::oneKeyOperationsWriteTheFileAtOnce() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const IniFileStore store(dir.path());
    // Each WriteString loads, changes and writes the file on its own. Although Add is written
    // first, the bytes list GUI first.
    store.WriteString(QStringLiteral("Add"), QStringLiteral("RootFromHistoryComboBox.Text"),
                      QStringLiteral("/media/My Disc"));
    store.WriteString(QStringLiteral("GUI"), QStringLiteral("Flags"), QStringLiteral("0"));
    QCOMPARE(ReadBytes(store.FileName()),
             QByteArray("[GUI]\nFlags=0\n[Add]\nRootFromHistoryComboBox.Text=/media/My Disc\n"));
    // A second store on the same folder reads the value back with section and key names in a
    // different case.
    QCOMPARE(
        IniFileStore(dir.path())
            .ReadString(QStringLiteral("add"), QStringLiteral("rootfromhistorycombobox.text"), {}),
        QStringLiteral("/media/My Disc"));
    // EraseSection also writes at once, leaving only the GUI section.
    store.EraseSection(QStringLiteral("Add"));
    QCOMPARE(ReadBytes(store.FileName()), QByteArray("[GUI]\nFlags=0\n"));
}

void TestIniFileStore::writtenFileReadsWithQSettings() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const IniFileStore store(dir.path());
    // Update applies the lambda to the loaded document and writes the result once.
    store.Update([](IniDocument& doc) {
        doc.SetValue(QStringLiteral("GUI"), QStringLiteral("PixelsPerInch"), QStringLiteral("96"));
        doc.SetValue(QStringLiteral("Add"), QStringLiteral("IncludeFilenamesCheckBox.Checked"),
                     QStringLiteral("True"));
        doc.SetValue(QStringLiteral("Add.RootFromHistoryComboBox.Items"), QStringLiteral("Item0"),
                     QStringLiteral("/mnt/cd rom"));
    });
    // Another INI reader sees the same sections, keys and values.
    QSettings other(store.FileName(), QSettings::IniFormat);
    QCOMPARE(other.value(QStringLiteral("GUI/PixelsPerInch")).toString(), QStringLiteral("96"));
    QCOMPARE(other.value(QStringLiteral("Add/IncludeFilenamesCheckBox.Checked")).toString(),
             QStringLiteral("True"));
    QCOMPARE(other.value(QStringLiteral("Add.RootFromHistoryComboBox.Items/Item0")).toString(),
             QStringLiteral("/mnt/cd rom"));
}

void TestIniFileStore::unwritableFolderRaisesError() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder path below a regular file cannot be created, whoever runs the test.
    WriteBytes(dir.filePath(QStringLiteral("plain-file")), "x");
    const QString folder = dir.filePath(QStringLiteral("plain-file/bin"));
    const IniFileStore store(folder);
    try {
        store.WriteString(QStringLiteral("GUI"), QStringLiteral("Flags"), QStringLiteral("0"));
        QFAIL("no error raised");
    } catch (const std::exception& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Unable to write to ") + folder +
                                                      QStringLiteral("/Shelvarium.ini"));
    }
    // EraseSection raises the same error type when the file cannot be written.
    QVERIFY_THROWS_EXCEPTION(SettingsError, store.EraseSection(QStringLiteral("GUI")));
}

void TestIniFileStore::unreadableExistingFileIsNotOverwritten() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder where the file should be: nothing can be read, and nothing may be replaced.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Shelvarium.ini")));
    const IniFileStore store(dir.path());
    // An unreadable file makes ReadString return the default rather than raise.
    QCOMPARE(store.ReadString(QStringLiteral("GUI"), QStringLiteral("Flags"), QStringLiteral("d")),
             QStringLiteral("d"));
    QVERIFY_THROWS_EXCEPTION(
        SettingsError,
        store.WriteString(QStringLiteral("GUI"), QStringLiteral("Flags"), QStringLiteral("0")));
    // After the failed write, the folder is still there, untouched.
    QVERIFY(QFileInfo(store.FileName()).isDir());
}

// No widgets or screens are used here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestIniFileStore)
#include "tst_ovcinifilestore.moc"
