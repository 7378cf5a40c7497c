// The disc-properties panel: its controls, the exchange with a disc element, typing limits
// and the two modes, driven as a user would on the offscreen platform.
#include "dialogs/DiscPanel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>

using namespace shelvarium;

namespace {

// The owner of doc: the commands change a catalogue through its model.
CatalogueModel& Owner(const CatalogueView& doc = {}) {
    // One model is shared by every call, and each call replaces its document with doc, which is an
    // empty view by default. A reference taken earlier therefore always sees the document from the
    // latest call.
    static CatalogueModel model;
    model.ReplaceDocument(doc, Replacement::New);
    return model;
}

// Each entry pairs the object name used to find a control with the text expected on the QLabel
// whose buddy is that control.
struct Field {
    const char* name;
    const char* caption;
};

// These eight entries are the controls the panel must create; the caption and emptiness tests walk
// this table, so a new control is only covered once it is added here.
const Field kFields[] = {
    {"TitleLabeledEdit", "Title"},       {"CreationDateLabeledEdit", "Creation date"},
    {"VendorLabeledEdit", "Vendor"},     {"ReadDateLabeledEdit", "Read date"},
    {"MediaTypeComboBox", "Media type"}, {"DirCountLabeledEdit", "Directories"},
    {"FileCountLabeledEdit", "Files"},   {"DiscMemo", "Memo"},
};

// A window hosting a panel, as the main window and the dialogs do.
struct Host {
    // The top-level widget. It owns the layout and hostPanel through Qt parenting, so destroying
    // it deletes them too.
    QWidget window;
    // Non-owning pointer; the widget is deleted by window.
    QWidget* hostPanel;
    // Members are destroyed in reverse order of declaration, so form goes first while window and
    // the panel hosted in it still exist.
    std::unique_ptr<DiscPanel> form = std::make_unique<DiscPanel>();

