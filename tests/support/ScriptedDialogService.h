// The dialog service of the tests: every message box, file dialog, folder browser and modal
// dialog is answered from a queue of steps the test gives in order, and every question is
// recorded with its exact words, so a test sees a box it did not expect. No nested event loop
// runs. Linked into tests only (shelvarium_test_support), never into the program.
#pragma once

#include "common/DialogService.h"

#include <deque>
#include <functional>

namespace shelvarium {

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
