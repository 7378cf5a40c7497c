/*
 * Answers each box, file dialog, folder browser and modal dialog from the front of a deque of
 * steps the Queue methods append in order. Each Ask method or RunModal first records what was
 * asked, then calls Take, which pops the front step only when its kind matches. On a missing or
 * mismatched step, the request's words go to unexpected_ and the caller gets a cancel: an empty
 * name or list, Rejected, or EscapeAnswer.
 */
#include "support/ScriptedDialogService.h"

#include <QDialog>

namespace shelvarium {

void ScriptedDialogService::QueueAnswer(QMessageBox::StandardButton answer,
                                        std::function<void()> whileShown) {
    // The braces fill Step in declaration order (kind, answer, text, whileShown, script, names);
    // each {} leaves that field at its default.
    steps_.push_back({Kind::Answer, answer, {}, std::move(whileShown), {}, {}});
}

void ScriptedDialogService::QueueFileName(const QString& name) {
    steps_.push_back({Kind::FileName, QMessageBox::NoButton, name, {}, {}, {}});
}

void ScriptedDialogService::QueueFileNames(const QStringList& names) {
    Step step{Kind::FileNames, QMessageBox::NoButton, {}, {}, {}, names};
    steps_.push_back(std::move(step));
}

void ScriptedDialogService::QueueFolder(const QString& folder) {
    steps_.push_back({Kind::Folder, QMessageBox::NoButton, folder, {}, {}, {}});
}

void ScriptedDialogService::QueueDialog(const QString& objectName, DialogScript script) {
    steps_.push_back({Kind::Dialog, QMessageBox::NoButton, objectName, {}, std::move(script), {}});
}

QStringList ScriptedDialogService::MessageTexts() const {
    QStringList texts;
    for (const auto& m : messages_)
        texts << m.text;
    return texts;
}

QStringList ScriptedDialogService::Unused() const {
    // Indexed by the Kind value, so this order must stay that of the enum: Answer, FileName,
    // Folder, Dialog, FileNames.
    static const char* const kinds[] = {"answer", "file name", "folder", "dialog", "file names"};
    QStringList lines;
    for (const auto& step : steps_)
        lines << QStringLiteral("%1 %2").arg(QLatin1String(kinds[int(step.kind)]), step.text);
    return lines;
}

bool ScriptedDialogService::Take(Kind kind, const QString& what, Step& step) {
    // A step of another kind is not popped, so it stays at the front for a later request of its
    // own kind.
    if (steps_.empty() || steps_.front().kind != kind) {
        unexpected_ << what;
        return false;
    }
    step = std::move(steps_.front());
    steps_.pop_front();
    return true;
}

QMessageBox::StandardButton ScriptedDialogService::AskMessage(QWidget*,
                                                              const MessageRequest& request) {
    // Recorded before the queue is consulted, so Messages also lists boxes that no step answered.
    messages_ << request;
    Step step;
    if (!Take(Kind::Answer, QStringLiteral("message box: ") + request.text, step))
        return EscapeAnswer(request.buttons);
    // By now Take has popped the step, so an answer that is not among the box's buttons uses it
    // up.
    if (!request.buttons.testFlag(step.answer)) {
        unexpected_ << QStringLiteral("answer %1 is not a button of: %2")
                           .arg(int(step.answer))
                           .arg(request.text);
        return EscapeAnswer(request.buttons);
    }
    if (step.whileShown)
        step.whileShown();
    return step.answer;
}

QString ScriptedDialogService::AskFileName(QWidget*, bool save, const FileDialogOptions& options) {
    fileDialogs_ << options;
    fileDialogWasSave_ << save;
    Step step;
    if (!Take(Kind::FileName, QStringLiteral("file dialog: ") + options.title, step))
        return {};
    return step.text;
}

QStringList ScriptedDialogService::AskFileNames(QWidget*, const FileDialogOptions& options) {
    fileDialogs_ << options;
    // A false is pushed here too, so FileDialogWasSave stays index for index with FileDialogs.
    fileDialogWasSave_ << false;
    Step step;
    if (!Take(Kind::FileNames, QStringLiteral("file dialog: ") + options.title, step))
        return {};
    return step.names;
}

QString ScriptedDialogService::AskFolder(QWidget*, const QString& caption, const QString&) {
    folderBrowsers_ << caption;
    Step step;
    if (!Take(Kind::Folder, QStringLiteral("folder browser: ") + caption, step))
        return {};
    return step.text;
}

int ScriptedDialogService::RunModal(QDialog& dialog) {
    dialogsRun_ << dialog.objectName();
    Step step;
    if (!Take(Kind::Dialog, QStringLiteral("dialog: ") + dialog.objectName(), step))
        return QDialog::Rejected;
    // The kind matched, so the step is already used up even when the name differs.
    if (step.text != dialog.objectName()) {
        unexpected_
            << QStringLiteral("dialog %1 where %2 was queued").arg(dialog.objectName(), step.text);
        return QDialog::Rejected;
    }
    // With no script the dialog counts as Rejected. setResult makes dialog.result() agree with the
    // value returned, as a closed exec would leave it.
    int result = step.script ? step.script(dialog) : QDialog::Rejected;
    dialog.setResult(result);
    return result;
}

} // namespace shelvarium
