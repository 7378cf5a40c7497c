// The disc-properties, index-properties, removal and search-dialog commands, run through a
// scripted dialog service that acts on the real dialogs as a user would.
#include "common/DialogService.h"
#include "dialogs/BrowseCommands.h"
#include "dialogs/DiscDialog.h"
#include "dialogs/DiscPanel.h"
#include "dialogs/IndexPropertiesDialog.h"
#include "dialogs/SearchDialog.h"
#include "support/DocumentXml.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

using namespace shelvarium;
using apptest::Xml;

namespace {

// The owner of doc: the commands change a catalogue through its model.
CatalogueModel& Owner(const CatalogueView& doc = {}) {
    // One model lives for the whole run and is shared by every test; each call hands it doc
    // through ReplaceDocument before returning it, so a command always acts on the catalogue the
    // caller passes. With no argument it gets an empty CatalogueView.
    static CatalogueModel model;
    model.ReplaceDocument(doc, Replacement::New);
    return model;
}

// Stands for the main window's dialog service: shows each dialog without a nested event loop,
// lets the test act on it, and records every dialog and message box.
class Script : public DialogService {
public:
    QStringList dialogs;
    QStringList messages;  // plain information boxes
    QStringList questions; // boxes with Yes and No
    // The answer given to every Yes/No box. It stays true unless a test sets it, as
    // removeAnsweredNo does.
    bool answerYes = true;
    // Acts on the shown dialog; the dialog's result is what the user's actions left.
    std::function<void(QDialog*)> user;

protected:
    // A request whose buttons include Yes counts as a question: it is logged in questions and
    // answered from answerYes. Any other request is logged in messages and answered with Ok, so
    // tests can tell a confirmation from a plain notice by which list grew.
    QMessageBox::StandardButton AskMessage(QWidget*, const MessageRequest& request) override {
        if (request.buttons.testFlag(QMessageBox::Yes)) {
            questions << request.text;
            return answerYes ? QMessageBox::Yes : QMessageBox::No;
        }
        messages << request.text;
        return QMessageBox::Ok;
    }
    // The dialog is shown modelessly, so the test keeps control in its own stack. Once the window
    // is exposed, user acts on it, and the dialog's result() becomes the return value. Clicking OK
    // ends with the accepted result. Cancel, the close box, or a user that does nothing ends as a
    // rejection, which the cancel tests expect to read as false.
    int RunModal(QDialog& dialog) override {
        dialogs << dialog.windowTitle();
        dialog.show();
        // If the window never gets exposed, user is skipped and the command sees a rejection, as
        // if the dialog had been cancelled.
        if (!QTest::qWaitForWindowExposed(&dialog))
            return int(QDialog::Rejected);
        if (user)
            user(&dialog);
        if (dialog.isVisible()) // the user left it open: treat as closed by its close box
            dialog.close();
        // The value is whatever accept or reject left on the dialog, cast to int the way a modal
        // run reports it.
        return dialog.result();
    }
    // No command here asks for a file or a folder.
    QString AskFileName(QWidget*, bool, const FileDialogOptions&) override {
        // qFail records the failure at this spot. An empty name is still returned, so the command
        // under test can go on.
        QTest::qFail("unexpected file dialog", __FILE__, __LINE__);
        return {};
    }
    QString AskFolder(QWidget*, const QString&, const QString&) override {
        QTest::qFail("unexpected folder browser", __FILE__, __LINE__);
        return {};
    }
    QStringList AskFileNames(QWidget*, const FileDialogOptions&) override {
        QTest::qFail("unexpected file dialog", __FILE__, __LINE__);
        return {};
    }
};

// Searches the whole tree under parent by object name, not only direct children. A missing control
// gives a warning and a null pointer. CheckFrame checks that with QVERIFY; other helpers pass it
// straight on.
template <class T> T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qWarning("no control %s", name);
    return child;
}

// A real mouse click through QTest, so the button's own clicked handling runs just as it would for
// a user.
void Click(QWidget* dialog, const char* button) {
    QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
}

// Select all, then Delete, so the new text replaces the old one rather than being added to it. The
// text is then typed key by key, so the control's key handling sees the same events a user would
// send.
void Retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Each line break in text becomes a Return key press between the typed pieces. For example,
// "first\nsecond" is typed as f,i,r,s,t, then Return, then s,e,c,o,n,d. An empty text splits into
// one empty piece, so only the Delete happens and the memo is left empty.
void RetypeMemo(QPlainTextEdit* memo, const QString& text) {
    memo->setFocus();
    memo->selectAll();
    QTest::keyClick(memo, Qt::Key_Delete);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, lines[i]);
    }
}

