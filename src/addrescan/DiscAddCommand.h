// The "&Add" and "&Stop reading" commands: the add-disc dialog, the check of the source, the
// new disc, the read with the reading window up and the main window disabled, and a close of
// the main window that arrives while a disc is read.
//
// The walk runs on a thread of its own into a disc of a scratch catalogue; when it ends, the
// window's thread moves what was read into the new disc and restores the windows. The window's
// event loop runs on meanwhile; nothing pumps it.
//
// The main window keeps one DiscAddCommand for its whole life and hands it its pieces:
//   DiscAddHost host;
//   host.MainWindow = this;  host.Dialogs = &Dialogs();
//   host.Model = &session.Model();
//   host.DirReader = DirReader.get();  host.ReadingDiscForm = ReadingDiscForm.get();
//   host.DiscInfoDockingForm = DiscInfoDockingForm.get();
//   host.ShowStatus = [this](const QString& text) { ShowStatus(text); };
//   host.ShowCurrentDisc = [this] { FinishDiscChange(); };
//   DiscAdd = std::make_unique<DiscAddCommand>(std::move(host));
// and calls DiscAddActionExecute / DiscStopReadingActionExecute from its two handlers and
// DeferClose first thing in its close handler.
#pragma once

#include "addrescan/AddDiscDialog.h"
#include "catalogue/CatalogueModel.h"
#include "catalogue/ShelvariumData.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImport.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace shelvarium {

class DiscImage;
class StepwiseTreeCopy;

class DialogService;
class DiscPanel;
class ReadingDiscWindow;

// What the commands use of the main window. Every pointer must outlive the command object;
// DiscInfoDockingForm may be null.
struct DiscAddHost {
    // Parent of the dialog and its boxes; disabled while a disc is read, closed again after a
    // close that had to wait for the read.
    QWidget* MainWindow = nullptr;
    DialogService* Dialogs = nullptr;
    // The open catalogue: the new disc is appended (a document made when there is none) and
    // made current, and what the read found attached to it, all through its operations.
    CatalogueModel* Model = nullptr;
    // The one reader; the command sets it up (Recurse, Mask "*.*", the import's callbacks,
    // OnFinished) and owns those settings from then on. It walks on the command's thread;
    // ProcessMessages, when the owner sets it, is called there.
    DirectoryReader* DirReader = nullptr;
    ReadingDiscWindow* ReadingDiscForm = nullptr;
    // The main window's own disc-properties panel, emptied when a new disc is taken over.
    DiscPanel* DiscInfoDockingForm = nullptr;
    // A text with the busy cursor and only "&Stop reading" enabled; "" undoes it.
    std::function<void(const QString&)> ShowStatus;
    // The window's end of every add: the tree shows the current disc selected, the catalogue
    // is marked modified and the status cleared.
    std::function<void()> ShowCurrentDisc;
    // Runs on each new add-disc dialog before it is shown: the place to restore its kept
    // settings and assign its OnSaveSettings.
    std::function<void(AddDiscDialog&)> PrepareAddDialog;
    // The volumes and today's date the dialog shows; tests replace them.
    AddDiscEnvironment Environment;
    // Shows an error that ended a read, once the windows are restored; unassigned means the
    // dialog service's error box.
    std::function<void(std::exception_ptr)> ShowError;
};

class DiscAddCommand {
public:
    explicit DiscAddCommand(DiscAddHost host);
    // A read still running is stopped and waited for, and nothing of it is kept (the main
    // window defers its close until the read has ended, so this happens only at a forced
    // end). Touches no other host piece, so they may go before or after it; the reader's
    // callbacks point here, so the reader must not be started once the command is gone.
    ~DiscAddCommand();
    DiscAddCommand(const DiscAddCommand&) = delete;
    DiscAddCommand& operator=(const DiscAddCommand&) = delete;

