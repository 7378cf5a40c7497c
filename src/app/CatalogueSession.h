// The one open catalogue: its datafile's name and the catalogue model (the document, whether it
// changed and the current disc), with New, Open, Save and Save As and the question whether to
// save changes. The window that shows the catalogue is reached only through the host given at
// construction, and follows the model's changes as one of its listeners.
#pragma once

#include "catalogue/CatalogueMerge.h"
#include "catalogue/CatalogueModel.h"
#include "catalogue/DatafileIdentity.h"
#include "catalogue/ShelvariumData.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace shelvarium {

class DatafileNotMergeable;
class DialogService;

// The filter of the datafile dialogs. Qt matches it without regard to case, so it also takes
// the upper-case "*.SHV" names that older copies of the program wrote.
inline constexpr const char* kDatafileFilter = "Shelvarium datafiles (*.shv)";

// What the session needs of the window that shows the catalogue. All are required.
struct CatalogueSessionHost {
    QWidget* Window = nullptr; // the parent of the boxes and dialogs
    DialogService* Dialogs = nullptr;
    // The status line: a text while a long operation runs, empty at its end.
    std::function<void(const QString&)> ShowStatus;
    // The window title from the catalogue's Title.
    std::function<void()> UpdateCaption;
    // Empties the file list.
    std::function<void()> ClearFileList;
    // Rebuilds the tree from Document with CurrentDisc selected; leaves the catalogue modified.
    std::function<void()> RebuildTree;
    // Document was replaced by another version of the same catalogue (reloaded, or merged with
    // what another program saved): show it with the disc and folder that were selected, where
    // they are still there. Leaves the catalogue modified.
    std::function<void()> ShowReplacedCatalogue;
    // The discs and settings that both this catalogue and the datafile changed since it was
    // loaded: set each one's choice, or return false to cancel the save.
    ConflictResolver ResolveConflicts;
    // A note in the status line that needs no answer (the datafile changed on disk, a merge).
    std::function<void(const QString&)> ShowNotice;
    // Runs work (a load's read, a save's write) on a worker thread and afterwards, on the
    // window's thread, then with what work threw (none when it ran through); the window takes
    // no input that could change the catalogue meanwhile. Optional: unassigned, both run at
    // once on the calling thread.
    std::function<void(std::function<void()> work, std::function<void(std::exception_ptr)> then)>
        RunOnWorker;
    // Shows an error of a load or save in the error box. Optional: unassigned, the error is
    // thrown on to whoever runs the end of the operation.
    std::function<void(std::exception_ptr)> ShowError;
};

// What follows an operation that may end later, on the window's thread: true when it went
// through, false when the user cancelled it (or a load failed and was reported). Not called
// when an error ended it (the error box shows it).
using TThen = std::function<void(bool)>;

class CatalogueSession : public QObject {
    Q_OBJECT
public:
    explicit CatalogueSession(CatalogueSessionHost host, QObject* parent = nullptr);

    // Full path that Save writes; empty for a catalogue never opened from or saved to a file.
    const QString& FileName() const { return fileName_; }
    // A new name has no loaded version to merge with.
    void SetFileName(const QString& path) {
        fileName_ = path;
        loaded_ = DatafileSnapshot();
    }
    // The owner of the document, its modified state and the current disc: every change of
    // them is one of its operations.
    CatalogueModel& Model() { return model_; }
    const CatalogueModel& Model() const { return model_; }
    // Changed since it was opened, saved or created at start-up; mirrors Save's enabled state
    // whenever no long operation runs.
    bool Modified() const { return model_.Modified(); }
    // The only writer of Modified. Every call signals ModifiedSet, also one that repeats the
    // value: Save follows the flag even when a long operation has switched it off.
    void SetModified(bool value) { model_.SetModified(value); }
    // Always set once start-up has ended; replaced as a whole by New and Open. For reading.
    CatalogueView Document() const { return model_.Document(); }
    // The disc the panel shows and Remove and Edit properties act on; none is allowed.
    DiscView CurrentDisc() const { return model_.CurrentDisc(); }
    void SetCurrentDisc(const DiscView& disc) { model_.SetCurrentDisc(disc); }

    // A new, untitled catalogue (Title "Untitled", no LastDirectoryID, no current disc), shown
    // with an empty file list, its title and its tree; left modified by the rebuild.
    void New();
    // Asks for a datafile and opens it, after the save question; nothing when either is
    // cancelled.
    void Open();
    // Opens the datafile at path, read on the worker; then with true once it is shown. False,
    // with the previous catalogue, its name and its state kept, when the file did not
    // decompress (reported with "Error reading Shelvarium datafile."); other failures are
    // errors, with the previous catalogue kept likewise.
    void OpenDatafile(const QString& path, TThen then = {});
    // Reads the datafile FileName names into Document on the calling thread, for tools that
    // drive the session without a window. False after a decompression failure, reported as
    // OpenDatafile reports it; other failures throw. Document changes only on success; the
    // status line is cleared in every case.
    bool LoadDatafile();
    // Save: to FileName, or Save As for an unnamed catalogue. then with false when the user
    // cancelled a save that another program's changes to the datafile had turned into a
    // question.
    void Save(TThen then = {});
    // Asks for a name (the catalogue's Title and ".shv" proposed) and saves there; nothing
    // saved when cancelled, and then with true all the same (a cancelled name is no cancelled
    // save to the save question).
    void SaveAs(TThen then = {});
    // Writes Document to FileName on the worker and clears Modified; a failure is an error
    // with Modified as it was. When another program has written the datafile since it was
    // loaded or saved here, the two are merged disc by disc (the conflicts asked through the
    // host, on the window's thread) and the merged catalogue is written and becomes Document;
    // when what is there cannot be merged with, the user chooses to overwrite it, save under
    // another name, or cancel. then with false when the user cancelled: Document, Modified and
    // the datafile are then as they were.
    void SaveDatafile(TThen then = {});
    // Asks to save a modified catalogue; then with false when the user cancelled. A failed
    // save is an error, so then is not called and the caller stops as well.
    void QuerySaveChanges(TThen then);

    // Whether the datafile on disk is still the one loaded or last saved here.
    enum class DiskState { Unchanged, Changed, Unreadable };
    DiskState DatafileOnDisk() const;
    // Reads FileName again (on the worker) into Document after another program changed it, for
    // a catalogue without changes of its own; shown with the selection kept. then with false,
    // with nothing changed, when it cannot be read now (another program may still be writing
    // it).
    void ReloadDatafile(TThen then);

signals:
    void ModifiedSet(bool modified);

private:
    // work on the worker through the host (or here), then end on this thread; an error that
    // end throws is shown as one of work is.
    void Run(std::function<void()> work, std::function<void(std::exception_ptr)> end);
    // Shows error through the host, or throws it on.
    void Fail(std::exception_ptr error);
    // Runs call on the window's thread and waits for it (a worker asking the user).
    void OnWindowThread(const std::function<void()>& call);
    void ReportInflateError();
    // Writes Document to FileName whatever is there now (Save As, or Overwrite).
    void WriteOver(TThen then);
    // The question after a save found a datafile it cannot merge with; false when cancelled.
    void AskAfterUnmergeable(const DatafileNotMergeable& error, TThen then);
    // Save As without the question's meaning of a cancel: false when no name was chosen.
    void SaveUnderChosenName(TThen then);

    CatalogueSessionHost host_;
    QString fileName_;
    CatalogueModel model_;
    // The datafile as it was loaded from or saved to FileName: the base of a merge.
    DatafileSnapshot loaded_;
};

} // namespace shelvarium
