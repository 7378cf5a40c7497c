/*
 * Carries out the load and save operations of the one open catalogue through its host. Long reads
 * and writes go through Run, which puts the work on the host's worker and then runs a completion
 * on the window's thread. That completion updates fileName_, loaded_ and the model and then calls
 * the TThen continuation. loaded_ is the snapshot of the datafile as last read or written here and
 * is the base SaveDatafile merges against. Errors from the work or from a completion go to Fail.
 * The save question, Save, Save As and the question after an unmergeable file chain into one
 * another through these continuations.
 */
#include "app/CatalogueSession.h"

#include "catalogue/DatafileMerge.h"
#include "catalogue/ShelvariumDatafile.h"
#include "common/DialogService.h"
#include "dialogs/MemoText.h"

#include <QFile>
#include <QThread>

#include <memory>
#include <utility>

namespace shelvarium {

namespace {

// Shared by the open and save dialogs; with the default suffix, a name typed without an extension
// is given ".shv".
FileDialogOptions DatafileDialog(const QString& title, const QString& initialName) {
    FileDialogOptions options;
    options.title = title;
    options.filter = QString::fromUtf8(kDatafileFilter);
    options.defaultSuffix = QStringLiteral("shv");
    options.initialName = initialName;
    options.changeDirectory = true; // "Shelvarium.tmp" then goes beside the chosen file
    return options;
}

// The datafile functions take the file name as bytes in the local file-name encoding.
std::string FileBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// What a read of the datafile on the worker hands back.
struct DatafileRead {
    CatalogueView document; // none after a failed inflate
    DatafileSnapshot snapshot;
    // Set by the inflate callback on the worker and read only by the completion, which reports it
    // on the window's thread.
    bool inflateFailed = false;
};

// A continuation is optional: an empty one is skipped rather than called.
void Call(const TThen& then, bool value) {
    if (then)
        then(value);
}

} // namespace

// Only ModifiedSet changes are turned into the signal; every other kind of change is left to the
// model's other listeners.
CatalogueSession::CatalogueSession(CatalogueSessionHost host, QObject* parent)
    : QObject(parent), host_(std::move(host)) {
    model_.Listen([this](const CatalogueChange& change) {
        if (change.kind == CatalogueChange::Kind::ModifiedSet)
            emit ModifiedSet(change.modified);
    });
}

// The name and merge base are cleared first, so the next Save asks for a name and has nothing to
// merge with.
void CatalogueSession::New() {
    fileName_.clear();
    const CatalogueView document = CreateCatalogue();
    document.SetTitle("Untitled");
    document.SetLastDirectoryID("");
    loaded_ = DatafileSnapshot();
    model_.ReplaceDocument(document, Replacement::New);
    host_.ClearFileList();
    host_.UpdateCaption();
    host_.RebuildTree();
}

// end is wrapped so an exception it throws, including one it rethrows from work, goes to Fail
// instead of up into the worker's caller. Without a worker, work runs here and its exception is
// caught, so end receives it exactly as it would from the host.
void CatalogueSession::Run(std::function<void()> work,
                           std::function<void(std::exception_ptr)> end) {
    auto guarded = [this, end = std::move(end)](std::exception_ptr error) {
        try {
            end(error);
        } catch (...) {
            Fail(std::current_exception());
        }
    };
    if (host_.RunOnWorker) {
        host_.RunOnWorker(std::move(work), std::move(guarded));
        return;
    }
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
    guarded(error);
}

void CatalogueSession::Fail(std::exception_ptr error) {
    // Without ShowError the error propagates to whoever ran the completion; with an inline Run,
    // that is the caller of the operation.
    if (!host_.ShowError)
        std::rethrow_exception(error);
    host_.ShowError(error);
}

// BlockingQueuedConnection runs call on this object's thread and blocks the worker until it
// returns. Issued from that same thread it would deadlock, which is why the direct call comes
// first.
void CatalogueSession::OnWindowThread(const std::function<void()>& call) {
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

void CatalogueSession::ReportInflateError() {
    host_.Dialogs->ShowError(host_.Window, QStringLiteral("Error reading Shelvarium datafile."));
}

void CatalogueSession::Open() {
    QuerySaveChanges([this](bool goOn) {
        if (!goOn)
            return;
        const QString path = host_.Dialogs->GetOpenFileName(
            host_.Window, DatafileDialog(QStringLiteral("Open Shelvarium datafile"), QString()));
        if (!path.isEmpty())
            OpenDatafile(path);
    });
}

void CatalogueSession::OpenDatafile(const QString& path, TThen then) {
    // The file becomes FileName only once it has loaded: the catalogue that stays in memory
    // after a failure must not be saved over the file that failed.
    host_.ShowStatus(QStringLiteral("Loading datafile..."));
    // Shared, so the worker's lambda and the completion both reach the same record.
    auto read = std::make_shared<DatafileRead>();
    Run(
        [read, file = FileBytes(path)] {
            // The inflate callback only sets a flag on the worker; the error box is shown later,
            // on the window's thread.
            read->document = ReadDatafile(
                file, [read] { read->inflateFailed = true; }, read->snapshot);
        },
        [this, read, path, then = std::move(then)](std::exception_ptr error) {
            if (read->inflateFailed)
                ReportInflateError();
            host_.ShowStatus(QString());
            if (error)
                std::rethrow_exception(error);
            // No document and no error means the inflate failed: then gets false, and the name,
            // snapshot and model stay as they were.
            if (!read->document)
                return Call(then, false);
            fileName_ = path;
            loaded_ = std::move(read->snapshot);
            model_.ReplaceDocument(read->document, Replacement::Opened);
            host_.UpdateCaption();
            try {
                host_.RebuildTree();
            } catch (...) {
                // The file is open and unchanged even when the first disc could not be shown.
                SetModified(false);
                // After Modified is cleared, the error still goes on through Run's wrapper to
                // Fail.
                throw;
            }
            SetModified(false);
            Call(then, true);
        });
}

// Runs synchronously, so the inflate callback shows the box directly. The try block only clears
// the status line before the exception goes on.
bool CatalogueSession::LoadDatafile() {
    host_.ShowStatus(QStringLiteral("Loading datafile..."));
    DatafileSnapshot snapshot;
    CatalogueView loaded;
    try {
        loaded = ReadDatafile(
            FileBytes(fileName_), [this] { ReportInflateError(); }, snapshot);
    } catch (...) {
        host_.ShowStatus(QString());
        throw;
    }
    if (loaded) {
        loaded_ = std::move(snapshot);
        model_.ReplaceDocument(loaded, Replacement::NewVersion);
    }
    host_.ShowStatus(QString());
    return static_cast<bool>(loaded);
}

void CatalogueSession::Save(TThen then) {
    if (!fileName_.isEmpty())
        SaveDatafile(std::move(then));
    else
        SaveAs(std::move(then));
}

void CatalogueSession::SaveAs(TThen then) {
    // As the save question expects: a cancelled name is no cancelled save.
    SaveUnderChosenName([then = std::move(then)](bool) { Call(then, true); });
}

// On a cancelled name dialog, then gets false and the name and merge base stay as they were.
void CatalogueSession::SaveUnderChosenName(TThen then) {
    QString path = host_.Dialogs->GetSaveFileName(
        host_.Window,
        DatafileDialog(QStringLiteral("Save Shelvarium datafile"),
                       FromDocument(model_.Document().Title()) + QStringLiteral(".shv")));
    if (path.isEmpty())
        return Call(then, false);
    fileName_ = path;
    loaded_ = DatafileSnapshot(); // even when the write fails: this is another file now
    // The user has agreed to replace whatever is at the chosen name: nothing to merge with.
    WriteOver(std::move(then));
}

// The written snapshot becomes the merge base only after the write succeeds. A failure leaves
// loaded_ as it was, which after Save As is an empty snapshot.
void CatalogueSession::WriteOver(TThen then) {
    host_.ShowStatus(QStringLiteral("Saving datafile..."));
    auto written = std::make_shared<DatafileSnapshot>();
    Run([written, document = model_.Document(),
         file = FileBytes(fileName_)] { WriteDatafile(document, file, *written); },
        [this, written, then = std::move(then)](std::exception_ptr error) {
            if (error) {
                host_.ShowStatus(QString());
                std::rethrow_exception(error);
            }
            loaded_ = std::move(*written);
            SetModified(false);
            host_.ShowStatus(QString());
            Call(then, true);
        });
}

// The outcome decides the completion's work. Cancelled changes nothing. Merged replaces the
// document and tells the user. Any other outcome only takes the new snapshot and clears Modified.
void CatalogueSession::SaveDatafile(TThen then) {
    host_.ShowStatus(QStringLiteral("Saving datafile..."));
    auto saved = std::make_shared<MergingSave>();
    // The worker asks about conflicts on the window's thread, holding the locks meanwhile.
    ConflictResolver resolve;
    // Without the host's resolver, resolve stays empty.
    if (host_.ResolveConflicts)
        resolve = [this](std::vector<MergeConflict>& conflicts) {
            // An exception from the question is carried back across the thread hop and rethrown on
            // the worker, where Run hands it to the completion.
            bool answer = false;
            std::exception_ptr error;
            OnWindowThread([&] {
                try {
                    answer = host_.ResolveConflicts(conflicts);
                } catch (...) {
                    error = std::current_exception();
                }
            });
            if (error)
                std::rethrow_exception(error);
            return answer;
        };
    // loaded_ stays as it is until the end: nothing changes it while the window is busy.
    Run([this, saved, document = model_.Document(), file = FileBytes(fileName_),
         resolve = std::move(
             resolve)] { *saved = SaveDatafileMerging(document, file, loaded_, resolve); },
        [this, saved, then = std::move(then)](std::exception_ptr error) {
            host_.ShowStatus(QString());
            // Only DatafileNotMergeable becomes the three-way question; any other error leaves
            // this catch and reaches Fail.
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const DatafileNotMergeable& unmergeable) {
                    return AskAfterUnmergeable(unmergeable, then);
                }
            }
            if (saved->outcome == MergingSave::Outcome::Cancelled)
                return Call(then, false);
            loaded_ = std::move(saved->snapshot);
            if (saved->outcome == MergingSave::Outcome::Merged) {
                model_.ReplaceDocument(saved->merged, Replacement::NewVersion);
                host_.ShowReplacedCatalogue();
                host_.UpdateCaption();
                host_.ShowNotice(
                    QStringLiteral("The datafile had been changed by another program: saved with "
                                   "its changes and yours merged."));
            }
            SetModified(false);
            host_.ShowStatus(QString());
            Call(then, true);
        });
}