    // The "&Add" command. Returns once the read has begun (a virtual disc is complete at
    // once); when the read ends, what it found becomes the disc's tree and the window shows it.
    // Cancel changes nothing; a source that is no directory is answered with "Invalid
    // directory." and changes nothing. A source that cannot be started is thrown after the
    // windows are restored; an error during the read is shown through ShowError after the
    // disc, as far as it was read, is kept.
    void DiscAddActionExecute();
    // Disc > "Add image...": a file dialog for disc images, then AddImages with those chosen.
    void DiscAddImageActionExecute();
    // Adds each image file, one after another (the next once the read of the one before has
    // ended), each through its own add-disc dialog that proposes the title from the image's
    // volume identifier and has the image as its source (the choices the dialog keeps are
    // left as they were). An image that cannot be read is reported in the error box and the
    // next one follows; a close of the main window drops those still waiting.
    void AddImages(const QStringList& paths);
    // The "&Stop reading" command: the read ends within one entry and keeps what it found. A
    // refused stop (the start directory has gone) is shown in the error box here, so that the
    // read goes on with its status and windows intact.
    void DiscStopReadingActionExecute();

    // The read of a rescan: source into disc (a detached disc of scratch, which hands out its
    // IDs and which nobody else touches until the read has ended), with the reading window up
    // showing title, the main window disabled and "&Stop reading" live, as Add reads; the
    // catalogue is not changed. Returns at once; completed runs on the window's thread once the
    // read has ended, only when it was neither stopped (by the stop command or a close of the main
    // window) nor ended by an error (which is shown): otherwise the caller changes nothing.
    // An error completed throws is shown likewise. Nothing when a read is under way.
    void ReadForRescan(const CatalogueView& scratch, const DiscView& disc,
                       const std::string& source, bool includeFilenames, bool oneFileSystem,
                       const QString& title, std::function<void()> completed);

    // True from the moment the reading window is shown until the read has ended and what it
    // found is in the catalogue.
    bool Reading() const { return reading_; }
    // For the main window's close handler: false when no disc is being read (close as usual).
    // True while reading: the read is asked to stop, the close request must be refused, and the
    // main window is asked to close again once the read has ended and no modal box (such as
    // the error box of a failed read or of a refused stop) is open, so that the save question
    // comes with the whole catalogue and nothing is destroyed under the running walk.
    bool DeferClose();
    // True between a deferred close and the repeated close request.
    bool ClosePending() const { return closePending_; }

    // The import that builds the disc; its handles are released after each read.
    const DiscImport& Import() const { return import_; }

private:
    // The add through the dialog; with an image (already read) the dialog is set to it.
    void AddThroughDialog(const QString& imagePath, std::shared_ptr<const DiscImage> image);
    void AddNextImage();
    // Shows the reading window over the disabled main window and starts the walk of source
    // (an image when image is set) into disc of scratch on the worker. ended runs on the
    // window's thread when the walk has ended, with whether it was stopped and whether an
    // error ended it, and finish, which ended must call once (now or later): it ends the read
    // (Reading() is false again), shows that error and goes on with a deferred close or the
    // next image. A start that fails runs ended and throws.
    void
    StartRead(const QString& title, const std::string& source,
              std::shared_ptr<const DiscImage> image, const CatalogueView& scratch,
              const DiscView& disc, bool includeFilenames,
              std::function<void(bool stopped, bool failed, std::function<void()> finish)> ended);
    // On the window's thread once the worker has ended.
    void WalkEnded();
    // Copies tree in turns of the event loop of about 10 ms each, then runs then (its error
    // is shown and ends the read).
    void CopyInTurns(std::shared_ptr<StepwiseTreeCopy> tree, std::function<void()> then);
    // The reading window hidden, the main window enabled, the status cleared.
    void RestoreWindows();
    void SetUpReader();
    void ShowError(std::exception_ptr error);

    DiscAddHost host_;
    DiscImport import_;
    // The receiver of what the worker posts; gone with the command, and what it had not yet
    // received with it.
    QObject context_;
    std::unique_ptr<QThread> worker_;
    std::exception_ptr walkError_; // written by the worker, read after it has ended
    std::function<void(bool stopped, bool failed, std::function<void()> finish)> ended_;
    // The directory entered last, handed from the worker to the reading window: one pending
    // update at a time, however fast directories are entered.
    std::mutex enteredMutex_;
    std::string entered_;
    bool enteredPosted_ = false;
    QStringList imagesWaiting_;
    bool reading_ = false;
    bool closePending_ = false;
    bool stopped_ = false;
};

// "Invalid directory."
QString InvalidDirectoryText();
// "Reading disc information..."
QString ReadingDiscStatusText();
// The file dialog's filter for "Add image...": disc images, and any file.
QString DiscImageFilter();

} // namespace shelvarium
