// What a catalogue made by another tool keeps when it goes through the main window: bytes that
// are no UTF-8 come back unchanged, and the text is written back in the encoding its
// declaration names (UTF-8 when it names none).
#include "support/AppTestSupport.h"
#include "support/TreeTestSupport.h"

#include <QTreeView>

#include <zlib.h>

using namespace apptest;

namespace {

// The XML text of a datafile, inflated here without the program's own reader.
QByteArray InflatedXml(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    QByteArray in = file.readAll();
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        return "<no inflater>";
    QByteArray out;
    char buffer[16384];
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - zs.avail_out));
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray("<broken stream>");
}

QByteArray Utf16LE(const QByteArray& ascii) {
    QByteArray r("\xFF\xFE");
    for (char c : ascii)
        r.append(c).append('\0');
    return r;
}

// A catalogue as another tool might write it, with the byte 0xE9 (Latin-1 "e acute", no
// UTF-8) in every text a window shows, each attribute present so that reading adds nothing.
const QByteArray kForeignXml =
    "<?xml version=\"1.0\"?>"
    "<ShelvariumData Title=\"Caf\xE9 archive\" Memo=\"m\xE9mo\" LastDirectoryID=\"2\">"
    "<Discs><Disc Title=\"Caf\xE9\" Vendor=\"V\xE9ndor\" MediaType=\"CD-\xE9\" "
    "CreationDate=\"\xE9t\xE9 2005\" ReadDate=\"2006-01-0\xE9\" DirCount=\"1\xE9\" "
    "FileCount=\"2\xE9\" Memo=\"line\\r\\n\xE9\">"
    "<Root Name=\"\" ID=\"1\"><Directories><Directory Name=\"R\xE9pertoire\" ID=\"2\">"
    "<Directories/><Filenames><Filename Text=\"f\xE9.txt\"/></Filenames></Directory>"
    "</Directories><Filenames><Filename Text=\"r\xE9sum\xE9.doc\"/></Filenames></Root></Disc>"
    "</Discs></ShelvariumData>";

} // namespace

class TestDocumentText : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

private slots:
    void init() { s = std::make_unique<Session>(); }
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // Open, look, confirm the dialogs without changing a field, save: the XML text is the
    // same, byte for byte.
    void foreignBytesSurviveOpenAndSave_data() {
        QTest::addColumn<QStringList>("dialogs");
        QTest::newRow("nothing confirmed") << QStringList{};
        QTest::newRow("index properties") << QStringList{"InfoDialogForm"};
        QTest::newRow("disc properties") << QStringList{"DiscDialogForm"};
        QTest::newRow("both") << QStringList{"DiscDialogForm", "InfoDialogForm"};
    }
    void foreignBytesSurviveOpenAndSave() {
        QFETCH(QStringList, dialogs);
        const QString original = s->Path("foreign.shv");
        WriteBytes(original, StoredDeflate(kForeignXml));
        MainWindow& form = s->Start({original});
        QCOMPARE(form.Session().FileName(), original);
        QVERIFY(s->dialogs->Messages().isEmpty()); // opens without a message

        // The directory node is clicked, as a user looking around would.
        auto* tree = form.findChild<QTreeView*>("TreeView");
        TreeNode directory = TopLevel(tree, 0)->child(0);
        tree->setCurrentIndex(directory->Index());
        form.TreeViewClick(tree);
        QCOMPARE(form.findChild<QTreeView*>("FilesListBox")->model()->rowCount(), 1);

        for (const QString& name : dialogs) {
            s->dialogs->QueueDialog(name, [](QDialog&) { return QDialog::Accepted; });
            s->Trigger(name == "InfoDialogForm" ? "FileInfoAction" : "DiscInfoAction");
        }
        const QString saved = s->Path("saved.shv");
        s->dialogs->QueueFileName(saved);
        s->Trigger("FileSaveAsAction");
        QCOMPARE(InflatedXml(saved), kForeignXml);
    }

    // A UTF-16 text whose declaration names no encoding, or that has no declaration, is
    // written back as UTF-8; one that names UTF-16 stays UTF-16.
    void encodingWrittenBack_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("savedStart");
        QTest::newRow("UTF-16, declaration without encoding")
            << Utf16LE("<?xml version=\"1.0\"?><ShelvariumData Title=\"x\" Memo=\"\"/>")
            << QByteArray("<?xml version=\"1.0\"?><ShelvariumData Title=\"x\"");
        QTest::newRow("UTF-16 without declaration")
            << Utf16LE("<ShelvariumData Title=\"x\" Memo=\"\"/>")
            << QByteArray("<ShelvariumData Title=\"x\"");
        QTest::newRow("UTF-16 named in the declaration")
            << Utf16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                       "<ShelvariumData Title=\"x\" Memo=\"\"/>")
            << Utf16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?><ShelvariumData Title=\"x\"");
    }
    void encodingWrittenBack() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, savedStart);
        const QString path = s->Path("other.shv");
        WriteBytes(path, StoredDeflate(source));
        s->Start({path});
        s->dialogs->QueueDialog("InfoDialogForm", [](QDialog&) { return QDialog::Accepted; });
        s->Trigger("FileInfoAction");
        s->Trigger("FileSaveAction");
        const QByteArray xml = InflatedXml(path);
        QVERIFY2(xml.startsWith(savedStart), xml.toHex(' ').constData());
    }
};

SHELVARIUM_APP_TEST_MAIN(TestDocumentText)
#include "tst_documenttext.moc"