// Yes is relabelled Overwrite and No Save As. Cancel is the default, so Enter does not overwrite
// the other program's file. Each branch passes then on, so the first caller still learns how the
// save ended.
void CatalogueSession::AskAfterUnmergeable(const DatafileNotMergeable& error, TThen then) {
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
        return WriteOver(std::move(then));
    case QMessageBox::No:
        return SaveUnderChosenName(std::move(then));
    default:
        return Call(then, false);
    }
}

// An unnamed catalogue has no file to compare and counts as unchanged. Any std::exception from the
// quick check yields Unreadable instead of an error.
CatalogueSession::DiskState CatalogueSession::DatafileOnDisk() const {
    if (fileName_.isEmpty())
        return DiskState::Unchanged;
    try {
        return DatafileChanged(loaded_, FileBytes(fileName_), ChangeCheck::Quick)
                   ? DiskState::Changed
                   : DiskState::Unchanged;
    } catch (const std::exception&) {
        return DiskState::Unreadable;
    }
}

void CatalogueSession::ReloadDatafile(TThen then) {
    host_.ShowStatus(QStringLiteral("Loading datafile..."));
    auto read = std::make_shared<DatafileRead>();
    Run(
        [read, file = FileBytes(fileName_)] {
            try {
                // No box: another program may still be writing it; the next change notice
                // tries again.
                read->document = ReadDatafile(
                    file, [] {}, read->snapshot);
            } catch (const std::exception&) {
            }
        },
        [this, read, then = std::move(then)](std::exception_ptr error) {
            if (error || !read->document) {
                host_.ShowStatus(QString());
                if (error)
                    std::rethrow_exception(error);
                return Call(then, false);
            }
            // Replaced as a new version of the same catalogue, so ShowReplacedCatalogue can keep
            // the selection where it still exists.
            loaded_ = std::move(read->snapshot);
            model_.ReplaceDocument(read->document, Replacement::NewVersion);
            host_.ShowReplacedCatalogue();
            host_.UpdateCaption();
            SetModified(false);
            host_.ShowStatus(QString());
            Call(then, true);
        });
}

// An unmodified catalogue skips the question. No goes on without saving, while Cancel or a closed
// box gives false.
void CatalogueSession::QuerySaveChanges(TThen then) {
    if (!model_.Modified())
        return Call(then, true);
    switch (host_.Dialogs->Confirm(host_.Window,
                                   QStringLiteral("Shelvarium datafile has changed.\n"
                                                  "Do you want to save this file first?"),
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                   QMessageBox::Yes)) {
    case QMessageBox::Yes:
        // A save the user cancelled at a merge question keeps the window open.
        return Save(std::move(then));
    case QMessageBox::No:
        return Call(then, true);
    default:
        return Call(then, false);
    }
}

} // namespace shelvarium
