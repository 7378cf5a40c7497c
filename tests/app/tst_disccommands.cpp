// The main window's editing commands as a user meets them: "Edit &properties" with its dialog,
// "&Remove" with its question, the catalogue's "&Properties", and the about box.
#include "support/DocumentXml.h"
#include "support/TreeTestSupport.h"

#include "reader/DiscImport.h"

#include <QAbstractItemView>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

using namespace apptest;

namespace {

// Selecting everything and pressing Delete empties the field first, so the typed text replaces the
// old value instead of being appended; the keys pass through the widget's own key handling as a
// user's would. With empty text nothing is typed and the field is left empty, which the "empty
// title" row relies on.
void Retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Types text into a memo, a Return for every line break.
void RetypeMemo(QPlainTextEdit* memo, const QString& text) {
    // Focus comes first so that the key events and the select-all act on this memo and not on
    // whichever widget had focus before.
    memo->setFocus();
    memo->selectAll();
    QTest::keyClick(memo, Qt::Key_Delete);
    // A trailing line break gives an empty last element: "last\n  " splits into "last" and "  ",
    // and "a\n" into "a" and "", so the Return is still typed and the memo ends with a line break.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Return goes only between pieces, so n lines give n-1 Returns; "first\nsecond" types
        // "first", Return, "second".
        if (i > 0)
            QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, lines[i]);
    }
}

// How the user leaves a dialog.
enum class Leave { Ok, Cancel, CloseBox };

// A dialog script that shows the dialog, lets act work on it as the user, and leaves it.
ScriptedDialogService::DialogScript User(std::function<void(QDialog&)> act, Leave leave) {
    // act is moved into the script and leave is copied, so the script owns everything it needs
    // after User returns and can run later when the command opens the dialog. The int it returns
    // is the dialog's outcome as the command sees it.
    return [act = std::move(act), leave](QDialog& dialog) {
        dialog.show();
        // A dialog that never appears on screen is reported as rejected without running act, so
        // the command takes the cancel path rather than working on an unshown window.
        if (!QTest::qWaitForWindowExposed(&dialog))
            return int(QDialog::Rejected);
        // An empty act, as in User({}, Leave::Ok), skips straight to leaving, which is how OK
        // without a change is done.
        if (act)
            act(dialog);
        switch (leave) {
        case Leave::Ok:
            // The buttons are found by object name: the OK button is "OkButton" and the cancel
            // button is "Button1", so renaming either in the form breaks these scripts.
            QTest::mouseClick(dialog.findChild<QPushButton*>("OkButton"), Qt::LeftButton);
            break;
        case Leave::Cancel:
            QTest::mouseClick(dialog.findChild<QPushButton*>("Button1"), Qt::LeftButton);
            break;
        case Leave::CloseBox:
            // close() sends the dialog a close event, as the title-bar box would, instead of
            // pressing a button.
            dialog.close();
            break;
        }
        // result() holds whatever accept or reject set while leaving, and that value goes back to
        // the command as the outcome.
        return dialog.result();
    };
}

// Looks a control up by object name anywhere under the dialog. A missing control logs its name
// before the null comes back, so a renamed control shows up by name in the output.
template <class T> T* Control(QDialog& dialog, const char* name) {
    T* control = dialog.findChild<T*>(QString::fromLatin1(name));
    if (!control)
        qWarning("no control %s", name);
    return control;
}

// Drops the offscreen platform's note that it cannot fade a window; the about box fades.
QtMessageHandler previousHandler = nullptr;
// Every other message goes on to previousHandler, so this handler needs that pointer to have been
// set by the qInstallMessageHandler call that put it in place.
void QuietOpacityNote(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("does not support setting window opacity")))
        return;
    previousHandler(type, context, text);
}

} // namespace

// Each test function gets a fresh Session from init, and cleanup checks the session's dialog queue
// before destroying it. Dialog answers and scripts must be queued before the action that shows
// them is triggered.
class TestDiscCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

    // "Alpha" (root 1, files a1 a2; "Sub" 2 with s1; "Sub/Deeper" 3) and "Beta" (root 4).
    static CatalogueBuilder AlphaBeta() {
        // The builder's doc is the catalogue that Open loads; the IDs passed here become the
        // directory IDs shown in the tree.
        CatalogueBuilder c;
        // The literal holds backslash escapes, not control characters: the catalogue stores its
        // line break escaped as \r\n, and the index dialog is expected to show it as a real line
        // break.
        c.doc.SetMemo("Our discs\\r\\nsince 1999");
        // Disc takes a title, the root directory's ID and the root's file names; the returned view
        // is used to hang subdirectories below the root.
        DiscView alpha = c.Disc("Alpha", "1", {"a1.txt", "a2.txt"});
        DirectoryView sub = c.Dir(alpha.Root(), "Sub", "2", {"s1.txt"});
        // Deeper sits under Sub with ID 3, so the deepest node is three levels down and IDs 1 to 3
        // all belong to Alpha.
        c.Dir(sub, "Deeper", "3", {"d1.txt"});
        // Beta's root takes ID 4, the highest in the catalogue, which removalNeverReusesIds builds
        // on.
        c.Disc("Beta", "4", {"b1.txt"});
        return c;
    }

