// The one road to every message box, file dialog, folder browser and modal dialog of the program.
//
// Windows never call QMessageBox, QFileDialog or QDialog::exec() themselves: they ask the service
// their main window owns. Production uses QtDialogService; tests install ScriptedDialogService,
// which answers from a queue, records every question with its exact words and reports anything
// it was not told to expect, all without a nested event loop.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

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

// The test double: a queue of steps, one per box or dialog the test expects, in order.
class ScriptedDialogService : public DialogService {
public:
    // Fills a dialog's controls and returns QDialog::Accepted or QDialog::Rejected.
    using DialogScript = std::function<int(QDialog&)>;

    // The next message box is answered with answer. whileShown, when given, runs while the box
    // is "on screen", so a test can look at the window at that moment.
    void QueueAnswer(QMessageBox::StandardButton answer, std::function<void()> whileShown = {});
    // The next file dialog returns name as the user typed it; an empty name cancels it.
    void QueueFileName(const QString& name);
    // The next dialog for several files returns names; an empty list cancels it.
    void QueueFileNames(const QStringList& names);
    // The next folder browser returns folder; an empty folder cancels it.
    void QueueFolder(const QString& folder);
    // The next modal dialog must have this objectName; script fills and closes it.
    void QueueDialog(const QString& objectName, DialogScript script);

    // Every message box asked, in order.
    const QList<MessageRequest>& Messages() const { return messages_; }
    QStringList MessageTexts() const;
    // Every file dialog shown, in order, and whether it was a save dialog.
    const QList<FileDialogOptions>& FileDialogs() const { return fileDialogs_; }
    const QList<bool>& FileDialogWasSave() const { return fileDialogWasSave_; }
    // Captions of the folder browsers shown.
    const QStringList& FolderBrowsers() const { return folderBrowsers_; }
    // objectNames of the dialogs run.
    const QStringList& DialogsRun() const { return dialogsRun_; }
    // One line for every request that no queued step answered, or that met a step of another
    // kind. A test that ends with entries here saw a box or dialog it did not expect.
    const QStringList& Unexpected() const { return unexpected_; }
    // Steps queued but never used.
    QStringList Unused() const;

protected:
    QMessageBox::StandardButton AskMessage(QWidget* parent, const MessageRequest& request) override;
    QString AskFileName(QWidget* parent, bool save, const FileDialogOptions& options) override;
    QString AskFolder(QWidget* parent, const QString& caption, const QString& start) override;
    int RunModal(QDialog& dialog) override;
    QStringList AskFileNames(QWidget* parent, const FileDialogOptions& options) override;

private:
    enum class Kind { Answer, FileName, Folder, Dialog, FileNames };
    struct Step {
        Kind kind;
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        QString text; // file name, folder or dialog objectName
        std::function<void()> whileShown;
        DialogScript script;
        QStringList names; // the files of a dialog for several
    };
    // Takes the next step when it is of kind; otherwise records what was asked as unexpected.
    bool Take(Kind kind, const QString& what, Step& step);

    std::deque<Step> steps_;
    QList<MessageRequest> messages_;
    QList<FileDialogOptions> fileDialogs_;
    QList<bool> fileDialogWasSave_;
    QStringList folderBrowsers_;
    QStringList dialogsRun_;
    QStringList unexpected_;
};

} // namespace shelvarium
