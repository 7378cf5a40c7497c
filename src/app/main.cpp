#include "app/MainWindow.h"
#include "app/ShelvariumApplication.h"
#include "reader/ProcessLimits.h"

int main(int argc, char** argv) {
    // The reader keeps one directory open per level of a disc's tree.
    shelvarium::RaiseOpenFileLimit();
    shelvarium::ShelvariumApplication app(argc, argv);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst(); // the program itself
    // Errors of the start-up itself are shown like those of any command.
    std::unique_ptr<shelvarium::MainWindow> form;
    try {
        form = std::make_unique<shelvarium::MainWindow>(arguments);
    } catch (...) {
        app.ShowException(std::current_exception());
        return 1;
    }
    form->show();
    return QApplication::exec();
}
