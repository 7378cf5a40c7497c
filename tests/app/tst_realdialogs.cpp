// The main window with the real Qt boxes and dialogs, answered as a user would while they are
// open: catalogue text in a box is shown as plain text, never as markup, and a closed dialog
// leaves no picture behind while the work it started runs.
#include "support/TreeTestSupport.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QExposeEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include <functional>

using namespace apptest;

namespace {

// Runs handle on each modal window that turns up, until it returns true or 10 s have passed.
// The timer is a child of the test's context object, so it never outlives the test.
void WhenModal(QObject* context, std::function<bool(QWidget*)> handle) {
    auto* timer = new QTimer(context);
    auto* waited = new QElapsedTimer;
    waited->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, waited, handle] {
        QWidget* modal = QApplication::activeModalWidget();
        if ((modal && modal->isVisible() && handle(modal)) || waited->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
            delete waited;
        }
    });
    timer->start();
}

// What a message box showed, and how.
struct BoxSeen {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool seen = false;
};

// Answers the next message box with the button of that role, noting what it showed.
void AnswerBox(QObject* context, QMessageBox::StandardButton button, BoxSeen* seen) {
    WhenModal(context, [button, seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        seen->text = box->text();
        seen->format = box->textFormat();
        seen->seen = true;
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            seen->format = label->textFormat();
        box->button(button)->click();
        return true;
    });
}

// Types path into a Qt file dialog's name field, as a user would. selectFile alone fills that
// field only while it has no focus; otherwise it selects in the folder view, which may not have
// read the folder yet, and the dialog then refuses OK.
void ChooseFile(QDialog* dialog, const QString& path) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    files->selectFile(path);
    if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
}

// Notes, at the moment a long operation shows its status text, whether the main window had
// already taken in the window system's request to draw itself again.
class ExposeWatch : public QObject {
public:
    ExposeWatch(MainWindow& form, QString status) : status_(std::move(status)) {
        form.windowHandle()->installEventFilter(this);
        connect(form.findChild<QStatusBar*>(), &QStatusBar::messageChanged, this,
                [this](const QString& text) {
                    if (text == status_ && !atWork_) {
                        atWork_ = true;
                        exposedBeforeWork_ = exposed_;
                    }
                });
    }
    // Called when the dialog closes: the window system will ask for a new picture.
    void Expect() { exposed_ = false; }

    bool atWork_ = false;
    bool exposedBeforeWork_ = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose)
            exposed_ = true;
        return QObject::eventFilter(watched, event);
    }

private:
    QString status_;
    bool exposed_ = true;
};

} // namespace

class TestRealDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

    // Starts the program on the catalogue with the real Qt dialogs.
    MainWindow& Start(const CatalogueBuilder& c) {
        c.Write(s->Path("c.shv"));
        MainWindowSetup setup;
        setup.Dialogs = std::make_unique<QtDialogService>();
        setup.SettingsDirectory = s->settingsDirectory;
        setup.AddDialogEnvironment = s->environment;
        s->form = std::make_unique<MainWindow>(QStringList{s->Path("c.shv")}, std::move(setup));
        s->form->show();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(s->form.get())); }();
        return *s->form;
    }

    static CatalogueBuilder OneDisc(const char* title) {
        CatalogueBuilder c;
        DiscView disc = c.Disc(title, "1", {"a.txt"});
        c.Dir(disc.Root(), "Sub", "2", {"b.txt"});
        return c;
    }

    // Closes the dialog as OK once it is open, after asking the window system (as it does
    // when a dialog goes) for a new picture of the main window.
    void AcceptWhenOpen(ExposeWatch& watch, const QString& dialogName,
                        std::function<void(QDialog*)> fill = {}) {
        WhenModal(this, [this, &watch, dialogName, fill](QWidget* modal) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            const bool wanted = dialogName == QLatin1String("QFileDialog")
                                    ? qobject_cast<QFileDialog*>(modal) != nullptr
                                    : dialog && dialog->objectName() == dialogName;
            if (!wanted)
                return false;
            if (fill)
                fill(dialog);
            watch.Expect();
            QCoreApplication::postEvent(s->form->windowHandle(),
                                        new QExposeEvent(QRegion(s->form->rect())));
            dialog->accept();
            // A dialog that refused the answer (a file dialog still reading its folder) is
            // filled and accepted again at the next look.
            return !dialog->isVisible();
        });
    }