    // Builds the window and hosts the form in a child panel, as real callers do. It sets the mode
    // before showing and waits for exposure, so layout and visibility checks read final geometry.
    explicit Host(bool editable) {
        auto* layout = new QVBoxLayout(&window);
        hostPanel = new QWidget(&window);
        hostPanel->setObjectName(QStringLiteral("DiscHostPanel"));
        layout->addWidget(hostPanel);
        form->HostIn(hostPanel);
        form->SetEditable(editable);
        // This starting size is the baseline the layout test grows from; the sizes it compares are
        // relative to it.
        window.resize(393, 287);
        window.show();
        // Without waiting for exposure, isVisible and the mapped positions could be read before
        // the layout has run.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Searches every descendant of window by object name. It returns nullptr when no widget has
    // that name or the widget is not a T.
    template <class T> T* Find(const char* name) const {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
};

// Appends a disc to doc and sets every field to a known value; counters are stored as text, so
// "12" and "345" are strings.
DiscView MakeDisc(const CatalogueView& doc) {
    DiscView disc = doc.Discs().Append();
    disc.SetTitle("Holiday 2005");
    disc.SetCreationDate("2005-08-01");
    disc.SetVendor("Kodak");
    disc.SetReadDate("2006-01-02");
    disc.SetMediaType("CD-R");
    disc.SetDirCount("12");
    disc.SetFileCount("345");
    disc.SetMemo("Photos");
    return disc;
}

// Builds count copies of c; for example, Typed(230, 'x') gives 230 x characters, enough to pass a
// 200-character limit.
QString Typed(int count, char c) {
    return QString(count, QChar::fromLatin1(c));
}

// What the memo control shows, lines joined with LF.
QString Shown(const QPlainTextEdit* memo) {
    // toRawText is used because toPlainText turns a no-break space into a plain space. The
    // paragraph and line separators are then mapped to LF by hand.
    QString text = memo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// Asks the combo's own style for the arrow sub-control rectangle, using the combo's current state
// and editability. A zero-width rectangle means the style draws no drop-down button.
bool HasDropDownButton(QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.subControls = QStyle::SC_All;
    QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                 QStyle::SC_ComboBoxArrow, combo);
    return arrow.width() > 0;
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name without the suffix.
class TestDiscInfoPanel : public QObject {
    Q_OBJECT
private slots:
    void controlsHaveTheirCaptionsAbove();
    void layoutPlacesFieldsInThreeRowsAndMemoBelow();
    void mediaTypeOffersEightSuggestions();
    void roundTrip_data();
    void roundTrip();
    void showNoneEmptiesEveryField();
    void undecodableMemoEmptiesPanelAndThrows();
    void storeWithoutDiscIsAnAssertion();
    void typingLimits_data();
    void typingLimits();
    void longDocumentValueIsKeptWhole();
    void pasteIsCutToTheLimit();
    void editableModeLetsTheUserChangeAllButThreeFields();
    void readOnlyModeChangesNothing();
    void hostOutlivingFormAndFormOutlivingHost();
};

// For every field, the control must be visible and have a visible buddy label with the expected
// caption. The label's bottom edge must be above the control's top edge.
void TestDiscInfoPanel::controlsHaveTheirCaptionsAbove() {
    Host host(true);
    const QList<QLabel*> labels = host.window.findChildren<QLabel*>();
    for (const Field& field : kFields) {
        auto* control = host.Find<QWidget>(field.name);
        QVERIFY2(control, field.name);
        QVERIFY(control->isVisible());
        QLabel* caption = nullptr;
        for (QLabel* label : labels)
            if (label->buddy() == control)
                caption = label;
        QVERIFY2(caption, field.name);
        QCOMPARE(caption->text(), QString::fromLatin1(field.caption));
        QVERIFY(caption->isVisible());
        // Both boxes are mapped into window coordinates, so widgets nested in different parents
        // can be compared.
        const QRect labelBox(caption->mapTo(&host.window, QPoint()), caption->size());
        const QRect controlBox(control->mapTo(&host.window, QPoint()), control->size());
        QVERIFY2(labelBox.bottom() < controlBox.top(), field.name);
        // A one-pixel tolerance lets the label start at most one pixel to the left of its control.
        QVERIFY2(labelBox.left() >= controlBox.left() - 1, field.name);
    }
    // The media-type label is also checked by its own object name, apart from the buddy search.
    QVERIFY(host.Find<QLabel>("MediaTypeLabel"));
    QCOMPARE(host.Find<QLabel>("MediaTypeLabel")->text(), QStringLiteral("Media type"));
}

// Checks the layout: a left column that stretches, a fixed right column, three rows of fields, and
// the memo below them. It then checks how extra space is shared out when the window grows.
void TestDiscInfoPanel::layoutPlacesFieldsInThreeRowsAndMemoBelow() {
    Host host(true);
    auto box = [&](const char* name) {
        auto* w = host.Find<QWidget>(name);
        return QRect(w->mapTo(&host.window, QPoint()), w->size());
    };
    const QRect title = box("TitleLabeledEdit"), created = box("CreationDateLabeledEdit");
    const QRect vendor = box("VendorLabeledEdit"), read = box("ReadDateLabeledEdit");
    const QRect media = box("MediaTypeComboBox"), dirs = box("DirCountLabeledEdit");
    const QRect files = box("FileCountLabeledEdit"), memo = box("DiscMemo");

    // Left column stretches, right column is aligned; rows go down in order.
    QCOMPARE(title.left(), vendor.left());
    QCOMPARE(title.left(), media.left());
    // The title must end before the creation date begins, so the two columns never overlap.
    QVERIFY(title.right() < created.left());
    QCOMPARE(created.left(), read.left());
    QCOMPARE(created.left(), dirs.left());
    QCOMPARE(created.right(), read.right());
    QCOMPARE(created.right(), files.right());
    // Directory and file counts sit side by side inside the right column of the third row.
    QVERIFY(dirs.right() < files.left());
    QVERIFY(title.bottom() < vendor.top());
    QVERIFY(vendor.bottom() < media.top());
    QCOMPARE(title.top(), created.top());
    QCOMPARE(media.top(), dirs.top());
    QVERIFY(media.bottom() < memo.top());
    QVERIFY(created.width() > 0 && dirs.width() > 0 && files.width() > 0);

    // The memo takes the extra height and the left fields the extra width.
    const int memoHeight = memo.height(), titleWidth = title.width(), dateWidth = created.width();
    // The window grows by 200 by 150 pixels. The memo must take all 150 pixels of height, the
    // title all 200 of width, the date column none, and the media row must not move.
    host.window.resize(host.window.width() + 200, host.window.height() + 150);
    // QTRY_COMPARE polls because a resize of a shown window reaches the layout through queued
    // events.
    QTRY_COMPARE(box("DiscMemo").height(), memoHeight + 150);
    QCOMPARE(box("TitleLabeledEdit").width(), titleWidth + 200);
    QCOMPARE(box("CreationDateLabeledEdit").width(), dateWidth);
    QCOMPARE(box("MediaTypeComboBox").top(), media.top());
    // The fixed columns fit a date.
    auto* dateEdit = host.Find<QLineEdit>("CreationDateLabeledEdit");
    // The fixed date column must be wide enough for a date with a time, measured in the field's
    // own font.
    QVERIFY(dateEdit->fontMetrics().horizontalAdvance(QStringLiteral("2005-08-01 12:00")) <
            dateWidth);
}

// The eight suggestions must appear in this exact order, the combo must accept free text, and
// nothing is selected before a disc is shown.
void TestDiscInfoPanel::mediaTypeOffersEightSuggestions() {
    Host host(true);
    auto* combo = host.Find<QComboBox>("MediaTypeComboBox");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items,
             (QStringList{"CD-ROM", "CD-R", "CD-RW", "DVD", "DVD+R", "DVD+RW", "DVD-R", "DVD-RW"}));
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->currentText(), QString());
}

// storedMemo is the memo as escaped text in the document, shownMemo is what the memo control shows
// with LF breaks, and storedBack is what StoreDiscInfo writes. dirCount fills both counters.
void TestDiscInfoPanel::roundTrip_data() {
    QTest::addColumn<QString>("storedMemo");
    QTest::addColumn<QString>("shownMemo");
    QTest::addColumn<QString>("storedBack");
    QTest::addColumn<QString>("mediaType");
    QTest::addColumn<QString>("dirCount");

    // The literal holds a real backslash before r and n, so the document text is escaped. It shows
    // as two lines and is written back escaped again.
    QTest::newRow("two lines") << "first\\r\\nsecond"
                               << "first\nsecond"
                               << "first\\r\\nsecond"
                               << "CD-R"
                               << "12";
    // The octal escape decodes to A for display. It comes back as a plain A, because storing does
    // not restore the escape as written.
    QTest::newRow("octal escape") << "\\101"
                                  << "A"
                                  << "A"
                                  << "DVD"
                                  << "1";
    // A media type outside the suggestions is shown and stored as given, and an empty memo stays
    // empty.
    QTest::newRow("media type not in the list") << ""
                                                << ""
                                                << ""
                                                << "Blu-ray"
                                                << "3";
    // Empty counters must survive both directions as empty strings, not as zero.
    QTest::newRow("empty counters of a virtual disc") << "x"
                                                      << "x"
                                                      << "x"
                                                      << ""
                                                      << "";
    // Escaped quotes, backslash and tab show as the plain characters and are escaped the same way
    // on the way back.
    QTest::newRow("quotes, backslash and tab") << "\\\"a\\\"\\\\b\\tc"
                                               << "\"a\"\\b\tc"
                                               << "\\\"a\\\"\\\\b\\tc"
                                               << "CD-ROM"
                                               << "0";
    // A lone LF shows as a line break and comes back as an escaped LF.
    QTest::newRow("lone line feed kept") << "a\\nb"
                                         << "a\nb"
                                         << "a\\nb"
                                         << "CD-R"
                                         << "1";
    // A lone CR also shows as a line break, but it must come back as an escaped CR, not as the
    // form the Return key produces.
    QTest::newRow("lone carriage return kept") << "a\\rb"
                                               << "a\nb"
                                               << "a\\rb"
                                               << "CD-R"
                                               << "1";
    // Raw U+2028 in the document shows as a break through Shown, and the no-break space stays
    // itself. Both return unescaped.
    QTest::newRow("line separator and no-break space kept") << "a\u2028b\u00a0c"
                                                            << "a\nb\u00a0c"
                                                            << "a\u2028b\u00a0c"
                                                            << "CD-R"
                                                            << "1";
    // Non-ASCII text in the memo and media type must round-trip unchanged.
    QTest::newRow("non-ASCII") << "Grüße"
                               << "Grüße"
                               << "Grüße"
                               << "Blu-ray Disc™"
                               << "7";
}

// Shows a disc carrying the row's values in an editable panel and checks every control. It then
// stores the untouched panel into a fresh disc and compares each field.
void TestDiscInfoPanel::roundTrip() {
    QFETCH(QString, storedMemo);
    QFETCH(QString, shownMemo);
    QFETCH(QString, storedBack);
    QFETCH(QString, mediaType);
    QFETCH(QString, dirCount);

    CatalogueView doc = CreateCatalogue();
    DiscView disc = MakeDisc(doc);
    // toStdString yields UTF-8, which is how the non-ASCII row reaches the document.
    disc.SetMemo(storedMemo.toStdString());
    disc.SetMediaType(mediaType.toStdString());
    disc.SetDirCount(dirCount.toStdString());
    // The file count gets the same value as the directory count, so one column covers both
    // counters.
    disc.SetFileCount(dirCount.toStdString());

    Host host(true);
    ShowDiscInfo(disc, *host.form);
    QCOMPARE(host.Find<QLineEdit>("TitleLabeledEdit")->text(), QStringLiteral("Holiday 2005"));
    QCOMPARE(host.Find<QLineEdit>("CreationDateLabeledEdit")->text(), QStringLiteral("2005-08-01"));
    QCOMPARE(host.Find<QLineEdit>("VendorLabeledEdit")->text(), QStringLiteral("Kodak"));
    QCOMPARE(host.Find<QLineEdit>("ReadDateLabeledEdit")->text(), QStringLiteral("2006-01-02"));
    QCOMPARE(host.Find<QComboBox>("MediaTypeComboBox")->currentText(), mediaType);
    QCOMPARE(host.Find<QLineEdit>("DirCountLabeledEdit")->text(), dirCount);
    QCOMPARE(host.Find<QLineEdit>("FileCountLabeledEdit")->text(), dirCount);
    QCOMPARE(Shown(host.Find<QPlainTextEdit>("DiscMemo")), shownMemo);

    // Stored into another disc, every field arrives as shown.
    DiscView copy = doc.Discs().Append();
    // copy starts empty, so every value it holds afterwards must have come from the panel.
    StoreDiscInfo(Owner(doc), copy, *host.form);
    QCOMPARE(copy.Title(), disc.Title());
    QCOMPARE(copy.CreationDate(), disc.CreationDate());
    QCOMPARE(copy.Vendor(), disc.Vendor());
    QCOMPARE(copy.ReadDate(), disc.ReadDate());
    QCOMPARE(QString::fromStdString(std::string(copy.MediaType())), mediaType);
    QCOMPARE(QString::fromStdString(std::string(copy.DirCount())), dirCount);
    QCOMPARE(QString::fromStdString(std::string(copy.FileCount())), dirCount);
    QCOMPARE(QString::fromStdString(std::string(copy.Memo())), storedBack);
}

// A filled disc is shown first, so leftover values would be visible. Showing a default DiscView
// must clear every control.
void TestDiscInfoPanel::showNoneEmptiesEveryField() {
    CatalogueView doc = CreateCatalogue();
    Host host(false);
    ShowDiscInfo(MakeDisc(doc), *host.form);
    ShowDiscInfo(DiscView(), *host.form);
    for (const Field& field : kFields) {
        QWidget* w = host.Find<QWidget>(field.name);
        // Each control is checked by its type; anything that is neither a line edit nor a combo is
        // taken to be the memo.
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            QVERIFY2(edit->text().isEmpty(), field.name);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            QVERIFY(combo->currentText().isEmpty());
        else
            QVERIFY(qobject_cast<QPlainTextEdit*>(w)->toPlainText().isEmpty());
    }
}

// The broken memo holds an octal escape that the decoder rejects, as the expected message shows. A
// failed show must both throw and leave the panel empty.
void TestDiscInfoPanel::undecodableMemoEmptiesPanelAndThrows() {
    CatalogueView doc = CreateCatalogue();
    DiscView good = MakeDisc(doc);
    DiscView bad = MakeDisc(doc);
    bad.SetTitle("Broken");
    bad.SetMemo("ok \\777");
    Host host(false);
    // A good disc is shown first, so a panel that kept its previous contents on failure would be
    // caught.
    ShowDiscInfo(good, *host.form);
    try {
        ShowDiscInfo(bad, *host.form);
        // Reaching this line means ShowDiscInfo returned without throwing.
        QFAIL("no error");
    } catch (const CatalogueError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Numeric constant too large."));
    }
    // Neither the previous disc nor half of the broken one is left on view.
    QVERIFY(host.Find<QLineEdit>("TitleLabeledEdit")->text().isEmpty());
    QVERIFY(host.Find<QPlainTextEdit>("DiscMemo")->toPlainText().isEmpty());
    // The failed show must not rewrite the stored memo.
    QCOMPARE(bad.Memo(), std::string_view("ok \\777"));
}

// Storing without a disc must raise AssertionFailure. Owner() with no argument resets the shared
// model to an empty view.
void TestDiscInfoPanel::storeWithoutDiscIsAnAssertion() {
    Host host(true);
    QVERIFY_THROWS_EXCEPTION(AssertionFailure, StoreDiscInfo(Owner(), DiscView(), *host.form));
}

void TestDiscInfoPanel::typingLimits_data() {
    QTest::addColumn<QString>("name");
    // A limit of -1 means the control has no typing limit, so all 230 typed characters stay.
    QTest::addColumn<int>("limit");
    QTest::newRow("title") << "TitleLabeledEdit" << 200;
    QTest::newRow("vendor") << "VendorLabeledEdit" << 200;
    QTest::newRow("media type") << "MediaTypeComboBox" << 200;
    QTest::newRow("creation date has none") << "CreationDateLabeledEdit" << -1;
}

void TestDiscInfoPanel::typingLimits() {
    QFETCH(QString, name);
    QFETCH(int, limit);
    Host host(true);
    QWidget* control = host.window.findChild<QWidget*>(name);
    auto* combo = qobject_cast<QComboBox*>(control);
    // For the combo, keys go to its inner line edit, where the limit is applied.
    QLineEdit* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(control);
    QVERIFY(edit);
    // Typing 230 characters, more than the 200-character limit, shows whether the control cuts the
    // text off.
    QTest::keyClicks(edit, Typed(230, 'x'));
    QCOMPARE(edit->text().size(), limit < 0 ? 230 : limit);

    CatalogueView doc = CreateCatalogue();
    DiscView disc = doc.Discs().Append();
    StoreDiscInfo(Owner(doc), disc, *host.form);
    // Reads the document field matching the control under test; any other name falls through to
    // the creation date.
    std::string_view stored = name == QLatin1String("TitleLabeledEdit")    ? disc.Title()
                              : name == QLatin1String("VendorLabeledEdit") ? disc.Vendor()
                              : name == QLatin1String("MediaTypeComboBox") ? disc.MediaType()
                                                                           : disc.CreationDate();
    // The stored length must equal the kept length: for example, 200 for title and 230 for the
    // creation date. Storing must neither cut nor pad further.
    QCOMPARE(stored.size(), std::size_t(limit < 0 ? 230 : limit));
}

// The typing limit covers only what the user enters. Longer values from the document are shown and
// written back in full.
void TestDiscInfoPanel::longDocumentValueIsKeptWhole() {
    CatalogueView doc = CreateCatalogue();
    DiscView disc = MakeDisc(doc);
    const std::string longTitle(300, 'T');
    disc.SetTitle(longTitle);
    disc.SetMediaType(std::string(250, 'M'));
    Host host(true);
    ShowDiscInfo(disc, *host.form);
    auto* title = host.Find<QLineEdit>("TitleLabeledEdit");
    QCOMPARE(title->text().size(), 300);
    QCOMPARE(host.Find<QComboBox>("MediaTypeComboBox")->currentText().size(), 250);

    // Written back whole when untouched.
    StoreDiscInfo(Owner(doc), disc, *host.form);
    QCOMPARE(disc.Title(), std::string_view(longTitle));
    QCOMPARE(disc.MediaType().size(), std::size_t(250));

    // The user may shorten it but not lengthen it again.
    title->setFocus();
    // Moves the cursor to the end without selecting, so the backspace removes the last character.
    title->end(false);
    QTest::keyClick(title, Qt::Key_Backspace);
    QCOMPARE(title->text().size(), 299);
    QTest::keyClicks(title, QStringLiteral("ab"));
    // At 299 characters the text is still above the 200 limit, so typed characters are refused and
    // the length stays 299.
    QCOMPARE(title->text().size(), 299);
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("short"));
    // Replacing the whole selection with shorter text is allowed.
    QCOMPARE(title->text(), QStringLiteral("short"));
}

// After typing 180 characters, a 50-character paste at position 10 has room for only 20. The first
// 20 characters of the paste are kept, the tail after the cursor survives whole, and the cursor
// ends at 10 + 20 = 30.
void TestDiscInfoPanel::pasteIsCutToTheLimit() {
    Host host(true);
    auto* vendor = host.Find<QLineEdit>("VendorLabeledEdit");
    QTest::keyClicks(vendor, Typed(180, 'v'));
    vendor->setCursorPosition(10);
    vendor->insert(QStringLiteral("0123456789") + Typed(40, 'p'));
    QCOMPARE(vendor->text().size(), 200);
    QCOMPARE(vendor->text(),
             Typed(10, 'v') + QStringLiteral("0123456789") + Typed(10, 'p') + Typed(170, 'v'));
    QCOMPARE(vendor->cursorPosition(), 30);
}

// In editable mode, title, creation date and vendor accept typing and do not use the button-face
// colour as their base. Read date and both counters refuse typing and do use it. The combo and the
// memo stay editable.
void TestDiscInfoPanel::editableModeLetsTheUserChangeAllButThreeFields() {
    CatalogueView doc = CreateCatalogue();
    DiscView disc = MakeDisc(doc);
    Host host(true);
    QVERIFY(host.form->Editable());
    ShowDiscInfo(disc, *host.form);
    // The window's button colour is the marker for fields the user cannot change.
    const QColor buttonFace = host.window.palette().color(QPalette::Button);

    for (const char* name : {"TitleLabeledEdit", "CreationDateLabeledEdit", "VendorLabeledEdit"}) {
        auto* edit = host.Find<QLineEdit>(name);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("new"));
        QCOMPARE(edit->text(), QStringLiteral("new"));
        QVERIFY(edit->palette().color(QPalette::Base) != buttonFace);
    }
    for (const char* name :
         {"ReadDateLabeledEdit", "DirCountLabeledEdit", "FileCountLabeledEdit"}) {
        auto* edit = host.Find<QLineEdit>(name);
        const QString before = edit->text();
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("new"));
        QCOMPARE(edit->text(), before);
        QCOMPARE(edit->palette().color(QPalette::Base), buttonFace);
    }
    auto* combo = host.Find<QComboBox>("MediaTypeComboBox");
    QVERIFY(combo->isEnabled());
    QVERIFY(HasDropDownButton(combo));
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("Blu-ray"));
    QCOMPARE(combo->currentText(), QStringLiteral("Blu-ray"));
    // Choosing a suggestion from the drop-down list.
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    // Row 5 of the suggestion list is "DVD+RW".
    combo->view()->setCurrentIndex(combo->model()->index(5, 0));
    // Return in the popup view commits the highlighted row as the combo's text.
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QCOMPARE(combo->currentText(), QStringLiteral("DVD+RW"));
    QCOMPARE(combo->count(), 8); // nothing typed was added to the suggestions

    auto* memo = host.Find<QPlainTextEdit>("DiscMemo");
    memo->selectAll();
    QTest::keyClicks(memo, QStringLiteral("one"));
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, QStringLiteral("two"));
    memo->insertPlainText(QStringLiteral("\u00a0!")); // a no-break space stays one
    // The memo keeps its vertical scroll bar always on.
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    StoreDiscInfo(Owner(doc), disc, *host.form);
    QCOMPARE(disc.Title(), std::string_view("new"));
    QCOMPARE(disc.CreationDate(), std::string_view("new"));
    QCOMPARE(disc.Vendor(), std::string_view("new"));
    QCOMPARE(disc.ReadDate(), std::string_view("2006-01-02"));
    QCOMPARE(disc.DirCount(), std::string_view("12"));
    QCOMPARE(disc.FileCount(), std::string_view("345"));
    QCOMPARE(disc.MediaType(), std::string_view("DVD+RW"));
    // The typed Return is stored as an escaped CR LF pair, while the no-break space is stored raw.
    QCOMPARE(disc.Memo(), std::string_view("one\\r\\ntwo\u00a0!"));
}