private slots:
    // A new Session per test and per data row means no queued answer, open file or selection
    // carries over between them.
    void init() { s = std::make_unique<Session>(); }
    // The dialog check runs while the session still exists; resetting first would leave nothing to
    // check.
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // ---- No current disc ----

    void noDiscSelected_data() {
        // Each row holds the object name of the action to trigger.
        QTest::addColumn<QString>("action");
        QTest::newRow("Edit properties") << "DiscInfoAction";
        QTest::newRow("Remove") << "DiscRemoveAction";
    }
    void noDiscSelected() {
        QFETCH(QString, action);
        // Started with no file, so there is no current disc for either command to act on.
        MainWindow& form = s->Start();
        // The answer is queued before the trigger because the message box takes its answer from
        // the queue as soon as it is shown.
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        // The QByteArray from toLatin1() lives until the end of this full expression, so the char
        // pointer stays valid for the whole Trigger call.
        s->Trigger(action.toLatin1().constData());
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"No disc selected."});
        const MessageRequest& box = s->dialogs->Messages().front();
        QCOMPARE(box.caption, QStringLiteral("Shelvarium"));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Only the message box was shown; no form dialog was run.
        QVERIFY(s->dialogs->DialogsRun().isEmpty());
        QVERIFY(!form.Session().Modified());
        // kIdleClean is the set of enabled actions expected for an unmodified catalogue with
        // nothing going on.
        QCOMPARE(s->EnabledActions(), kIdleClean);
    }

    // ---- Edit properties ----

    // OK with a new title sorts the disc into place, selects and expands it, and lists its
    // root files although a subdirectory was selected before.
    void editOkResortsAndReselects() {
        MainWindow& form = Open(*s, AlphaBeta());
        QTreeView* tree = Tree(form);
        // A subdirectory is made current first, so the checks below show the selection moving up
        // to the disc node after the edit.
        Click(tree, Node(tree, {"Alpha", "Sub"}));
        QCOMPARE(FileList(form), QStringList{"s1.txt"});
        QStringList shown;
        s->dialogs->QueueDialog("DiscDialogForm", User(
                                                      [&](QDialog& dialog) {
                                                          // The caption and the title field's starting text
                                                          // are recorded before Retype overwrites them, so the
                                                          // comparison at 145 checks what the dialog opened
                                                          // with.
                                                          shown << dialog.windowTitle();
                                                          auto* title = Control<QLineEdit>(
                                                              dialog, "TitleLabeledEdit");
                                                          shown << title->text();
                                                          Retype(title, "Zulu");
                                                      },
                                                      Leave::Ok));
        s->Trigger("DiscInfoAction");
        QCOMPARE(shown, (QStringList{"Disc properties", "Alpha"}));
        // "Zulu" sorts after "Beta", so the two top-level nodes swap places: Alpha, Beta becomes
        // Beta, Zulu.
        QCOMPARE(TopLevelTexts(tree), (QStringList{"Beta", "Zulu"}));
        TreeNode zulu = Node(tree, {"Zulu"});
        QCOMPARE(SelectedNodes(tree), QList<TreeNode>{zulu});
        QVERIFY(zulu->isExpanded());
        // Only the disc node is expanded; its subdirectory stays collapsed.
        QVERIFY(!Node(tree, {"Zulu", "Sub"})->isExpanded());
        QCOMPARE(FileList(form), (QStringList{"a1.txt", "a2.txt"}));
        QCOMPARE(Panel(form).front(), QStringLiteral("Zulu"));
        // Disc(0) is still the edited disc after renaming, so the document keeps its order while
        // the tree re-sorts.
        QCOMPARE(FromDocument(form.Session().Document().Discs().Disc(0).Title()),
                 QStringLiteral("Zulu"));
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
        QVERIFY(form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleModified);
        // A disc edit leaves the window title alone, since that title is built from the
        // catalogue's own title.
        QCOMPARE(form.windowTitle(), QStringLiteral("Test archive - Shelvarium"));
    }

    // In the dialog everything but the read date and the counters can be changed, and the
    // media type has its drop-down list; the main window's panel stays read-only.
    void editDialogIsEditable() {
        MainWindow& form = Open(*s, AlphaBeta());
        bool checked = false;
        s->dialogs->QueueDialog(
            "DiscDialogForm",
            User(
                [&](QDialog& dialog) {
                    // Title, creation date and vendor can be typed into in the dialog.
                    for (const char* name :
                         {"TitleLabeledEdit", "CreationDateLabeledEdit", "VendorLabeledEdit"})
                        QVERIFY(!Control<QLineEdit>(dialog, name)->isReadOnly());
                    // Read date and the two counters stay read-only even in the dialog.
                    for (const char* name :
                         {"ReadDateLabeledEdit", "DirCountLabeledEdit", "FileCountLabeledEdit"})
                        QVERIFY(Control<QLineEdit>(dialog, name)->isReadOnly());
                    auto* media = Control<QComboBox>(dialog, "MediaTypeComboBox");
                    QVERIFY(media->isEnabled());
                    // The drop-down offers eight media types; mediaTypeListOpensAtTheValue uses
                    // rows 1, 3, 5 and 7 of them.
                    QCOMPARE(media->count(), 8);
                    QVERIFY(!Control<QPlainTextEdit>(dialog, "DiscMemo")->isReadOnly());
                    checked = true;
                },
                Leave::Cancel));
        s->Trigger("DiscInfoAction");
        QVERIFY(checked);
        // These lookups run on the main window after the dialog has been left, and check its
        // display panel's controls of the same names; QVERIFY2 reports which name failed.
        for (const char* name :
             {"TitleLabeledEdit", "CreationDateLabeledEdit", "VendorLabeledEdit",
              "ReadDateLabeledEdit", "DirCountLabeledEdit", "FileCountLabeledEdit"})
            QVERIFY2(form.findChild<QLineEdit*>(name)->isReadOnly(), name);
        QVERIFY(form.findChild<QPlainTextEdit*>("DiscMemo")->isReadOnly());
        QVERIFY(!form.findChild<QComboBox*>("MediaTypeComboBox")->isEnabled());
        // The main window's panel fills its host.
        QCOMPARE(form.findChild<QWidget*>("DiscInfoPanel")->parentWidget(),
                 form.findChild<QWidget*>("DiscHostPanel"));
    }

    // The media type's list opens at the entry the field holds, whether it came from the
    // disc or was typed; a value that is not in the list marks no entry and stays as it is.
    void mediaTypeListOpensAtTheValue_data() {
        // stored is written into the first disc before opening; typed, when not empty, is keyed
        // into the combo over it.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed"); // empty: nothing typed
        // entry is the popup row expected to be current, with -1 meaning no row is marked.
        QTest::addColumn<int>("entry");
        QTest::newRow("CD-R") << "CD-R"
                              << "" << 1;
        QTest::newRow("DVD+RW") << "DVD+RW"
                                << "" << 5;
        // With eight entries the last row is 7, so this row checks the final entry is reachable.
        QTest::newRow("the last one") << "DVD-RW"
                                      << "" << 7;
        QTest::newRow("typed over") << "CD-R"
                                    << "DVD" << 3;
        QTest::newRow("not in the list") << "Blu-ray"
                                         << "" << -1;
        // Lower-case "dvd" marks no entry, so matching against the list is case-sensitive.
        QTest::newRow("case differs") << "dvd"
                                      << "" << -1;
    }
    void mediaTypeListOpensAtTheValue() {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(int, entry);
        CatalogueBuilder c = AlphaBeta();
        // The media type is set on the builder before Open so it arrives through the normal load
        // path.
        c.doc.Discs().Disc(0).SetMediaType(stored.toStdString());
        Open(*s, c);
        // The value the field should hold: the typed text if any, otherwise the stored one.
        const QString value = typed.isEmpty() ? stored : typed;
        bool checked = false;
        s->dialogs->QueueDialog(
            "DiscDialogForm", User(
                                  [&](QDialog& dialog) {
                                      auto* media = Control<QComboBox>(dialog, "MediaTypeComboBox");
                                      // The combo is editable, so typing goes through its line
                                      // edit rather than by picking a row.
                                      if (!typed.isEmpty())
                                          Retype(media->lineEdit(), typed);
                                      // Opening the popup is what moves the list's current row; it
                                      // is checked while the popup is visible.
                                      media->showPopup();
                                      QVERIFY(media->view()->isVisible());
                                      QCOMPARE(media->view()->currentIndex().row(), entry);
                                      QCOMPARE(media->currentText(), value);
                                      // Closing the popup must not replace the field's text with
                                      // the highlighted or first row, hence the second comparison.
                                      media->hidePopup();
                                      QCOMPARE(media->currentText(), value);
                                      checked = true;
                                  },
                                  Leave::Ok));
        s->Trigger("DiscInfoAction");
        QVERIFY(checked);
        // After OK the document holds the field's text, including a value the list does not
        // contain.
        QCOMPARE(FromDocument(s->form->Session().Document().Discs().Disc(0).MediaType()), value);
    }

    // The dialogs open at their designed client sizes where the fonts leave room for it.
    void dialogsAtTheirDesignedSizes_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<QSize>("size");
        // Sizes are the dialogs' client sizes at their designed dimensions; each row pairs an
        // action with the dialog object name it opens.
        QTest::newRow("Disc properties") << "DiscInfoAction"
                                         << "DiscDialogForm" << QSize(403, 297);
        QTest::newRow("Index properties") << "FileInfoAction"
                                          << "InfoDialogForm" << QSize(328, 219);
        QTest::newRow("Add Disc") << "DiscAddAction"
                                  << "AddTreeDialogForm" << QSize(403, 483);
    }
    void dialogsAtTheirDesignedSizes() {
        QFETCH(QString, action);
        QFETCH(QString, dialogName);
        QFETCH(QSize, size);
        Open(*s, AlphaBeta());
        QSize shown;
        QSize needed;
        // A hand-written script instead of User, because the sizes must be read after the dialog
        // is shown but before it is left; returning Rejected keeps the catalogue unchanged.
        s->dialogs->QueueDialog(dialogName, [&](QDialog& dialog) {
            dialog.show();
            // QVERIFY returns from its enclosing function on failure, and this script must return
            // an int, so the check is wrapped in a lambda that returns void.
            [&] { QVERIFY(QTest::qWaitForWindowExposed(&dialog)); }();
            shown = dialog.size();
            // minimumSizeHint is what the layout needs with the fonts in use, used by the sanity
            // check below.
            needed = dialog.minimumSizeHint();
            return int(QDialog::Rejected);
        });
        s->Trigger(action.toLatin1().constData());
        // Sanity: the controls do fit the designed size with this test's fonts.
        QVERIFY2(needed.width() <= size.width() && needed.height() <= size.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(needed.width()).arg(needed.height())));
        QCOMPARE(shown, size);
    }

    // Cancel and the close box leave everything as it was: document, clean state, tree and
    // selection.
    void editCancelChangesNothing_data() {
        // The way of leaving is passed as an int and cast back to Leave at 298.
        QTest::addColumn<int>("leave");
        QTest::newRow("Cancel") << int(Leave::Cancel);
        QTest::newRow("close box") << int(Leave::CloseBox);
    }
    void editCancelChangesNothing() {
        QFETCH(int, leave);
        MainWindow& form = Open(*s, AlphaBeta());
        QTreeView* tree = Tree(form);
        Click(tree, Node(tree, {"Alpha", "Sub"}));
        // The whole document is serialised to a string so any changed field, not only the two
        // typed into, would show up in the comparison.
        const std::string before = Xml(form.Session().Document());
        const QStringList lines = TreeLines(tree);
        s->dialogs->QueueDialog(
            "DiscDialogForm",
            User(
                [](QDialog& dialog) {
                    // Both title and memo are changed so that a Cancel or close that wrote values
                    // back would be caught.
                    Retype(Control<QLineEdit>(dialog, "TitleLabeledEdit"), "Changed");
                    RetypeMemo(Control<QPlainTextEdit>(dialog, "DiscMemo"), "new memo");
                },
                Leave(leave)));
        s->Trigger("DiscInfoAction");
        // Exactly one dialog ran, and it was the disc dialog.
        QCOMPARE(s->dialogs->DialogsRun(), QStringList{"DiscDialogForm"});
        QCOMPARE(Xml(form.Session().Document()), before);
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        QCOMPARE(TreeLines(tree), lines);
        // The subdirectory stays current, unlike the OK case, where the disc node is selected.
        QCOMPARE(CurrentNode(tree), Node(tree, {"Alpha", "Sub"}));
        QCOMPARE(FileList(form), QStringList{"s1.txt"});
        QCOMPARE(Panel(form).front(), QStringLiteral("Alpha"));
    }

    // OK without a change writes the same values and still marks the catalogue modified.
    void editOkWithoutChange() {
        MainWindow& form = Open(*s, AlphaBeta());
        // Serialised before OK so the comparison at 316 shows the values were written back
        // unchanged.
        const std::string before = Xml(form.Session().Document());
        s->dialogs->QueueDialog("DiscDialogForm", User({}, Leave::Ok));
        s->Trigger("DiscInfoAction");
        QCOMPARE(Xml(form.Session().Document()), before);
        // Modified is set by OK itself, not by a difference in values.
        QVERIFY(form.Session().Modified());
        QVERIFY(s->Action("FileSaveAction")->isEnabled());
    }

    // The memo and the media type on their way through the dialog, the document, the panel
    // and the datafile.
    void memoRoundTrips_data() {
        QTest::addColumn<QString>("storedMemo");
        // A null QString marks a field left alone; an empty but non-null "" would be typed as an
        // emptying edit, and isNull tells the two apart.
        QTest::addColumn<QString>("typedMemo");  // null: untouched
        QTest::addColumn<QString>("typedMedia"); // null: untouched
        QTest::addColumn<QString>("memoInDialog");
        QTest::addColumn<QString>("memoStored");
        QTest::addColumn<QString>("mediaStored");
        QTest::addColumn<QString>("memoInPanel");
        // A real line break typed in the dialog is stored as the escaped \r\n pair and shown again
        // as a real line break in the panel.
        QTest::newRow("two lines") << ""
                                   << "first\nsecond" << QString() << ""
                                   << "first\\r\\nsecond"
                                   << "CD-R"
                                   << "first\nsecond";
        // The stored escape is decoded for the dialog, and OK writes back the decoded "A" rather
        // than the original escape.
        QTest::newRow("octal escape") << "\\101" << QString() << QString() << "A"
                                      << "A"
                                      << "CD-R"
                                      << "A";
        // Rows that leave the media type untouched store "CD-R" after OK; this row stores a value
        // outside the list as typed.
        QTest::newRow("media type not in the list") << "" << QString() << "Blu-ray"
                                                    << ""
                                                    << ""
                                                    << "Blu-ray"
                                                    << "";
        // Quotes and backslashes are escaped with a backslash in storage and appear unescaped in
        // the dialog's memo and in the panel.
        QTest::newRow("quotes and backslash") << ""
                                              << "say \"hi\" \\o/" << QString() << ""
                                              << "say \\\"hi\\\" \\\\o/"
                                              << "CD-R"
                                              << "say \"hi\" \\o/";
    }
    void memoRoundTrips() {
        QFETCH(QString, storedMemo);
        QFETCH(QString, typedMemo);
        QFETCH(QString, typedMedia);
        QFETCH(QString, memoInDialog);
        QFETCH(QString, memoStored);
        QFETCH(QString, mediaStored);
        QFETCH(QString, memoInPanel);
        CatalogueBuilder c = AlphaBeta();
        // The memo is set on the builder so it reaches the dialog through the load path.
        c.doc.Discs().Disc(0).SetMemo(storedMemo.toStdString());
        MainWindow& form = Open(*s, c);
        QString shownMemo;
        s->dialogs->QueueDialog(
            "DiscDialogForm",
            User(
                [&](QDialog& dialog) {
                    auto* memo = Control<QPlainTextEdit>(dialog, "DiscMemo");
                    // The memo is read before any typing, so shownMemo is what the dialog decoded
                    // from storage.
                    shownMemo = memo->toPlainText();
                    if (!typedMemo.isNull())
                        RetypeMemo(memo, typedMemo);
                    if (!typedMedia.isNull())
                        Retype(Control<QComboBox>(dialog, "MediaTypeComboBox")->lineEdit(),
                               typedMedia);
                },
                Leave::Ok));
        s->Trigger("DiscInfoAction");
        QCOMPARE(shownMemo, memoInDialog);
        const DiscView disc = form.Session().Document().Discs().Disc(0);
        QCOMPARE(FromDocument(disc.Memo()), memoStored);
        QCOMPARE(FromDocument(disc.MediaType()), mediaStored);
        // Panel entry 7 is the memo and entry 2 the media type.
        QCOMPARE(Panel(form).at(7), memoInPanel);
        QCOMPARE(Panel(form).at(2), mediaStored);

        // Saved and opened again, the panel shows the same.
        s->Trigger("FileSaveAction");
        // The saved file is read on its own, outside the window, to check the stored memo survived
        // the round through the datafile.
        CatalogueView saved = ReadDatafile(s->Path("c.shv").toStdString(), {});
        QCOMPARE(FromDocument(saved.Discs().Disc(0).Memo()), memoStored);
        // The file name is queued for the open dialog that FileOpenAction shows.
        s->dialogs->QueueFileName(s->Path("c.shv"));
        s->Trigger("FileOpenAction");
        // disc.Parent().Parent() is the catalogue the disc came from; after reopening, the session
        // must hold a different document, so the panel checks below read freshly loaded data.
        QVERIFY(!(form.Session().Document() == disc.Parent().Parent()));
        QCOMPARE(Panel(form).at(7), memoInPanel);
        QCOMPARE(Panel(form).at(2), mediaStored);
    }

    // ---- A memo that cannot be decoded ----

    // Edit properties and index properties stop with the error before any dialog; nothing
    // changes and the catalogue stays clean.
    void undecodableMemo_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("Edit properties") << "DiscInfoAction";
        QTest::newRow("Properties") << "FileInfoAction";
    }
    void undecodableMemo() {
        QFETCH(QString, action);
        CatalogueBuilder c = AlphaBeta();
        // Each row stores a memo with an escape too large to decode: in the first disc for Edit
        // properties, in the catalogue for Properties.
        if (action == "DiscInfoAction")
            c.doc.Discs().Disc(0).SetMemo("\\400");
        else
            c.doc.SetMemo("x\\777");
        // The catalogue is written to a file and opened from it, so the memo goes through the same
        // reading as a real datafile.
        c.Write(s->Path("c.shv"));
        // Opening makes the first disc current and the panel fails to decode its memo then, so
        // this extra answer covers that message; the catalogue-memo row shows no message at open.
        if (action == "DiscInfoAction")
            s->dialogs->QueueAnswer(QMessageBox::Ok); // opening shows the first disc
        MainWindow& form = s->Start({s->Path("c.shv")});
        const std::string before = Xml(form.Session().Document());
        // This answer is for the error the command itself shows.
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger(action.toLatin1().constData());
        // last() is used because the Edit properties row already has the message from opening
        // ahead of this one.
        QCOMPARE(s->dialogs->MessageTexts().last(), QStringLiteral("Numeric constant too large."));
        QCOMPARE(s->dialogs->Messages().last().icon, QMessageBox::Critical);
        QVERIFY(s->dialogs->DialogsRun().isEmpty());
        QCOMPARE(Xml(form.Session().Document()), before);
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        QCOMPARE(form.windowTitle(), QStringLiteral("Test archive - Shelvarium"));
        // The failed command leaves no status-bar message behind.
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
    }

    // ---- Remove ----

    void removeQuestion_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("question");
        // The question wraps the title in single quotes and doubles every quote inside it: "It's
        // mine" gives 'It''s mine', and "'Best of'" gives ''' + Best of + ''', three quotes at
        // each end.
        QTest::newRow("plain") << "Alpha"
                               << "Remove 'Alpha' from Shelvarium?";
        QTest::newRow("quote inside") << "It's mine"
                                      << "Remove 'It''s mine' from Shelvarium?";
        QTest::newRow("quoted") << "'Best of'"
                                << "Remove '''Best of''' from Shelvarium?";
        QTest::newRow("empty") << ""
                               << "Remove '' from Shelvarium?";
    }
    // No leaves everything as it was.
    void removeQuestion() {
        QFETCH(QString, title);
        QFETCH(QString, question);
        CatalogueBuilder c = AlphaBeta();
        c.doc.Discs().Disc(0).SetTitle(title.toStdString());
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        const std::string before = Xml(form.Session().Document());
        const QStringList lines = TreeLines(tree);
        // The current node is remembered so No can be shown to leave the selection exactly where
        // it was.
        TreeNode current = CurrentNode(tree);
        // No is the answer that must leave everything untouched.
        s->dialogs->QueueAnswer(QMessageBox::No);
        s->Trigger("DiscRemoveAction");
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{question});
        const MessageRequest& box = s->dialogs->Messages().front();
        // The question offers Yes and No only, with the question icon.
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.caption, QStringLiteral("Shelvarium"));
        QCOMPARE(Xml(form.Session().Document()), before);
        QCOMPARE(TreeLines(tree), lines);
        QCOMPARE(CurrentNode(tree), current);
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
        QVERIFY(!form.Session().Modified());
    }

    void removeOnlyDisc() {
        CatalogueBuilder c;
        DiscView only = c.Disc("Only", "1", {"o.txt"});
        c.Dir(only.Root(), "Dir", "2", {"d.txt"});
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        // A subdirectory of the disc is current, so removal is shown to work from a nested
        // selection and to clear that directory's file list.
        Click(tree, Node(tree, {"Only", "Dir"}));
        QCOMPARE(FileList(form), QStringList{"d.txt"});
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->Trigger("DiscRemoveAction");
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"Remove 'Only' from Shelvarium?"});
        // The catalogue is now empty, and the tree, file list and panel are cleared with it.
        QCOMPARE(form.Session().Document().Discs().ItemCount(), std::size_t(0));
        QCOMPARE(TopLevelCount(tree), 0);
        QVERIFY(FileList(form).isEmpty());
        QCOMPARE(Panel(form), EmptyPanel());
        QVERIFY(!form.Session().CurrentDisc());
        QVERIFY(form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleModified);
        // Nothing is current any more.
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("DiscRemoveAction");
        QCOMPARE(s->dialogs->MessageTexts().last(), QStringLiteral("No disc selected."));
    }

    // The removed disc's IDs are never given out again: the counter stays, the other discs
    // keep theirs, and the next disc read starts above every ID ever given.
    void removalNeverReusesIds() {
        CatalogueBuilder c = AlphaBeta();
        // Gamma's root takes ID 5 and its subdirectory G1 ID 6, the highest, so LastDirectoryID
        // starts at 6.
        DiscView gamma = c.Disc("Gamma", "5", {"g.txt"});
        c.Dir(gamma.Root(), "G1", "6");
        MainWindow& form = Open(*s, c);
        QCOMPARE(FromDocument(form.Session().Document().LastDirectoryID()), QStringLiteral("6"));
        QTreeView* tree = Tree(form);
        // Selecting G1 makes Gamma the current disc, so Remove targets Gamma.
        Click(tree, Node(tree, {"Gamma", "G1"}));
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->Trigger("DiscRemoveAction");
        QCOMPARE(TopLevelTexts(tree), (QStringList{"Alpha", "Beta"}));
        // The counter stays at 6 although the highest remaining ID is now 4.
        QCOMPARE(FromDocument(form.Session().Document().LastDirectoryID()), QStringLiteral("6"));
        QStringList ids;
        // Every node's ID is collected from its data role in tree order, showing the other discs
        // kept theirs.
        for (const TreeNode& node : AllNodes(tree))
            ids << node->data(0, kTreeNodeIdRole).toString();
        QCOMPARE(ids, (QStringList{"1", "2", "3", "4"}));
        // What the next read gets.
        const DiscView added = AppendDisc(form.Session().Document());
        QCOMPARE(FromDocument(added.Root().ID()), QStringLiteral("7"));
        QCOMPARE(NextDirectoryID(form.Session().Document()), 8UL);
        QCOMPARE(FromDocument(form.Session().Document().LastDirectoryID()), QStringLiteral("8"));
    }

    // ---- Index properties ----

    void indexProperties_data() {
        QTest::addColumn<QString>("typedTitle");
        QTest::addColumn<QString>("typedMemo");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("memoShownAgain");
        // A title of only blanks is replaced by "Untitled", and the memo's real line break is
        // stored escaped as \r\n.
        QTest::newRow("blank title") << "   "
                                     << "Our discs\nsince 1999"
                                     << "Untitled"
                                     << "Our discs\\r\\nsince 1999"
                                     << "Our discs\nsince 1999";
        // An empty title also becomes "Untitled", and an empty memo stays empty.
        QTest::newRow("empty title") << ""
                                     << ""
                                     << "Untitled"
                                     << ""
                                     << "";
        // Blanks at both ends are stripped from title and memo.
        QTest::newRow("blanks around") << "  Family archive  "
                                       << "  note  "
                                       << "Family archive"
                                       << "note"
                                       << "note";
        // Leading blanks and the trailing "  " are stripped but the final line break stays, and
        // every line break, including the empty line, is stored as \r\n.
        QTest::newRow("several lines") << "Archive"
                                       << "  first\nsecond\n\nlast\n  "
                                       << "Archive"
                                       << "first\\r\\nsecond\\r\\n\\r\\nlast\\r\\n"
                                       << "first\nsecond\n\nlast\n";
    }
    void indexProperties() {
        QFETCH(QString, typedTitle);
        QFETCH(QString, typedMemo);
        QFETCH(QString, title);
        QFETCH(QString, memo);
        QFETCH(QString, memoShownAgain);
        MainWindow& form = Open(*s, AlphaBeta());
        QStringList shown;
        // The index dialog's memo control is named "Memo", not "DiscMemo" as in the disc dialog.
        s->dialogs->QueueDialog("InfoDialogForm",
                                User(
                                    [&](QDialog& dialog) {
                                        shown << dialog.windowTitle();
                                        auto* t = Control<QLineEdit>(dialog, "TitleLabeledEdit");
                                        auto* m = Control<QPlainTextEdit>(dialog, "Memo");
                                        shown << t->text() << m->toPlainText();
                                        Retype(t, typedTitle);
                                        RetypeMemo(m, typedMemo);
                                    },
                                    Leave::Ok));
        s->Trigger("FileInfoAction");
        // The dialog opens with the catalogue's title and its memo decoded, the escaped \r\n shown
        // as a real line break.
        QCOMPARE(shown, (QStringList{"Index properties", "Test archive", "Our discs\nsince 1999"}));
        QCOMPARE(FromDocument(form.Session().Document().Title()), title);
        QCOMPARE(FromDocument(form.Session().Document().Memo()), memo);
        // The window title follows the catalogue title as stored, after blanks are stripped or
        // "Untitled" is substituted.
        QCOMPARE(form.windowTitle(), title + " - Shelvarium");
        QVERIFY(form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleModified);
        // The tree does not show the catalogue's title and is left alone.
        QCOMPARE(TopLevelTexts(Tree(form)), (QStringList{"Alpha", "Beta"}));

        // Opening the dialog a second time and cancelling shows how the stored memo is decoded
        // back for the user.
        QString again;
        s->dialogs->QueueDialog("InfoDialogForm",
                                User(
                                    [&](QDialog& dialog) {
                                        again =
                                            Control<QPlainTextEdit>(dialog, "Memo")->toPlainText();
                                    },
                                    Leave::Cancel));
        s->Trigger("FileInfoAction");
        QCOMPARE(again, memoShownAgain);
    }

    // The way of leaving is passed as an int and cast back to Leave at 601.
    void indexPropertiesCancel_data() {
        QTest::addColumn<int>("leave");
        QTest::newRow("Cancel") << int(Leave::Cancel);
        QTest::newRow("close box") << int(Leave::CloseBox);
    }
    void indexPropertiesCancel() {
        QFETCH(int, leave);
        MainWindow& form = Open(*s, AlphaBeta());
        s->dialogs->QueueDialog(
            "InfoDialogForm", User(
                                  [](QDialog& dialog) {
                                      // Title and memo are both changed so that any write-back on
                                      // Cancel or close would be seen.
                                      Retype(Control<QLineEdit>(dialog, "TitleLabeledEdit"),
                                             "Other");
                                      RetypeMemo(Control<QPlainTextEdit>(dialog, "Memo"), "other");
                                  },
                                  Leave(leave)));
        s->Trigger("FileInfoAction");
        // Title and memo still hold the values AlphaBeta and Open gave them.
        QCOMPARE(FromDocument(form.Session().Document().Title()), QStringLiteral("Test archive"));
        QCOMPARE(FromDocument(form.Session().Document().Memo()),
                 QStringLiteral("Our discs\\r\\nsince 1999"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Test archive - Shelvarium"));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
    }

    // OK without a change still counts as a change: Save becomes available.
    void indexPropertiesOkWithoutChange() {
        MainWindow& form = Open(*s, AlphaBeta());
        // Save starts disabled, so its enabling below comes from the OK alone.
        QVERIFY(!s->Action("FileSaveAction")->isEnabled());
        s->dialogs->QueueDialog("InfoDialogForm", User({}, Leave::Ok));
        s->Trigger("FileInfoAction");
        QCOMPARE(FromDocument(form.Session().Document().Title()), QStringLiteral("Test archive"));
        QCOMPARE(FromDocument(form.Session().Document().Memo()),
                 QStringLiteral("Our discs\\r\\nsince 1999"));
        QVERIFY(form.Session().Modified());
        QVERIFY(s->Action("FileSaveAction")->isEnabled());
    }

    // New from the menu lets the user name the new catalogue at once.
    void newNamesTheCatalogue() {
        // A catalogue with discs is loaded first, so the checks show New replacing it with an
        // empty one.
        MainWindow& form = Open(*s, AlphaBeta());
        s->dialogs->QueueDialog("InfoDialogForm",
                                User(
                                    [](QDialog& dialog) {
                                        Retype(Control<QLineEdit>(dialog, "TitleLabeledEdit"),
                                               "Fresh start");
                                    },
                                    Leave::Ok));
        // New shows the index dialog at once; the script names the new catalogue there.
        s->Trigger("FileNewAction");
        QCOMPARE(form.windowTitle(), QStringLiteral("Fresh start - Shelvarium"));
        QCOMPARE(FromDocument(form.Session().Document().Title()), QStringLiteral("Fresh start"));
        // The new catalogue has no file name yet but already counts as modified.
        QVERIFY(form.Session().FileName().isEmpty());
        QVERIFY(form.Session().Modified());
        QCOMPARE(TopLevelCount(Tree(form)), 0);
    }

    // ---- About ----

    // The about box disables the main window while it is up; dismissing it brings the window
    // and its commands back.
    void aboutReenablesMainWindow() {
        MainWindow& form = Open(*s, AlphaBeta());
        bool disabledWhileShown = false;
        bool dismissed = false;
        // Trigger does not return while the about box is up, so the box can only be found and
        // dismissed from a timer firing inside that wait; the poll runs every 20 ms.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // The dismissed flag makes the click happen once, even if the timer fires again
                // before the box has gone.
                if (w->objectName() != "frmAbout" || !w->isVisible() || dismissed)
                    continue;
                // The main window's state is taken while the box is visible, before the click
                // dismisses it.
                disabledWhileShown = !form.isEnabled();
                dismissed = true;
                // The about box's button is named "OKButton", spelled differently from the
                // dialogs' "OkButton".
                QTest::mouseClick(w->findChild<QPushButton*>("OKButton"), Qt::LeftButton);
            }
        });
        poll.start(20);
        // A box the poll did not dismiss is closed, which dismisses it, so the test cannot hang.
        bool watchdogFired = false;
        // Single-shot after 30 seconds; if it fires, watchdogFired makes the test fail instead of
        // hang.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "frmAbout" && w->isVisible()) {
                    watchdogFired = true;
                    w->close();
                }
        });
        watchdog.start(30000);
        // The quiet handler is installed only around the about box, and the previous handler is
        // restored right after so other messages reach the log again.
        previousHandler = qInstallMessageHandler(QuietOpacityNote);
        s->Trigger("AboutAction");
        qInstallMessageHandler(previousHandler);
        // Both timers are stopped before the checks, so neither fires while the rest of the test
        // runs.
        poll.stop();
        watchdog.stop();
        QVERIFY(!watchdogFired);
        QVERIFY(dismissed);
        QVERIFY(disabledWhileShown);
        QVERIFY(form.isEnabled());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        // The window works as before.
        Click(Tree(form), Node(Tree(form), {"Beta"}));
        QCOMPARE(FileList(form), QStringList{"b1.txt"});
    }
};

// The macro supplies main for this test class; the moc include follows because the class is
// declared in this .cpp.
SHELVARIUM_APP_TEST_MAIN(TestDiscCommands)
#include "tst_disccommands.moc"
