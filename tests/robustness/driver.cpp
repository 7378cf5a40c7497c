// Test helper, not part of the program: the program's main window with the datafile given on
// the command line, made to do one thing over and over so that a test can end the process at
// any moment of it. Each line it prints says what it is about to do or has done.
//
//   robustness_driver save DATAFILE         Save, each time with the title "Version A" or "B":
//                                           "saving N" before, "saved N" after save N
//   robustness_driver add DATAFILE FOLDER   "&Add" of FOLDER (file names included) and Save, by
//                                           turns: "reading N", "read N", "saving N", "saved N"
//   robustness_driver dialog DATAFILE       the index-properties dialog, really modal: "dialog
//                                           open" once it is up; it is never closed
//   robustness_driver cycle DATAFILE TITLE ROUNDS
//                                           ROUNDS times: the title "TITLE N", Save, then load
//                                           the datafile again: "round N" after each; exits 0
//
// Exits with 3 when a command fails or an unexpected box or dialog comes up, with 4 when a
// load brings back another title than the one saved.
#include "app/MainWindow.h"
#include "app/ShelvariumApplication.h"
#include "reader/ProcessLimits.h"
#include "support/ScriptedDialogService.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace shelvarium;

namespace {

void Say(const char* what, unsigned n) {
    std::printf("%s %u\n", what, n);
    std::fflush(stdout);
}

[[noreturn]] void Fail(const char* what, unsigned n, const ScriptedDialogService* dialogs) {
    std::fprintf(stderr, "%s %u failed: %s\n", what, n,
                 dialogs ? qPrintable(dialogs->Unexpected().join(QLatin1Char('|'))) : "");
    std::_Exit(3);
}

// Turns the event loop until the window's work on its worker thread has ended.
void WaitForWork(const MainWindow& form) {
    while (form.Working())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void Save(MainWindow& form, unsigned n, const ScriptedDialogService* dialogs) {
    form.Session().SetModified(true);
    Say("saving", n);
    form.findChild<QAction*>(QStringLiteral("FileSaveAction"))->trigger();
    WaitForWork(form);
    if (form.Session().Modified() || !dialogs->Unexpected().isEmpty())
        Fail("save", n, dialogs);
    Say("saved", n);
}

} // namespace

int main(int argc, char** argv) {
    RaiseOpenFileLimit();
    ShelvariumApplication app(argc, argv);
    const char* mode = argc >= 3 ? argv[1] : "";
    const bool save = std::strcmp(mode, "save") == 0 && argc == 3;
    const bool add = std::strcmp(mode, "add") == 0 && argc == 4;
    const bool dialog = std::strcmp(mode, "dialog") == 0 && argc == 3;
    const bool cycle = std::strcmp(mode, "cycle") == 0 && argc == 5;
    if (!save && !add && !dialog && !cycle) {
        std::fprintf(stderr, "usage: robustness_driver save|add|dialog DATAFILE [FOLDER]\n"
                             "       robustness_driver cycle DATAFILE TITLE ROUNDS\n");
        return 2;
    }
    const QStringList arguments = {QString::fromLocal8Bit(argv[2])};
    const QString folder = add ? QString::fromLocal8Bit(argv[3]) : QString();

    auto scripted = std::make_unique<ScriptedDialogService>();
    ScriptedDialogService* dialogs = dialog ? nullptr : scripted.get();
    std::unique_ptr<DialogService> service;
    if (dialog)
        service = std::make_unique<QtDialogService>();
    else
        service = std::move(scripted);
    MainWindow form(arguments, std::move(service));
    form.show();

    if (dialog) {
        QTimer* watch = new QTimer(&form);
        QObject::connect(watch, &QTimer::timeout, &form, [watch] {
            if (QApplication::activeModalWidget()) {
                Say("dialog open", 1);
                watch->stop();
            }
        });
        watch->start(20);
        QTimer::singleShot(0, &form, [&form] {
            form.findChild<QAction*>(QStringLiteral("FileInfoAction"))->trigger();
        });
        return QApplication::exec();
    }

    if (cycle) {
        const std::string title = argv[3];
        const unsigned rounds = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
        QTimer::singleShot(0, &form, [&] {
            for (unsigned n = 1; n <= rounds; ++n) {
                const std::string expected = title + " " + std::to_string(n);
                form.Session().Document().SetTitle(expected);
                Save(form, n, dialogs);
                if (!form.Session().LoadDatafile() || !dialogs->Unexpected().isEmpty())
                    Fail("load", n, dialogs);
                if (form.Session().Document().Title() != expected) {
                    std::fprintf(stderr, "round %u: saved \"%s\", loaded \"%s\"\n", n,
                                 expected.c_str(),
                                 std::string(form.Session().Document().Title()).c_str());
                    std::_Exit(4);
                }
                Say("round", n);
            }
            QApplication::exit(0);
        });
        return QApplication::exec();
    }

    QTimer::singleShot(0, &form, [&] {
        for (unsigned n = 1;; ++n) {
            if (add) {
                dialogs->QueueDialog(QStringLiteral("AddTreeDialogForm"), [&](QDialog& d) {
                    d.findChild<QRadioButton*>(QStringLiteral("CustomDirectoryRadioButton"))
                        ->setChecked(true);
                    d.findChild<QComboBox*>(QStringLiteral("RootFromHistoryComboBox"))
                        ->setEditText(folder);
                    d.findChild<QCheckBox*>(QStringLiteral("IncludeFilenamesCheckBox"))
                        ->setChecked(true);
                    d.findChild<QLineEdit*>(QStringLiteral("TitleLabeledEdit"))
                        ->setText(QStringLiteral("Disc %1").arg(n));
                    d.findChild<QPushButton*>(QStringLiteral("AddButton"))->click();
                    return d.result();
                });
                Say("reading", n);
                form.findChild<QAction*>(QStringLiteral("DiscAddAction"))->trigger();
                WaitForWork(form);
                if (!dialogs->Unexpected().isEmpty() || !dialogs->Unused().isEmpty())
                    Fail("add", n, dialogs);
                Say("read", n);
            } else {
                form.Session().Document().SetTitle(n % 2 ? "Version A" : "Version B");
            }
            Save(form, n, dialogs);
            QCoreApplication::processEvents();
        }
    });
    return QApplication::exec();
}