// Three discs that differ only in title, with root IDs 1, 2 and 3. The memo is given in its stored
// form: the C++ literal "\\r\\n" is the four characters backslash, r, backslash, n. The dialogs
// show these as one line break.
CatalogueView MakeCatalogue() {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Family archive");
    doc.SetMemo("All our discs\\r\\nsince 1999");
    doc.SetLastDirectoryID("4");
    // The pre-increment gives the roots IDs 1, 2 and 3, in the order of the titles.
    unsigned id = 0;
    for (const char* title : {"Holiday 2005", "It's mine", "Backup"}) {
        DiscView disc = doc.Discs().Append();
        disc.SetTitle(title);
        disc.SetVendor("Kodak");
        disc.SetMediaType("CD-R");
        disc.SetCreationDate("2005-08-01");
        disc.SetReadDate("2006-01-02");
        disc.SetDirCount("1");
        disc.SetFileCount("2");
        disc.SetMemo("Photos");
        disc.Root().SetName("");
        disc.Root().SetID(std::to_string(++id));
    }
    // The only directory with ID "4" sits under the first disc and matches LastDirectoryID.
    // removeAnsweredYes uses this to check that a disc's directories leave with it.
    doc.Discs().Disc(0).Root().Directories().Append().SetID("4");
    return doc;
}

// The names of the controls that Tab visits from start, in order, count of them.
QStringList TabSequence(QWidget* start, int count) {
    // Follows nextInFocusChain from start and keeps only widgets that Tab would stop on. Such a
    // widget takes Tab focus, is visible inside start's window, is enabled and has no focus proxy,
    // so a control that passes its focus to another is listed once. For this reason the expected
    // lists name MediaTypeComboBox once.
    QStringList names;
    QWidget* w = start;
    while (names.size() < count) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(start->window()) &&
            w->isEnabled() && !w->focusProxy())
            names << w->objectName();
        w = w->nextInFocusChain();
        // If the chain comes back round to start, the loop ends with fewer than count names rather
        // than going round forever. The comparison with the expected list then fails on its size.
        if (w == start)
            break;
    }
    return names;
}

// Checks the shared frame of the three dialogs. The size is fixed (minimum equals maximum) and at
// least clientSize, and neither maximise nor minimise is offered. OK is the default button and
// sits right of Cancel. The button strip is 41 pixels high.
void CheckFrame(QDialog* dialog, const QString& caption, QSize clientSize, const char* okName,
                const QString& okCaption, const char* cancelName) {
    QCOMPARE(dialog->windowTitle(), caption);
    QVERIFY(dialog->width() >= clientSize.width());
    QVERIFY(dialog->height() >= clientSize.height());
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QVERIFY(!(dialog->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(dialog->windowFlags() & Qt::WindowMinimizeButtonHint));
    auto* ok = Child<QPushButton>(dialog, okName);
    auto* cancel = Child<QPushButton>(dialog, cancelName);
    QVERIFY(ok && cancel);
    QCOMPARE(ok->text(), okCaption);
    QCOMPARE(cancel->text(), QStringLiteral("&Cancel"));
    QVERIFY(ok->isDefault());
    QVERIFY(!cancel->isDefault());
    // Cancel on the left, the default button on the right, both at the bottom right.
    QVERIFY(cancel->geometry().right() < ok->geometry().left());
    // The OK button is mapped into dialog coordinates because it lives inside the button strip,
    // and geometry() would give the strip's own coordinates. For a dialog 403 wide, OK's right
    // edge must fall between 391 and 398.
    const QRect okBox(ok->mapTo(dialog, QPoint()), ok->size());
    QVERIFY(okBox.right() <= dialog->width() - 5);
    QVERIFY(okBox.bottom() <= dialog->height() - 5);
    QVERIFY(okBox.right() >= dialog->width() - 12);
    auto* strip = Child<QWidget>(dialog, "ButtonsPanel");
    QCOMPARE(strip->height(), 41);
}

} // namespace

// Each test builds its own catalogue. Only the model behind Owner is carried from one test to the
// next, and it is handed a new document on every call.
class TestBrowseCommands : public QObject {
    Q_OBJECT
private slots:
    // disc properties
    void discDialogLayout();
    void discPropertiesWithoutDisc();
    void discPropertiesOkStoresEdits();
    void discPropertiesOkWithoutChangeKeepsValues();
    void discPropertiesOctalMemoStoredBackDecoded();
    void discPropertiesCancelChangesNothing_data();
    void discPropertiesCancelChangesNothing();
    void discPropertiesEnterClosesWithOk_data();
    void discPropertiesEnterClosesWithOk();
    void discPropertiesUndecodableMemo();
    // index properties
    void indexDialogLayout();
    void indexProperties_data();
    void indexProperties();
    void indexPropertiesOkKeepsUntouchedMemo();
    void indexPropertiesShowsStoredValues();
    void indexPropertiesCancelChangesNothing();
    void indexPropertiesAfterNew();
    void indexPropertiesUndecodableMemo();
    // removal
    void removalQuestion_data();
    void removalQuestion();
    void removeWithoutDisc();
    void removeAnsweredNo();
    void removeAnsweredYes();
    // search dialog
    void searchDialogLayout();
    void askSearch();
    void askSearchCancelled();
    void askSearchStartsFresh();
};

