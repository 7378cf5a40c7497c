// Test helper, not part of the program: the program's main window with the datafile given on
// the command line, saving it with its Save command over and over, so that a test can end the
// process at any moment of a save. Each save changes the catalogue's title between "Version A"
// and "Version B". Prints "saving N" before and "saved N" after save number N; exits with 3
// when a save fails or any box or dialog comes up.
#include "DialogService.h"
#include "MainFormUnit.h"
#include "ProcessLimits.h"
#include "ShelvariumApplication.h"

#include <QAction>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace shelvarium;

int main(int argc, char** argv) {
    RaiseOpenFileLimit();
    TShelvariumApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: robustness_save_loop DATAFILE\n");
        return 2;
    }
    auto scripted = std::make_unique<ScriptedDialogService>();
    ScriptedDialogService* dialogs = scripted.get();
    TMainForm form({QString::fromLocal8Bit(argv[1])}, std::move(scripted));
    form.show();
    QAction* save = form.findChild<QAction*>(QStringLiteral("FileSaveAction"));
    QTimer::singleShot(0, &form, [&] {
        for (unsigned n = 1;; ++n) {
            form.Document.SetTitle(n % 2 ? "Version A" : "Version B");
            form.SetModified(true);
            std::printf("saving %u\n", n);
            std::fflush(stdout);
            save->trigger();
            if (form.Modified || !dialogs->Unexpected().isEmpty()) {
                std::fprintf(stderr, "save %u failed: %s\n", n,
                             qPrintable(dialogs->Unexpected().join(QLatin1Char('|'))));
                std::_Exit(3);
            }
            std::printf("saved %u\n", n);
            std::fflush(stdout);
            QCoreApplication::processEvents();
        }
    });
    return QApplication::exec();
}