// In read-only mode, every line edit ignores typing and Delete and shares the title's base colour.
// The memo ignores typing, and the combo is disabled without a drop-down button.
void TestDiscInfoPanel::readOnlyModeChangesNothing() {
    CatalogueView doc = CreateCatalogue();
    DiscView disc = MakeDisc(doc);
    Host host(false);
    QVERIFY(!host.form->Editable());
    ShowDiscInfo(disc, *host.form);

    const QColor fieldBase =
        host.Find<QLineEdit>("TitleLabeledEdit")->palette().color(QPalette::Base);
    for (const char* name :
         {"TitleLabeledEdit", "CreationDateLabeledEdit", "VendorLabeledEdit", "ReadDateLabeledEdit",
          "DirCountLabeledEdit", "FileCountLabeledEdit"}) {
        auto* edit = host.Find<QLineEdit>(name);
        const QString before = edit->text();
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("new"));
        QTest::keyClick(edit, Qt::Key_Delete);
        QCOMPARE(edit->text(), before);
        // All fields look alike when nothing can be edited.
        QCOMPARE(edit->palette().color(QPalette::Base), fieldBase);
    }
    auto* memo = host.Find<QPlainTextEdit>("DiscMemo");
    // The memo must still show the text MakeDisc set.
    QTest::keyClicks(memo, QStringLiteral("new"));
    QCOMPARE(memo->toPlainText(), QStringLiteral("Photos"));

    auto* combo = host.Find<QComboBox>("MediaTypeComboBox");
    QVERIFY(!combo->isEnabled());
    QVERIFY(!HasDropDownButton(combo));
    // The click lands where the arrow would be; a disabled combo must not open its popup.
    QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(combo->width() - 5, combo->height() / 2));
    QVERIFY(!combo->view()->isVisible());
    QTest::keyClicks(combo, QStringLiteral("x"));
    // Typing into the disabled combo leaves it showing the media type from the disc.
    QCOMPARE(combo->currentText(), QStringLiteral("CD-R"));

    // Switching back gives the drop-down again.
    host.form->SetEditable(true);
    QVERIFY(combo->isEnabled());
    QVERIFY(HasDropDownButton(combo));
}