// ---- disc properties ----

void TestBrowseCommands::discDialogLayout() {
    // The dialog is built and shown directly, without a command, so only its layout is under test.
    DiscDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    CheckFrame(&dialog, QStringLiteral("Disc properties"), QSize(403, 297), "OkButton",
               QStringLiteral("&Ok"), "Button1");
    QWidget* host = dialog.HostPanel();
    QCOMPARE(host->objectName(), QStringLiteral("HostPanel"));
    QWidget* panel = dialog.DiscInfoDockingForm().DiscInfoPanel();
    QCOMPARE(panel->parentWidget(), host);
    // The panel from the docking form is placed inside HostPanel, inset by 5 pixels on every side.
    QCOMPARE(panel->geometry(), host->rect().adjusted(5, 5, -5, -5));
    QVERIFY(dialog.DiscInfoDockingForm().Editable());
    QVERIFY(!dialog.DiscInfoDockingForm().isVisible());
    QCOMPARE(dialog.focusWidget(), dialog.DiscInfoDockingForm().TitleLabeledEdit());
    // The controls do not overlap the button strip.
    auto* memo = Child<QWidget>(&dialog, "DiscMemo");
    // The memo's bottom edge, mapped into dialog coordinates so it can be compared with the
    // strip's top edge.
    const int memoBottom = memo->mapTo(&dialog, QPoint(0, memo->height())).y();
    QVERIFY(memoBottom <= Child<QWidget>(&dialog, "ButtonsPanel")->geometry().top());
    // In this dialog, Tab reaches Cancel (Button1) before OK, the same left-to-right order as on
    // screen.
    QCOMPARE(TabSequence(Child<QWidget>(&dialog, "TitleLabeledEdit"), 10),
             (QStringList{"TitleLabeledEdit", "CreationDateLabeledEdit", "VendorLabeledEdit",
                          "ReadDateLabeledEdit", "MediaTypeComboBox", "DirCountLabeledEdit",
                          "FileCountLabeledEdit", "DiscMemo", "Button1", "OkButton"}));
}

// A default-built DiscView stands for "no disc". The command gives a message, opens no dialog and
// returns false.
void TestBrowseCommands::discPropertiesWithoutDisc() {
    Script script;
    QVERIFY(!EditDiscProperties(Owner(), DiscView(), script, nullptr));
    QCOMPARE(script.messages, QStringList{"No disc selected."});
    QVERIFY(script.dialogs.isEmpty());
}

// The read date is retyped, yet the stored value stays "2006-01-02", so typing in that field never
// reaches the disc. The memo's line break is stored in escaped form. The vendor and the other
// discs are left as they were.
void TestBrowseCommands::discPropertiesOkStoresEdits() {
    CatalogueView doc = MakeCatalogue();
    DiscView disc = doc.Discs().Disc(0);
    Script script;
    script.user = [](QDialog* d) {
        QCOMPARE(Child<QLineEdit>(d, "TitleLabeledEdit")->text(), QStringLiteral("Holiday 2005"));
        QCOMPARE(Child<QComboBox>(d, "MediaTypeComboBox")->currentText(), QStringLiteral("CD-R"));
        Retype(Child<QLineEdit>(d, "TitleLabeledEdit"), QStringLiteral("Holiday 2006"));
        // The media type is typed through the combo box's line edit. A value that is not in the
        // list, such as "Blu-ray", is still stored.
        Retype(Child<QComboBox>(d, "MediaTypeComboBox")->lineEdit(), QStringLiteral("Blu-ray"));
        RetypeMemo(Child<QPlainTextEdit>(d, "DiscMemo"), QStringLiteral("first\nsecond"));
        Retype(Child<QLineEdit>(d, "ReadDateLabeledEdit"), QStringLiteral("tampered"));
        Click(d, "OkButton");
    };
    QVERIFY(EditDiscProperties(Owner(doc), disc, script, nullptr));
    QCOMPARE(script.dialogs, QStringList{"Disc properties"});
    QCOMPARE(disc.Title(), std::string_view("Holiday 2006"));
    QCOMPARE(disc.MediaType(), std::string_view("Blu-ray"));
    QCOMPARE(disc.Memo(), std::string_view("first\\r\\nsecond"));
    QCOMPARE(disc.ReadDate(), std::string_view("2006-01-02"));
    QCOMPARE(disc.Vendor(), std::string_view("Kodak"));
    QCOMPARE(doc.Discs().Disc(1).Title(), std::string_view("It's mine"));
}

