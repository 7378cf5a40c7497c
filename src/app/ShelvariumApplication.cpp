/*
 * Routes any exception that escapes an event handler to one error box: notify catches it, and
 * ShowException shows ExceptionText's text through the set dialog service or a plain Qt one, else
 * on standard error.
 */
#include "app/ShelvariumApplication.h"

#include "common/DialogService.h"
#include "desktop/FileTypeRegistration.h"

#include <cstdio>

namespace shelvarium {

ShelvariumApplication::ShelvariumApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromUtf8(kApplicationTitle));
    // Lets a Wayland compositor or a task bar match the window with the desktop entry.
    setDesktopFileName(ApplicationId(QString::fromUtf8(kApplicationTitle)));
}

ShelvariumApplication::~ShelvariumApplication() = default;

ShelvariumApplication* ShelvariumApplication::Instance() {
    // Gives none when the running application object was built as another QApplication class, or
    // when none exists yet.
    return dynamic_cast<ShelvariumApplication*>(QCoreApplication::instance());
}

bool ShelvariumApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        // Returning true reports the event as handled, so its delivery stops here.
        return true;
    }
}

void ShelvariumApplication::ShowException(std::exception_ptr error) {
    QString text = ExceptionText(error);
    // An error box whose own events fail again must not stack boxes without end.
    if (showing_) {
        std::fprintf(stderr, "Shelvarium: %s\n", text.toUtf8().constData());
        return;
    }
    // Cleared only after the box closes, so errors raised by the box's own events meanwhile go to
    // standard error.
    showing_ = true;
    try {
        if (dialogs_) {
            dialogs_->ShowError(activeWindow(), text);
        } else {
            QtDialogService fallback;
            fallback.ShowError(activeWindow(), text);
        }
    } catch (...) {
        std::fprintf(stderr, "Shelvarium: %s\n", text.toUtf8().constData());
    }
    showing_ = false;
}

QString ExceptionText(std::exception_ptr error) {
    if (!error)
        return QStringLiteral("Unknown error.");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // An exception not derived from std::exception, such as a thrown int, has no what() and
        // gets the generic text.
        return QStringLiteral("Unknown error.");
    }
}

} // namespace shelvarium