// The first block checks that destroying the host also deletes the panel. The form must then
// report no panel and still accept ShowDiscInfo and SetEditable. The second block checks that
// destroying the form leaves the panel in its host.
void TestDiscInfoPanel::hostOutlivingFormAndFormOutlivingHost() {
    CatalogueView doc = CreateCatalogue();
    DiscView disc = MakeDisc(doc);
    {
        auto window = std::make_unique<QWidget>();
        DiscPanel form;
        form.HostIn(window.get());
        QCOMPARE(form.DiscInfoPanel()->parentWidget(), window.get());
        QVERIFY(window->findChild<QLineEdit*>(QStringLiteral("TitleLabeledEdit")));
        // The controls are children of the host window, not of the form object.
        QVERIFY(!form.findChild<QLineEdit*>(QStringLiteral("TitleLabeledEdit")));
        window.reset(); // the panel goes with its host
        // Once its host is gone, the form reports no panel instead of a dangling pointer.
        QVERIFY(!form.DiscInfoPanel());
        ShowDiscInfo(disc, form); // harmless without a panel
        form.SetEditable(false);
    }
    {
        QWidget window;
        auto form = std::make_unique<DiscPanel>();
        form->HostIn(&window);
        form.reset(); // the panel stays in its host
        QVERIFY(window.findChild<QLineEdit*>(QStringLiteral("TitleLabeledEdit")));
    }
}

// Generates main, which builds the application object and runs every test slot in order.
QTEST_MAIN(TestDiscInfoPanel)
#include "tst_disc_info_panel.moc"