void TestBrowseCommands::discPropertiesOkWithoutChangeKeepsValues() {
    CatalogueView doc = MakeCatalogue();
    // The XML form of the whole catalogue, used to prove that nothing changed, down to the last
    // byte.
    const std::string before = Xml(doc);
    Script script;
    script.user = [](QDialog* d) { Click(d, "OkButton"); };
    QVERIFY(EditDiscProperties(Owner(doc), doc.Discs().Disc(1), script, nullptr));
    QCOMPARE(Xml(doc), before);
}

// The stored memo is backslash followed by octal 101, which is 65, the letter A. The dialog shows
// it decoded, and OK writes back the plain "A" rather than the escape.
void TestBrowseCommands::discPropertiesOctalMemoStoredBackDecoded() {
    CatalogueView doc = MakeCatalogue();
    DiscView disc = doc.Discs().Disc(0);
    disc.SetMemo("\\101");
    Script script;
    script.user = [](QDialog* d) {
        QCOMPARE(Child<QPlainTextEdit>(d, "DiscMemo")->toPlainText(), QStringLiteral("A"));
        Click(d, "OkButton");
    };
    QVERIFY(EditDiscProperties(Owner(doc), disc, script, nullptr));
    QCOMPARE(disc.Memo(), std::string_view("A"));
}

void TestBrowseCommands::discPropertiesCancelChangesNothing_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("close box") << true;
}

// The typed edits must be dropped whether the dialog is left by Cancel (Button1) or by its close
// box. In both cases the command returns false after showing one dialog.
void TestBrowseCommands::discPropertiesCancelChangesNothing() {
    QFETCH(bool, closeBox);
    CatalogueView doc = MakeCatalogue();
    const std::string before = Xml(doc);
    Script script;
    script.user = [closeBox](QDialog* d) {
        Retype(Child<QLineEdit>(d, "TitleLabeledEdit"), QStringLiteral("Changed"));
        RetypeMemo(Child<QPlainTextEdit>(d, "DiscMemo"), QStringLiteral("changed"));
        if (closeBox)
            d->close();
        else
            Click(d, "Button1");
    };
    QVERIFY(!EditDiscProperties(Owner(doc), doc.Discs().Disc(0), script, nullptr));
    QCOMPARE(script.dialogs.size(), 1);
    QCOMPARE(Xml(doc), before);
}

void TestBrowseCommands::discPropertiesEnterClosesWithOk_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("title") << "TitleLabeledEdit";
    QTest::newRow("vendor") << "VendorLabeledEdit";
    QTest::newRow("media type") << "MediaTypeComboBox";
}

// Return in any of these single-line fields closes the dialog with OK at once; the check inside
// user runs right after the key. The typed value is then read back from the matching disc field.
void TestBrowseCommands::discPropertiesEnterClosesWithOk() {
    QFETCH(QString, field);
    CatalogueView doc = MakeCatalogue();
    DiscView disc = doc.Discs().Disc(2);
    Script script;
    script.user = [&](QDialog* d) {
        QWidget* control = d->findChild<QWidget*>(field);
        auto* combo = qobject_cast<QComboBox*>(control);
        // A combo box is reached through its line edit, because that is the widget that receives
        // the typed keys.
        QLineEdit* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(control);
        Retype(edit, QStringLiteral("typed"));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(!d->isVisible());
    };
    QVERIFY(EditDiscProperties(Owner(doc), disc, script, nullptr));
    const std::string_view stored = field == QLatin1String("TitleLabeledEdit") ? disc.Title()
                                    : field == QLatin1String("VendorLabeledEdit")
                                        ? disc.Vendor()
                                        : disc.MediaType();
    QCOMPARE(stored, std::string_view("typed"));
}

// Octal 400 is 256, which does not fit in a byte. The command throws CatalogueError before any
// dialog opens, and the catalogue is left unchanged.
void TestBrowseCommands::discPropertiesUndecodableMemo() {
    CatalogueView doc = MakeCatalogue();
    doc.Discs().Disc(0).SetMemo("\\400");
    const std::string before = Xml(doc);
    Script script;
    QVERIFY_THROWS_EXCEPTION(CatalogueError,
                             EditDiscProperties(Owner(doc), doc.Discs().Disc(0), script, nullptr));
    QVERIFY(script.dialogs.isEmpty());
    QCOMPARE(Xml(doc), before);
}

