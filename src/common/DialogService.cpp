#include "common/DialogService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>

namespace shelvarium {

namespace {

QString Caption() {
    return QString::fromUtf8(kApplicationTitle);
}

// Shows the normal arrow while a modal box or dialog waits for the user, whatever cursor a
// long operation has put up.
class ArrowCursor {
public:
    ArrowCursor() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
    ~ArrowCursor() { QApplication::restoreOverrideCursor(); }
    ArrowCursor(const ArrowCursor&) = delete;
    ArrowCursor& operator=(const ArrowCursor&) = delete;
};

// Called once a box or dialog has closed. The window system tells the windows below it that
// they must be drawn again only through events; a long operation that follows at once would
// leave the closed dialog's picture on the screen until it ends. So those events are taken in
// now (no input among them) and the window is drawn again before the operation starts.
void RepaintAfterClose(QWidget* parent) {
    QGuiApplication::sync();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (QWidget* window = parent ? parent->window() : nullptr; window && window->isVisible())
        window->repaint();
}

} // namespace

QMessageBox::StandardButton EscapeAnswer(QMessageBox::StandardButtons buttons) {
    for (auto b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok, QMessageBox::Close})
        if (buttons.testFlag(b))
            return b;
    return QMessageBox::NoButton;
}

void DialogService::ShowError(QWidget* parent, const QString& text) {
    AskMessage(parent, {QMessageBox::Critical, Caption(), text, QMessageBox::Ok, QMessageBox::Ok});
}

void DialogService::ShowInformation(QWidget* parent, const QString& text) {
    AskMessage(parent,
               {QMessageBox::Information, Caption(), text, QMessageBox::Ok, QMessageBox::Ok});
}

QMessageBox::StandardButton DialogService::Confirm(QWidget* parent, const QString& text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton) {
    return AskMessage(parent, {QMessageBox::Question, Caption(), text, buttons, defaultButton});
}

QString DialogService::GetOpenFileName(QWidget* parent, const FileDialogOptions& options) {
    return GetFileName(parent, false, options);
}

QString DialogService::GetSaveFileName(QWidget* parent, const FileDialogOptions& options) {
    return GetFileName(parent, true, options);
}

QString DialogService::GetFileName(QWidget* parent, bool save, const FileDialogOptions& options) {
    FileDialogOptions shown = options;
    for (;;) {
        QString name = AskFileName(parent, save, shown);
        if (name.isEmpty())
            return {};
        QFileInfo info(name);
        // Only the file's own name counts: a dot in a folder name is no extension.
        if (!options.defaultSuffix.isEmpty() && !info.fileName().contains(QLatin1Char('.')) &&
            (save || !info.exists()))
            info.setFile(name + QLatin1Char('.') + options.defaultSuffix);
        // Whatever the user is asked next, the dialog comes back with this name in it.
        shown.initialName = info.filePath();

        if (!QFileInfo(info.absolutePath()).isDir()) {
            AskMessage(parent,
                       {QMessageBox::Warning, options.title,
                        QDir::toNativeSeparators(info.absolutePath()) +
                            QStringLiteral("\nThe folder does not exist.\nCheck the folder name "
                                           "and try again."),
                        QMessageBox::Ok, QMessageBox::Ok});
            continue;
        }
        if (save && info.exists()) {
            auto answer = AskMessage(
                parent, {QMessageBox::Warning, options.title,
                         QDir::toNativeSeparators(info.absoluteFilePath()) +
                             QStringLiteral(" already exists.\nDo you want to replace it?"),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No});
            if (answer != QMessageBox::Yes)
                continue;
        }
        if (options.changeDirectory)
            QDir::setCurrent(info.absolutePath());
        return info.absoluteFilePath();
    }
}

// ---- QtDialogService ----

QMessageBox::StandardButton QtDialogService::AskMessage(QWidget* parent,
                                                        const MessageRequest& request) {
    ArrowCursor arrow;
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, parent);
    // The texts hold catalogue titles and paths, which must never be taken for markup.
    box.setTextFormat(Qt::PlainText);
    for (const auto& [button, text] : request.buttonTexts)
        if (QAbstractButton* shown = box.button(button))
            shown->setText(text);
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    box.setEscapeButton(EscapeAnswer(request.buttons));
    box.exec();
    box.hide();
    RepaintAfterClose(parent);
    auto answer = box.standardButton(box.clickedButton());
    return answer == QMessageBox::NoButton ? EscapeAnswer(request.buttons) : answer;
}

QString QtDialogService::AskFileName(QWidget* parent, bool save, const FileDialogOptions& options) {
    ArrowCursor arrow;
    QFileDialog dialog(parent, options.title, QDir::currentPath());
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open dialog lets a name be typed that is not there yet; the load reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(options.filter);
    dialog.setDefaultSuffix(options.defaultSuffix);
    // The replace question is asked by GetSaveFileName, through this service like every box.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!options.initialName.isEmpty())
        dialog.selectFile(options.initialName);
    const int result = dialog.exec();
    dialog.hide();
    RepaintAfterClose(parent);
    if (result != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

QStringList QtDialogService::AskFileNames(QWidget* parent, const FileDialogOptions& options) {
    ArrowCursor arrow;
    QFileDialog dialog(parent, options.title, QDir::currentPath());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(options.filter);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList names;
    for (const QString& name : dialog.selectedFiles())
        names << QFileInfo(name).absoluteFilePath();
    return names;
}

QString QtDialogService::AskFolder(QWidget* parent, const QString& caption, const QString& start) {
    ArrowCursor arrow;
    QString folder = QFileDialog::getExistingDirectory(parent, caption, start);
    RepaintAfterClose(parent);
    return folder;
}

int QtDialogService::RunModal(QDialog& dialog) {
    ArrowCursor arrow;
    const int result = dialog.exec();
    dialog.hide();
    RepaintAfterClose(dialog.parentWidget() ? dialog.parentWidget() : QApplication::activeWindow());
    return result;
}

} // namespace shelvarium
