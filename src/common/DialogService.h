// The one road to every message box, file dialog, folder browser and modal dialog of the program.
//
// Windows never call QMessageBox, QFileDialog or QDialog::exec() themselves: they ask the service
// their main window owns. Production uses QtDialogService; tests install a scripted service of
// their own (tests/support), which answers without a nested event loop.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace shelvarium {

// The application title: caption of the error box and of plain message boxes.
inline constexpr const char* kApplicationTitle = "Shelvarium";

// One message box as it is asked.
struct MessageRequest {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // Captions for buttons whose standard caption would not say what they do.
    QList<QPair<QMessageBox::StandardButton, QString>> buttonTexts = {};
};

// What a file dialog shows and how the chosen name is treated afterwards.
struct FileDialogOptions {
    QString title;
    QString filter;        // Qt form: "Description (*.ext)"
    QString defaultSuffix; // without the dot; added to a chosen name that has no extension
    QString initialName;   // the file name proposed when the dialog opens
    // Like the classic file dialogs, leave the process's current directory in the chosen
    // file's folder.
    bool changeDirectory = true;
};

// The button that closing a box with these buttons (Escape, the title bar's close button)
// stands for: Cancel, else No, else OK, else Close.
QMessageBox::StandardButton EscapeAnswer(QMessageBox::StandardButtons buttons);

class DialogService {
public:
    virtual ~DialogService() = default;

    // Any message box; returns the button pressed, or the box's escape button when it was closed.
    QMessageBox::StandardButton Message(QWidget* parent, const MessageRequest& request) {
        return AskMessage(parent, request);
    }
    // The standard error box: caption "Shelvarium", error icon, one OK button.
    void ShowError(QWidget* parent, const QString& text);
    // A plain information box with one OK button, e.g. a refusal such as "No disc selected.".
    void ShowInformation(QWidget* parent, const QString& text);
    // A question with the application title as caption. Cancel (or No when there is no Cancel)
    // is what closing the box answers.
    QMessageBox::StandardButton Confirm(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton);

    // The open-file dialog. Returns the absolute path chosen, or an empty text when cancelled.
    // A name without extension that does not exist gets the default suffix; a name in a folder
    // that does not exist is refused with a warning and the dialog comes back.
    QString GetOpenFileName(QWidget* parent, const FileDialogOptions& options);
    // The save-file dialog: as GetOpenFileName, but a name without extension always gets the
    // default suffix, and an existing file is replaced only after the user agrees to it (No
    // brings the dialog back).
    QString GetSaveFileName(QWidget* parent, const FileDialogOptions& options);
    // The open-file dialog for several existing files at once. Returns their absolute paths in
    // the order chosen, or an empty list when cancelled.
    QStringList GetOpenFileNames(QWidget* parent, const FileDialogOptions& options) {
        return AskFileNames(parent, options);
    }
    // The folder browser. Returns the folder chosen, or an empty text when cancelled.
    QString GetFolder(QWidget* parent, const QString& caption, const QString& start) {
        return AskFolder(parent, caption, start);
    }
    // Runs dialog modally; returns QDialog::Accepted or QDialog::Rejected.
    int Exec(QDialog& dialog) { return RunModal(dialog); }

protected:
    virtual QMessageBox::StandardButton AskMessage(QWidget* parent,
                                                   const MessageRequest& request) = 0;
    // The raw dialog: the name as the user gave it, or empty when cancelled.
    virtual QString AskFileName(QWidget* parent, bool save, const FileDialogOptions& options) = 0;
    virtual QString AskFolder(QWidget* parent, const QString& caption, const QString& start) = 0;
    virtual int RunModal(QDialog& dialog) = 0;
    virtual QStringList AskFileNames(QWidget* parent, const FileDialogOptions& options) = 0;

private:
    QString GetFileName(QWidget* parent, bool save, const FileDialogOptions& options);
};

// The real Qt message boxes and dialogs. While one is open the mouse shows the normal arrow,
// even when a long operation has put up the busy cursor.
class QtDialogService : public DialogService {
protected:
    QMessageBox::StandardButton AskMessage(QWidget* parent, const MessageRequest& request) override;
    QString AskFileName(QWidget* parent, bool save, const FileDialogOptions& options) override;
    QString AskFolder(QWidget* parent, const QString& caption, const QString& start) override;
    int RunModal(QDialog& dialog) override;
    QStringList AskFileNames(QWidget* parent, const FileDialogOptions& options) override;
};

} // namespace shelvarium