// ---- index properties ----

void TestBrowseCommands::indexDialogLayout() {
    // Unlike the disc dialog, here Tab reaches OK before Cancel.
    IndexPropertiesDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    CheckFrame(&dialog, QStringLiteral("Index properties"), QSize(328, 219), "OkButton",
               QStringLiteral("&Ok"), "Button1");
    QVERIFY(Child<QWidget>(&dialog, "GroupBox1"));
    QCOMPARE(Child<QLabel>(&dialog, "Label1")->text(), QStringLiteral("Memo"));
    QCOMPARE(Child<QLabel>(&dialog, "Label1")->buddy(), dialog.Memo());
    QCOMPARE(Child<QLabel>(&dialog, "TitleLabeledEditLabel")->text(), QStringLiteral("Title"));
    QCOMPARE(dialog.focusWidget(), dialog.TitleLabeledEdit());
    // With both scroll bars off and wrapping at the widget's width, long memo lines wrap inside
    // the visible area instead of scrolling sideways.
    QCOMPARE(dialog.Memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(dialog.Memo()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(dialog.Memo()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(TabSequence(dialog.TitleLabeledEdit(), 4),
             (QStringList{"TitleLabeledEdit", "Memo", "OkButton", "Button1"}));
    // No length limit on the title.
    QTest::keyClicks(dialog.TitleLabeledEdit(), QString(300, QLatin1Char('t')));
    QCOMPARE(dialog.TitleLabeledEdit()->text().size(), 300);
}

// Rules pinned by these rows. Blanks at the ends of the title are dropped, and a title that ends
// up empty is stored as "Untitled". At the ends of the memo, blanks are dropped but line breaks
// stay, so "  text\n" becomes text followed by an escaped CR LF. Every line break is stored as
// backslash-r backslash-n. Quotes and backslashes are stored with a backslash in front of them.
void TestBrowseCommands::indexProperties_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("storedTitle");
    QTest::addColumn<QString>("storedMemo");

    QTest::newRow("unchanged") << "Family archive"
                               << "All our discs\nsince 1999"
                               << "Family archive"
                               << "All our discs\\r\\nsince 1999";
    QTest::newRow("blanks around the title") << "   CDs 2005  "
                                             << ""
                                             << "CDs 2005"
                                             << "";
    QTest::newRow("title of blanks only") << "    "
                                          << "x"
                                          << "Untitled"
                                          << "x";
    QTest::newRow("empty title") << ""
                                 << ""
                                 << "Untitled"
                                 << "";
    QTest::newRow("several lines") << "T"
                                   << "one\ntwo\nthree"
                                   << "T"
                                   << "one\\r\\ntwo\\r\\nthree";
    QTest::newRow("blanks at the memo's ends dropped") << "T"
                                                       << "  middle  "
                                                       << "T"
                                                       << "middle";
    QTest::newRow("line break at the end kept") << "T"
                                                << "  text\n"
                                                << "T"
                                                << "text\\r\\n";
    QTest::newRow("blank line at the start kept") << "T"
                                                  << "\n  text"
                                                  << "T"
                                                  << "\\r\\n  text";
    QTest::newRow("quotes and backslashes") << "\"Q\" \\ "
                                            << "a \"b\" \\c"
                                            << "\"Q\" \\"
                                            << "a \\\"b\\\" \\\\c";
}

// The second run checks the round trip: the memo is shown again as stored text, unescaped and with
// CR LF turned into LF. Its user clicks nothing, so the dialog ends as a rejection and the command
// returns false.
void TestBrowseCommands::indexProperties() {
    QFETCH(QString, title);
    QFETCH(QString, memo);
    QFETCH(QString, storedTitle);
    QFETCH(QString, storedMemo);
    CatalogueView doc = MakeCatalogue();
    Script script;
    script.user = [&](QDialog* d) {
        Retype(Child<QLineEdit>(d, "TitleLabeledEdit"), title);
        RetypeMemo(Child<QPlainTextEdit>(d, "Memo"), memo);
        Click(d, "OkButton");
    };
    QVERIFY(EditIndexProperties(Owner(doc), script, nullptr));
    QCOMPARE(script.dialogs, QStringList{"Index properties"});
    QCOMPARE(QString::fromStdString(std::string(doc.Title())), storedTitle);
    QCOMPARE(QString::fromStdString(std::string(doc.Memo())), storedMemo);

    // Shown again as typed, with its line breaks (blanks at the ends dropped).
    Script again;
    QString shown;
    again.user = [&](QDialog* d) { shown = Child<QPlainTextEdit>(d, "Memo")->toPlainText(); };
    QVERIFY(!EditIndexProperties(Owner(doc), again, nullptr));
    QCOMPARE(shown, QString::fromStdString(UnescapeText(storedMemo.toStdString()))
                        .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TestBrowseCommands::indexPropertiesOkKeepsUntouchedMemo() {
    CatalogueView doc = MakeCatalogue();
    // A lone LF escape, a lone CR escape and a non-breaking space would all change if the memo
    // were normalised. OK without touching the memo must store the text exactly as it was.
    doc.SetMemo("lone\\nfeed\\rand\u00a0space\\r\\n");
    Script script;
    script.user = [](QDialog* d) { Click(d, "OkButton"); };
    QVERIFY(EditIndexProperties(Owner(doc), script, nullptr));
    QCOMPARE(doc.Memo(), std::string_view("lone\\nfeed\\rand\u00a0space\\r\\n"));
}

// Return in the title field closes the dialog with OK and stores the title unchanged.
void TestBrowseCommands::indexPropertiesShowsStoredValues() {
    CatalogueView doc = MakeCatalogue();
    Script script;
    script.user = [](QDialog* d) {
        QCOMPARE(Child<QLineEdit>(d, "TitleLabeledEdit")->text(), QStringLiteral("Family archive"));
        QCOMPARE(Child<QPlainTextEdit>(d, "Memo")->toPlainText(),
                 QStringLiteral("All our discs\nsince 1999"));
        QCOMPARE(d->focusWidget(), Child<QWidget>(d, "TitleLabeledEdit"));
        QTest::keyClick(Child<QLineEdit>(d, "TitleLabeledEdit"), Qt::Key_Return);
    };
    QVERIFY(EditIndexProperties(Owner(doc), script, nullptr)); // Enter closes with OK
    QCOMPARE(doc.Title(), std::string_view("Family archive"));
}

// Blank title and new memo are typed and then cancelled, which must leave the XML as it was. The
// same Script is then reused with a user that closes the dialog by its close box.
void TestBrowseCommands::indexPropertiesCancelChangesNothing() {
    CatalogueView doc = MakeCatalogue();
    const std::string before = Xml(doc);
    Script script;
    script.user = [](QDialog* d) {
        Retype(Child<QLineEdit>(d, "TitleLabeledEdit"), QStringLiteral("   "));
        RetypeMemo(Child<QPlainTextEdit>(d, "Memo"), QStringLiteral("other"));
        Click(d, "Button1");
    };
    QVERIFY(!EditIndexProperties(Owner(doc), script, nullptr));
    QCOMPARE(Xml(doc), before);
    script.user = [](QDialog* d) { d->close(); };
    QVERIFY(!EditIndexProperties(Owner(doc), script, nullptr));
    QCOMPARE(Xml(doc), before);
}

// A fresh catalogue titled "Untitled" shows that title and an empty memo.
void TestBrowseCommands::indexPropertiesAfterNew() {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Untitled");
    Script script;
    script.user = [](QDialog* d) {
        QCOMPARE(Child<QLineEdit>(d, "TitleLabeledEdit")->text(), QStringLiteral("Untitled"));
        QVERIFY(Child<QPlainTextEdit>(d, "Memo")->toPlainText().isEmpty());
        Click(d, "Button1");
    };
    QVERIFY(!EditIndexProperties(Owner(doc), script, nullptr));
    QCOMPARE(doc.Title(), std::string_view("Untitled"));
}

// Octal 777 is 511, too large for a byte. The command fails before any dialog opens, with exactly
// this error text.
void TestBrowseCommands::indexPropertiesUndecodableMemo() {
    CatalogueView doc = MakeCatalogue();
    doc.SetMemo("bad \\777 memo");
    const std::string before = Xml(doc);
    Script script;
    try {
        EditIndexProperties(Owner(doc), script, nullptr);
        QFAIL("no error");
    } catch (const CatalogueError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Numeric constant too large."));
    }
    QVERIFY(script.dialogs.isEmpty());
    QCOMPARE(Xml(doc), before);
}

// ---- removal ----

void TestBrowseCommands::removalQuestion_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("question");
    QTest::newRow("plain") << "Holiday 2005"
                           << "Remove 'Holiday 2005' from Shelvarium?";
    QTest::newRow("one quote") << "It's mine"
                               << "Remove 'It''s mine' from Shelvarium?";
    QTest::newRow("quotes only") << "''"
                                 << "Remove '''''' from Shelvarium?";
    QTest::newRow("empty title") << ""
                                 << "Remove '' from Shelvarium?";
    QTest::newRow("double quotes untouched") << "\"x\""
                                             << "Remove '\"x\"' from Shelvarium?";
    QTest::newRow("non-ASCII") << "Ferien in Köln"
                               << "Remove 'Ferien in Köln' from Shelvarium?";
}

void TestBrowseCommands::removalQuestion() {
    QFETCH(QString, title);
    QFETCH(QString, question);
    // The title goes in as UTF-8 bytes and the question comes out as a QString, so the non-ASCII
    // row checks that decoding too.
    QCOMPARE(DiscRemovalQuestion(title.toStdString()), question);
}

// Without a disc, only the message is shown. No question is asked and the catalogue is left
// unchanged.
void TestBrowseCommands::removeWithoutDisc() {
    CatalogueView doc = MakeCatalogue();
    const std::string before = Xml(doc);
    Script script;
    QVERIFY(!RemoveDisc(Owner(doc), DiscView(), script, nullptr));
    QCOMPARE(script.messages, QStringList{"No disc selected."});
    QVERIFY(script.questions.isEmpty());
    QCOMPARE(Xml(doc), before);
}

// Answering No leaves the catalogue unchanged and the command returns false after asking once.
void TestBrowseCommands::removeAnsweredNo() {
    CatalogueView doc = MakeCatalogue();
    const std::string before = Xml(doc);
    Script script;
    script.answerYes = false;
    QVERIFY(!RemoveDisc(Owner(doc), doc.Discs().Disc(1), script, nullptr));
    QCOMPARE(script.questions, QStringList{"Remove 'It''s mine' from Shelvarium?"});
    QCOMPARE(Xml(doc), before);
}

// After the first disc is removed, the next one moves to index 0. LastDirectoryID keeps "4" even
// though that directory is gone. The leading space in the search means only an attribute named
// exactly ID matches, not one whose name merely ends in ID. The same script is reused, so later
// questions simply pile up unchecked.
void TestBrowseCommands::removeAnsweredYes() {
    CatalogueView doc = MakeCatalogue();
    DiscView disc = doc.Discs().Disc(0);
    Script script;
    QVERIFY(RemoveDisc(Owner(doc), disc, script, nullptr));
    QCOMPARE(script.questions, QStringList{"Remove 'Holiday 2005' from Shelvarium?"});
    QCOMPARE(doc.Discs().ItemCount(), std::size_t(2));
    QCOMPARE(doc.Discs().Disc(0).Title(), std::string_view("It's mine"));
    QCOMPARE(doc.LastDirectoryID(), std::string_view("4"));
    const std::string xml = Xml(doc);
    QVERIFY(xml.find("Holiday 2005") == std::string::npos);
    QVERIFY(xml.find(" ID=\"4\"") == std::string::npos); // its directories went with it
    // The handle the caller still holds stays safe to read.
    QCOMPARE(disc.Title(), std::string_view("Holiday 2005"));

    // Removing the last disc leaves an empty catalogue.
    QVERIFY(RemoveDisc(Owner(doc), doc.Discs().Disc(1), script, nullptr));
    QVERIFY(RemoveDisc(Owner(doc), doc.Discs().Disc(0), script, nullptr));
    QCOMPARE(doc.Discs().ItemCount(), std::size_t(0));
}

// ---- search dialog ----

void TestBrowseCommands::searchDialogLayout() {
    // Five check boxes sit on one row, from left to right. Filename is the only one unticked at
    // first.
    SearchDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    CheckFrame(&dialog, QStringLiteral("Search"), QSize(472, 156), "SearchButton",
               QStringLiteral("&Search"), "CancelButton");
    QCOMPARE(dialog.focusWidget(), dialog.SearchTextEdit());
    QVERIFY(dialog.SearchTextEdit()->text().isEmpty());
    QCOMPARE(Child<QLabel>(&dialog, "SearchTextEditLabel")->text(), QStringLiteral("Search for"));
    QCOMPARE(Child<QLabel>(&dialog, "SearchInLabel")->text(), QStringLiteral("Search in"));

    struct Box {
        const char* name;
        const char* caption;
        bool ticked;
    };
    const Box boxes[] = {{"SearchInTitleCheckBox", "Title", true},
                         {"SearchInVendorCheckBox", "Vendor", true},
                         {"SearchInMemoCheckBox", "Memo", true},
                         {"SearchInDirectoryCheckBox", "Directory name", true},
                         {"SearchInFilenameCheckBox", "Filename", false}};
    int left = -1;
    const int row = Child<QCheckBox>(&dialog, boxes[0].name)->y();
    for (const Box& box : boxes) {
        auto* check = Child<QCheckBox>(&dialog, box.name);
        QVERIFY(check);
        QCOMPARE(check->text(), QString::fromLatin1(box.caption));
        QCOMPARE(check->isChecked(), box.ticked);
        QCOMPARE(check->y(), row); // one row, in this order
        QVERIFY(check->x() > left);
        // The rightmost pixel of this box. For example, a box at x 10 that is 60 wide gives 69, so
        // the next box must start at 70 or later, which means no two boxes overlap.
        left = check->x() + check->width() - 1;
    }
    // The search text runs across the dialog, above the check boxes.
    QVERIFY(dialog.SearchTextEdit()->width() >= dialog.width() - 20);
    QVERIFY(
        dialog.SearchTextEdit()->mapTo(&dialog, QPoint(0, dialog.SearchTextEdit()->height())).y() <
        Child<QCheckBox>(&dialog, boxes[0].name)->mapTo(&dialog, QPoint()).y());
    // Only six stops are taken, so the buttons after the check boxes are not checked here.
    QCOMPARE(TabSequence(dialog.SearchTextEdit(), 6),
             (QStringList{"SearchTextEdit", "SearchInTitleCheckBox", "SearchInVendorCheckBox",
                          "SearchInMemoCheckBox", "SearchInDirectoryCheckBox",
                          "SearchInFilenameCheckBox"}));
}

// Clicking toggles the defaults: Vendor goes off and Filename goes on. The text is not trimmed, so
// the trailing blank stays. The é reaches the request as the UTF-8 bytes C3 A9.
void TestBrowseCommands::askSearch() {
    Script script;
    script.user = [](QDialog* d) {
        auto* edit = Child<QLineEdit>(d, "SearchTextEdit");
        QTest::keyClicks(edit, QStringLiteral("R"));
        edit->insert(QStringLiteral("é")); // as typed through an input method
        QTest::keyClicks(edit, QStringLiteral(" beach "));
        QTest::mouseClick(Child<QCheckBox>(d, "SearchInVendorCheckBox"), Qt::LeftButton);
        QTest::mouseClick(Child<QCheckBox>(d, "SearchInFilenameCheckBox"), Qt::LeftButton);
        // Enter in the search text starts the search.
        QTest::keyClick(Child<QLineEdit>(d, "SearchTextEdit"), Qt::Key_Return);
    };
    std::optional<SearchRequest> request = AskSearch(script, nullptr);
    QCOMPARE(script.dialogs, QStringList{"Search"});
    QVERIFY(request);
    QCOMPARE(request->text, std::string("R\xC3\xA9 beach "));
    QVERIFY(request->options.inTitle);
    QVERIFY(!request->options.inVendor);
    QVERIFY(request->options.inMemo);
    QVERIFY(request->options.inDirectoryNames);
    QVERIFY(request->options.inFilenames);
}

// Cancel and the close box both make AskSearch return an empty optional, even with text typed.
void TestBrowseCommands::askSearchCancelled() {
    Script script;
    script.user = [](QDialog* d) {
        QTest::keyClicks(Child<QLineEdit>(d, "SearchTextEdit"), QStringLiteral("beach"));
        Click(d, "CancelButton");
    };
    QVERIFY(!AskSearch(script, nullptr));
    script.user = [](QDialog* d) {
        QTest::keyClicks(Child<QLineEdit>(d, "SearchTextEdit"), QStringLiteral("beach"));
        d->close();
    };
    QVERIFY(!AskSearch(script, nullptr));
}

// The second dialog opens with an empty text and Title ticked again, although the first run had
// unticked it. Search with an empty text still gives a request, with empty text in it.
void TestBrowseCommands::askSearchStartsFresh() {
    Script script;
    script.user = [](QDialog* d) {
        QTest::keyClicks(Child<QLineEdit>(d, "SearchTextEdit"), QStringLiteral("first"));
        QTest::mouseClick(Child<QCheckBox>(d, "SearchInTitleCheckBox"), Qt::LeftButton);
        Click(d, "SearchButton");
    };
    QVERIFY(AskSearch(script, nullptr));
    QString text;
    bool titleTicked = false;
    script.user = [&](QDialog* d) {
        text = Child<QLineEdit>(d, "SearchTextEdit")->text();
        titleTicked = Child<QCheckBox>(d, "SearchInTitleCheckBox")->isChecked();
        Click(d, "SearchButton");
    };
    std::optional<SearchRequest> second = AskSearch(script, nullptr);
    QVERIFY(text.isEmpty());
    QVERIFY(titleTicked);
    QVERIFY(second && second->text.empty());
}

// QTEST_MAIN is used here, not the GUI-less form of the settings test, because these tests show
// real widgets.
QTEST_MAIN(TestBrowseCommands)
#include "tst_browse_commands.moc"