private slots:
    void init() { s = std::make_unique<Session>(); }
    void cleanup() { s.reset(); }

    // Titles that look like markup, in every box that shows catalogue text or a path: the
    // box shows the text as it is.
    void catalogueTextIsPlainText_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("expected"); // %1 stands for the title
        for (const char* title : {"Photos <b>2005</b>", "Love &lt;3 mix"}) {
            QTest::addRow("removal question, %s", title) << title << "remove"
                                                         << "Remove '%1' from Shelvarium?";
            QTest::addRow("search hit, %s", title) << title << "search"
                                                   << "Keyword found in disc %1\nContinue search?";
        }
        QTest::addRow("error box with a path") << "x"
                                               << "save" << QString();
    }
    void catalogueTextIsPlainText() {
        QFETCH(QString, title);
        QFETCH(QString, place);
        QFETCH(QString, expected);
        MainWindow& form = Start(OneDisc(title.toUtf8().constData()));
        BoxSeen box;
        if (place == "remove") {
            AnswerBox(this, QMessageBox::No, &box);
            s->Action("DiscRemoveAction")->trigger();
        } else if (place == "search") {
            WhenModal(this, [](QWidget* modal) {
                if (modal->objectName() != QLatin1String("SearchDialogForm"))
                    return false;
                modal->findChild<QLineEdit*>(QStringLiteral("SearchTextEdit"))
                    ->setText(QStringLiteral("o"));
                qobject_cast<QDialog*>(modal)->accept();
                return true;
            });
            // The box comes up once the dialog has gone.
            QTimer::singleShot(0, this, [&] { AnswerBox(this, QMessageBox::No, &box); });
            s->Action("SearchAction")->trigger();
        } else {
            // A save into a folder of that name fails with the path in the error box.
            const QString folder = s->Path(QStringLiteral("<b>bold</b> &amp; co.shv"));
            QVERIFY(QDir().mkpath(folder));
            form.Session().SetFileName(folder);
            form.Session().SetModified(true);
            AnswerBox(this, QMessageBox::Ok, &box);
            form.findChild<QAction*>("FileSaveAction")->trigger();
        }
        QTRY_VERIFY(box.seen);
        QCOMPARE(box.format, Qt::PlainText);
        if (place == "save")
            QVERIFY2(box.text.contains(s->Path(QStringLiteral("<b>bold</b> &amp; co.shv"))),
                     qPrintable(box.text));
        else
            QCOMPARE(box.text, expected.arg(title));
    }

    // After the dialog that starts a long operation closes, the main window draws itself
    // again before the operation begins, not after it.
    void windowRedrawnBeforeTheWorkStarts_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("Edit properties, then the disc's rows change") << "DiscInfoAction";
        QTest::newRow("Search") << "SearchAction";
        QTest::newRow("Open") << "FileOpenAction";
        QTest::newRow("Save As") << "FileSaveAsAction";
        QTest::newRow("Add, then the disc is read") << "DiscAddAction";
    }
    void windowRedrawnBeforeTheWorkStarts() {
        QFETCH(QString, command);
        MainWindow& form = Start(OneDisc("Music"));
        QString dialogName, status;
        std::function<void(QDialog*)> fill;
        const QString other = s->Path("other.shv");
        CatalogueBuilder c = OneDisc("Other");
        c.Write(other);
        if (command == "DiscInfoAction") {
            dialogName = "DiscDialogForm";
            status = "Processing..."; // the edited disc's node is shown
        } else if (command == "SearchAction") {
            dialogName = "SearchDialogForm";
            status = "Processing..."; // the first hit's node is shown
            fill = [](QDialog* d) {
                d->findChild<QLineEdit*>(QStringLiteral("SearchTextEdit"))
                    ->setText(QStringLiteral("Music"));
            };
            QTimer::singleShot(0, this, [this] {
                static BoxSeen ignored;
                AnswerBox(this, QMessageBox::No, &ignored);
            });
        } else if (command == "FileOpenAction") {
            dialogName = "QFileDialog";
            status = "Loading datafile...";
            fill = [other](QDialog* d) { ChooseFile(d, other); };
        } else if (command == "FileSaveAsAction") {
            dialogName = "QFileDialog";
            status = "Saving datafile...";
            fill = [this](QDialog* d) { ChooseFile(d, s->Path("new.shv")); };
        } else {
            dialogName = "AddTreeDialogForm";
            status = "Reading disc information...";
            const QString source = s->Path("source");
            QDir().mkpath(source + "/inner");
            fill = [source](QDialog* d) {
                d->findChild<QRadioButton*>(QStringLiteral("CustomDirectoryRadioButton"))
                    ->setChecked(true);
                auto* box = d->findChild<QComboBox*>(QStringLiteral("RootFromHistoryComboBox"));
                box->setEditText(source);
            };
        }
        ExposeWatch watch(form, status);
        AcceptWhenOpen(watch, dialogName, fill);
        s->Action(command)->trigger();
        QTRY_VERIFY(watch.atWork_);
        QVERIFY(watch.exposedBeforeWork_);
    }
};

SHELVARIUM_APP_TEST_MAIN(TestRealDialogs)
#include "tst_realdialogs.moc"
