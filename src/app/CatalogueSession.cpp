#include "app/CatalogueSession.h"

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
    IXMLShelvariumDataType loaded;
    try {
        loaded = ReadDatafile(QFile::encodeName(fileName_).toStdString(), [this] {
            host_.Dialogs->ShowError(host_.Window,
                                     QStringLiteral("Error reading Shelvarium datafile."));
        });
    } catch (...) {
        host_.ShowStatus(QString());
        throw;
    }
    if (loaded)
        document_ = loaded;
    host_.ShowStatus(QString());
    return static_cast<bool>(loaded);
}

void TCatalogueSession::Save() {
    if (!fileName_.isEmpty())
        SaveDatafile();
    else
        SaveAs();
}

void TCatalogueSession::SaveAs() {
    QString path = host_.Dialogs->GetSaveFileName(
        host_.Window, DatafileDialog(QStringLiteral("Save Shelvarium datafile"),
                                     FromDocument(document_.Title()) + QStringLiteral(".shv")));
    if (path.isEmpty())
        return;
    fileName_ = path;
    SaveDatafile();
}

void TCatalogueSession::SaveDatafile() {
    host_.ShowStatus(QStringLiteral("Saving datafile..."));
    try {
        WriteDatafile(document_, QFile::encodeName(fileName_).toStdString());
    } catch (...) {
        host_.ShowStatus(QString());
        throw;
    }
    SetModified(false);
    host_.ShowStatus(QString());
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
        Save();
        return true;
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

} // namespace shelvarium
