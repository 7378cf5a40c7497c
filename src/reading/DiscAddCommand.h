// The "&Add" and "&Stop reading" commands: the add-disc dialog, the check of the source, the
// new disc, the read with the reading window up and the main window disabled, and a close of
// the main window that arrives while a disc is read.
//
// The main window keeps one TDiscAddCommand for its whole life and hands it its pieces:
//   TDiscAddHost host;
//   host.MainWindow = this;  host.Dialogs = &Dialogs();
//   host.Document = session.DocumentField();  host.CurrentDisc = session.CurrentDiscField();
//   host.DirReader = DirReader.get();  host.ReadingDiscForm = ReadingDiscForm.get();
//   host.DiscInfoDockingForm = DiscInfoDockingForm.get();
//   host.ShowStatus = [this](const QString& text) { ShowStatus(text); };
//   host.RebuildTree = [this] { RebuildTree(); };
//   DiscAdd = std::make_unique<TDiscAddCommand>(std::move(host));
// and calls DiscAddActionExecute / DiscStopReadingActionExecute from its two handlers and
// DeferClose first thing in its close handler.
#pragma once

#include "catalogue/ShelvariumData.h"
#include "reader/DiscImport.h"
#include "reader/ZepDirectoryReader.h"
#include "reading/AddDialogFormUnit.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QStringList>

#include <functional>
#include <memory>

namespace shelvarium {

class TDiscImage;

class DialogService;
class TDiscInfoDockingForm;
class TReadingDiscForm;

// What the commands use of the main window. Every pointer must outlive the command object;
// DiscInfoDockingForm may be null.
struct TDiscAddHost {
    // Parent of the dialog and its boxes; disabled while a disc is read, closed again after a
    // close that had to wait for the read.
    QWidget* MainWindow = nullptr;
    DialogService* Dialogs = nullptr;
    // The open catalogue's document (created when there is none) and its current disc (set to
    // the new disc).
    IXMLShelvariumDataType* Document = nullptr;
    IXMLDiscType* CurrentDisc = nullptr;
    // The one reader; the command sets it up (Recurse, Mask "*.*", the import's callbacks,
    // OnFinished, event processing) and owns those settings from then on.
    TDirReader* DirReader = nullptr;
    TReadingDiscForm* ReadingDiscForm = nullptr;
    // The main window's own disc-properties panel, emptied when a new disc is taken over.
    TDiscInfoDockingForm* DiscInfoDockingForm = nullptr;
    // A text with the busy cursor and only "&Stop reading" enabled; "" undoes it.
    std::function<void(const QString&)> ShowStatus;
    // The tree rebuild that ends every add: selects CurrentDisc, marks the catalogue modified
    // and clears the status.
    std::function<void()> RebuildTree;
    // Runs on each new add-disc dialog before it is shown: the place to restore its kept
    // settings and assign its OnSaveSettings.
    std::function<void(TAddTreeDialogForm&)> PrepareAddDialog;
    // The volumes and today's date the dialog shows; tests replace them.
    TAddDialogEnvironment Environment;
};

class TDiscAddCommand {
public:
    explicit TDiscAddCommand(TDiscAddHost host);
    // Must not run while Reading(): the main window defers its close until the read has ended.
    // Touches none of the host's pieces, so they may go before or after it; the reader's
    // callbacks point here, so the reader must not be started once the command is gone.
    ~TDiscAddCommand();
    TDiscAddCommand(const TDiscAddCommand&) = delete;
    TDiscAddCommand& operator=(const TDiscAddCommand&) = delete;

    // The "&Add" command. Returns when the disc is complete (after the whole read, which runs
    // here with the message loop pumped by the reader). Cancel changes nothing; a source that
    // is no directory is answered with "Invalid directory." and changes nothing. Errors are
    // thrown after the windows are restored and the disc, as far as it was read, is kept.
    void DiscAddActionExecute();
    // Disc > "Add image...": a file dialog for disc images, then AddImages with those chosen.
    void DiscAddImageActionExecute();
    // Adds each image file, one after another, each through its own add-disc dialog that
    // proposes the title from the image's volume identifier and has the image as its source
    // (the choices the dialog keeps are left as they were). An image that cannot be read is
    // reported in the error box and the next one follows.
    void AddImages(const QStringList& paths);
    // The "&Stop reading" command: the read ends within one entry and keeps what it found. A
    // refused stop (the start directory has gone) is shown in the error box here, so that the
    // read goes on with its status and windows intact.
    void DiscStopReadingActionExecute();

    // The read of a rescan: source into disc (a detached disc; scratch hands out its IDs), with
    // the reading window up showing title, the main window disabled and "&Stop reading" live,
    // as Add reads; the tree is not rebuilt. Returns false when the read was stopped (by the
    // stop command or a close of the main window): the caller then changes nothing.
    bool ReadForRescan(const IXMLShelvariumDataType& scratch, const IXMLDiscType& disc,
                       const std::string& source, bool includeFilenames, bool oneFileSystem,
                       const QString& title);

    // True from the moment the reading window is shown until the read has ended and the
    // windows are restored.
    bool Reading() const { return reading_; }
    // For the main window's close handler: false when no disc is being read (close as usual).
    // True while reading: the read is asked to stop, the close request must be refused, and the
    // main window is asked to close again once the read has ended and no modal box (such as
    // the error box of a failed read) is open, so that the save question comes with the whole
    // catalogue and nothing is destroyed under the running walk.
    bool DeferClose();
    // True between a deferred close and the repeated close request.
    bool ClosePending() const { return closePending_; }

    // The import that builds the disc; its handles are released after each read.
    const TDiscImport& Import() const { return import_; }

private:
    // The add through the dialog; with an image (already read) the dialog is set to it.
    void AddThroughDialog(const QString& imagePath, std::shared_ptr<const TDiscImage> image);
    void FinishRead();
    // However a read ends: reads are taken again, and a close deferred during it goes on.
    void EndRead();
    void SetUpReader();

    TDiscAddHost host_;
    TDiscImport import_;
    bool reading_ = false;
    bool closePending_ = false;
    // Off while a rescan reads: its tree changes only after the report.
    bool rebuildAtEnd_ = true;
    bool stopped_ = false;
};

// "Invalid directory."
QString InvalidDirectoryText();
// "Reading disc information..."
QString ReadingDiscStatusText();
// The file dialog's filter for "Add image...": disc images, and any file.
QString DiscImageFilter();

} // namespace shelvarium
