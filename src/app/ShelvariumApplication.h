// The application object: the program's title and the last line of defence against exceptions.
#pragma once

#include <QApplication>

#include <exception>

namespace shelvarium {

class DialogService;

class ShelvariumApplication : public QApplication {
    Q_OBJECT
public:
    // Sets the application title "Shelvarium".
    ShelvariumApplication(int& argc, char** argv);
    ~ShelvariumApplication() override;

    // Delivers every event; an exception that an event handler lets through is shown in the
    // standard error box and ends that handler instead of crossing the event loop.
    bool notify(QObject* receiver, QEvent* event) override;

    // The service that shows the error box; none means the plain Qt one. The main window sets
    // itself here for its lifetime.
    void SetDialogService(DialogService* dialogs) { dialogs_ = dialogs; }
    DialogService* Dialogs() const { return dialogs_; }

    // Shows the exception in flight (call from a catch block) in the standard error box.
    void ShowException(std::exception_ptr error);

    // The running application object, or none when the QApplication is of another class.
    static ShelvariumApplication* Instance();

private:
    DialogService* dialogs_ = nullptr;
    bool showing_ = false;
};

// The text the error box shows for an exception: what() for a std::exception.
QString ExceptionText(std::exception_ptr error);

} // namespace shelvarium
