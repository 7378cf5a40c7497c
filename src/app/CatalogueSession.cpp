#include "app/CatalogueSession.h"

#include "catalogue/DatafileMerge.h"
#include "catalogue/ShelvariumDatafile.h"
#include "common/DialogService.h"
#include "dialogs/MemoText.h"

#include <QFile>

namespace shelvarium {

namespace {

FileDialogOptions DatafileDialog(const QString& title, const QString& initialName) {
    FileDialogOptions options;
    options.title = title;
    options.filter = QString::fromUtf8(kDatafileFilter);
    options.defaultSuffix = QStringLiteral("shv");
    options.initialName = initialName;
    options.changeDirectory = true; // "Shelvarium.tmp" then goes beside the chosen file
    return options;
}

} // namespace

TCatalogueSession::TCatalogueSession(TCatalogueSessionHost host, QObject* parent)
    : QObject(parent), host_(std::move(host)) {}

void TCatalogueSession::SetModified(bool value) {
    modified_ = value;
    emit ModifiedSet(value);
}

void TCatalogueSession::New() {
    fileName_.clear();
    document_ = CreateCatalogue();
    document_.SetTitle("Untitled");
    document_.SetLastDirectoryID("");
    currentDisc_ = IXMLDiscType();
    loaded_ = DatafileSnapshot();
    host_.ClearFileList();
    host_.UpdateCaption();
    host_.RebuildTree();
}

void TCatalogueSession::Open() {
    if (!QuerySaveChanges())
        return;
    QString path = host_.Dialogs->GetOpenFileName(
        host_.Window, DatafileDialog(QStringLiteral("Open Shelvarium datafile"), QString()));
    if (path.isEmpty())
        return;
    OpenDatafile(path);
}

bool TCatalogueSession::OpenDatafile(const QString& path) {
    // The file becomes FileName only once it has loaded: the catalogue that stays in memory
    // after a failure must not be saved over the file that failed.
    const QString previous = fileName_;
    fileName_ = path;
    bool loaded = false;
    try {
        loaded = LoadDatafile();
    } catch (...) {
        fileName_ = previous;
        throw;
    }
    if (!loaded) {
        fileName_ = previous;
        return false;
    }
    host_.UpdateCaption();
    IXMLDiscsType discs = document_.Discs();
    currentDisc_ = discs.ItemCount() >= 1 ? discs.Disc(0) : IXMLDiscType();
    try {
        host_.RebuildTree();
    } catch (...) {
        // The file is open and unchanged even when the first disc could not be shown.
        SetModified(false);
        throw;
    }
    SetModified(false);
    return true;
}

bool TCatalogueSession::LoadDatafile() {
    host_.ShowStatus(QStringLiteral("Loading datafile..."));
    DatafileSnapshot snapshot;
    IXMLShelvariumDataType loaded;
    try {
        loaded = ReadFileName(
            [this] {
                host_.Dialogs->ShowError(host_.Window,
                                         QStringLiteral("Error reading Shelvarium datafile."));
            },
            snapshot);
    } catch (...) {
        host_.ShowStatus(QString());
        throw;
    }
    if (loaded) {
        document_ = loaded;
        loaded_ = std::move(snapshot);
    }
    host_.ShowStatus(QString());
    return static_cast<bool>(loaded);
}

IXMLShelvariumDataType TCatalogueSession::ReadFileName(const std::function<void()>& onInflateError,
                                                       DatafileSnapshot& snapshot) const {
    return ReadDatafile(QFile::encodeName(fileName_).toStdString(), onInflateError, snapshot);
}

bool TCatalogueSession::Save() {
    if (!fileName_.isEmpty())
        return SaveDatafile();
    return SaveAs();
}

bool TCatalogueSession::SaveAs() {
    SaveUnderChosenName();
    return true; // as the save question expects: a cancelled name is no cancelled save
}

bool TCatalogueSession::SaveUnderChosenName() {
    QString path = host_.Dialogs->GetSaveFileName(
        host_.Window, DatafileDialog(QStringLiteral("Save Shelvarium datafile"),
                                     FromDocument(document_.Title()) + QStringLiteral(".shv")));
    if (path.isEmpty())
        return false;
    fileName_ = path;
    loaded_ = DatafileSnapshot(); // even when the write fails: this is another file now
    // The user has agreed to replace whatever is at the chosen name: nothing to merge with.
    WriteOver();
    return true;
}

void TCatalogueSession::WriteOver() {
    host_.ShowStatus(QStringLiteral("Saving datafile..."));
    DatafileSnapshot written;
    try {
        WriteDatafile(document_, QFile::encodeName(fileName_).toStdString(), written);
    } catch (...) {
        host_.ShowStatus(QString());
        throw;
    }
    loaded_ = std::move(written);
    SetModified(false);
    host_.ShowStatus(QString());
}

bool TCatalogueSession::SaveDatafile() {
    host_.ShowStatus(QStringLiteral("Saving datafile..."));
    MergingSave saved;
    try {
        saved = SaveDatafileMerging(document_, QFile::encodeName(fileName_).toStdString(), loaded_,
                                    host_.ResolveConflicts);
    } catch (const DatafileNotMergeable& error) {
        host_.ShowStatus(QString());
        return AskAfterUnmergeable(error);
    } catch (...) {
        host_.ShowStatus(QString());
        throw;
    }
    if (saved.outcome == MergingSave::Outcome::Cancelled) {
        host_.ShowStatus(QString());
        return false;
    }
    loaded_ = std::move(saved.snapshot);
    if (saved.outcome == MergingSave::Outcome::Merged) {
        document_ = saved.merged;
        host_.ShowReplacedCatalogue();
        host_.UpdateCaption();
        host_.ShowNotice(
            QStringLiteral("The datafile had been changed by another program: saved with "
                           "its changes and yours merged."));
    }
    SetModified(false);
    host_.ShowStatus(QString());
    return true;
}

bool TCatalogueSession::AskAfterUnmergeable(const DatafileNotMergeable& error) {
    MessageRequest question;
    question.icon = QMessageBox::Warning;
    question.caption = QString::fromUtf8(kApplicationTitle);
    question.text =
        QStringLiteral("The datafile has been changed by another program since it was loaded, "
                       "and cannot be merged with this catalogue:\n") +
        QString::fromStdString(error.what()) +
        QStringLiteral("\n\nOverwrite it with this catalogue, save this catalogue under "
                       "another name, or cancel?");
    question.buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    question.defaultButton = QMessageBox::Cancel;
    question.buttonTexts = {{QMessageBox::Yes, QStringLiteral("&Overwrite")},
                            {QMessageBox::No, QStringLiteral("Save &As...")}};
    switch (host_.Dialogs->Message(host_.Window, question)) {
    case QMessageBox::Yes:
        WriteOver();
        return true;
    case QMessageBox::No:
        return SaveUnderChosenName();
    default:
        return false;
    }
}

TCatalogueSession::DiskState TCatalogueSession::DatafileOnDisk() const {
    if (fileName_.isEmpty())
        return DiskState::Unchanged;
    try {
        return DatafileChanged(loaded_, QFile::encodeName(fileName_).toStdString(),
                               ChangeCheck::Quick)
                   ? DiskState::Changed
                   : DiskState::Unchanged;
    } catch (const std::exception&) {
        return DiskState::Unreadable;
    }
}

bool TCatalogueSession::ReloadDatafile() {
    host_.ShowStatus(QStringLiteral("Loading datafile..."));
    DatafileSnapshot snapshot;
    IXMLShelvariumDataType loaded;
    try {
        // No box: another program may still be writing it; the next change notice tries again.
        loaded = ReadFileName([] {}, snapshot);
    } catch (const std::exception&) {
    }
    if (!loaded) {
        host_.ShowStatus(QString());
        return false;
    }
    document_ = loaded;
    loaded_ = std::move(snapshot);
    host_.ShowReplacedCatalogue();
    host_.UpdateCaption();
    SetModified(false);
    host_.ShowStatus(QString());
    return true;
}

bool TCatalogueSession::QuerySaveChanges() {
    if (!modified_)
        return true;
    switch (host_.Dialogs->Confirm(host_.Window,
                                   QStringLiteral("Shelvarium datafile has changed.\n"
                                                  "Do you want to save this file first?"),
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                   QMessageBox::Yes)) {
    case QMessageBox::Yes:
        // A save the user cancelled at a merge question keeps the window open.
        return Save();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

} // namespace shelvarium
