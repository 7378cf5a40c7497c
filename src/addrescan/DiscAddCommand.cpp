#include "addrescan/DiscAddCommand.h"

#include "addrescan/ReadingWindow.h"
#include "catalogue/CatalogueCursor.h"
#include "common/DialogService.h"
#include "dialogs/DiscPanel.h"
#include "dialogs/MemoText.h"
#include "reader/DiscImage.h"
#include "reader/DiscRescan.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace shelvarium {

namespace {

std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The counts the read wrote into fresh, onto copy, the detached disc of the open catalogue
// that the tree was copied into (an absent count stays absent): the model then attaches copy
// whole.
void TakeCounts(const DiscView& copy, const DiscView& fresh) {
    const ElementCursor read(fresh);
    if (read.HasAttribute(names::kDirCount))
        copy.SetDirCount(read.Attribute(names::kDirCount));
    if (read.HasAttribute(names::kFileCount))
        copy.SetFileCount(read.Attribute(names::kFileCount));
}

// Asks window to close once the message loop is free of modal boxes, such as the error box
// that reports an error which ended the read: the save question must not stack on top of it.
void CloseWhenNoModalBox(QPointer<QWidget> window, int delay = 0) {
    QTimer::singleShot(delay, window, [window] {
        if (!window)
            return;
        if (QApplication::activeModalWidget())
            CloseWhenNoModalBox(window, 100);
        else
            window->close();
    });
}

} // namespace

QString InvalidDirectoryText() {
    return QStringLiteral("Invalid directory.");
}

QString ReadingDiscStatusText() {
    return QStringLiteral("Reading disc information...");
}

QString DiscImageFilter() {
    return QStringLiteral("Disc images (*.iso *.img *.udf);;All files (*)");
}

DiscAddCommand::DiscAddCommand(DiscAddHost host) : host_(std::move(host)) {
    SetUpReader();
}

DiscAddCommand::~DiscAddCommand() {
    if (!worker_)
        return;
    try {
        host_.DirReader->Stop();
    } catch (...) {
        // The start directory has gone: the walk ends by itself.
    }
    worker_->wait();
}

void DiscAddCommand::SetUpReader() {
    DirectoryReader& reader = *host_.DirReader;
    reader.Recurse = true;
    reader.Mask = "*.*";
    BindImport(reader, import_, false);
    reader.OnFinished = nullptr; // the window's side of the end runs once the worker has ended
    // Called on the worker for each directory: the reading window shows the last one entered.
    import_.OnDirectoryEntered = [this](const std::string& path) {
        std::lock_guard<std::mutex> lock(enteredMutex_);
        entered_ = path;
        if (enteredPosted_)
            return;
        enteredPosted_ = true;
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                std::string last;
                {
                    std::lock_guard<std::mutex> taken(enteredMutex_);
                    last.swap(entered_);
                    enteredPosted_ = false;
                }
                if (host_.ReadingDiscForm)
                    host_.ReadingDiscForm->SetCurrentDirectory(FromDocument(last));
            },
            Qt::QueuedConnection);
    };
}

void DiscAddCommand::DiscAddActionExecute() {
    if (reading_)
        return; // only the stop command may reach the read while it runs
    AddThroughDialog(QString(), nullptr);
}

void DiscAddCommand::DiscAddImageActionExecute() {
    if (reading_)
        return;
    FileDialogOptions options;
    options.title = QStringLiteral("Add image");
    options.filter = DiscImageFilter();
    AddImages(host_.Dialogs->GetOpenFileNames(host_.MainWindow, options));
}

void DiscAddCommand::AddImages(const QStringList& paths) {
    if (reading_ || closePending_)
        return;
    imagesWaiting_ = paths;
    AddNextImage();
}

void DiscAddCommand::AddNextImage() {
    while (!imagesWaiting_.isEmpty() && !reading_ && !closePending_) {
        const QString path = imagesWaiting_.takeFirst();
        try {
            // Read whole first: a damaged image is refused before any dialog or disc.
            std::shared_ptr<const DiscImage> image = DiscImage::Read(PathBytes(path));
            AddThroughDialog(path, std::move(image));
        } catch (const std::exception& error) {
            host_.Dialogs->ShowError(host_.MainWindow, QString::fromUtf8(error.what()));
        }
    }
}

void DiscAddCommand::AddThroughDialog(const QString& imagePath,
                                      std::shared_ptr<const DiscImage> image) {
    auto dialog =
        std::make_unique<AddDiscDialog>(*host_.Dialogs, host_.Environment, host_.MainWindow);
    if (host_.PrepareAddDialog)
        host_.PrepareAddDialog(*dialog);
    if (image) {
        dialog->ShowImageSource(imagePath, FromDocument(image->VolumeIdentifier()));
        // An image's path is no choice to keep for the next "&Add".
        dialog->OnSaveSettings = nullptr;
    }
    if (host_.Dialogs->Exec(*dialog) != QDialog::Accepted)
        return;

    const std::string source = PathBytes(dialog->SourceDirectory());
    // A source that names a disc image file is read as one; the image chosen for this dialog
    // has been read already.
    std::shared_ptr<const DiscImage> sourceImage;
    if (!source.empty() && !DirectoryExists(source)) {
        if (!DiscImage::IsImageFile(source)) {
            dialog.reset();
            host_.Dialogs->ShowInformation(host_.MainWindow, InvalidDirectoryText());
            return;
        }
        sourceImage = image && source == PathBytes(imagePath) ? image : DiscImage::Read(source);
    }

    const bool includeFilenames = dialog->IncludeFilenames();
    // A volume is one disc; a custom directory takes in what is mounted below it.
    host_.DirReader->OneFileSystem = dialog->SourceIsVolume();

    CatalogueModel& model = *host_.Model;
    const DiscFields fields = DiscInfoFields(dialog->DiscInfoDockingForm());
    const std::vector<DiscAttribute> extra =
        source.empty() ? std::vector<DiscAttribute>()
                       : SourceAttributes(DescribeSource(source, dialog->SourceIsVolume()));
    // From here on the disc is part of the catalogue, whatever happens to the read.
    const DiscView disc = model.AppendDisc(fields, extra);
    model.SetCurrentDisc(disc);
    const CatalogueView document = model.Document();
    dialog.reset();
    if (host_.DiscInfoDockingForm)
        ShowDiscInfo(DiscView(), *host_.DiscInfoDockingForm);

    if (source.empty()) {
        if (host_.ShowCurrentDisc)
            host_.ShowCurrentDisc();
        return;
    }

    // The worker reads into a catalogue of its own, which hands out the IDs that follow the
    // disc's Root; the open one is not touched while the window may still paint it.
    const CatalogueView scratch = CreateCatalogue();
    scratch.SetLastDirectoryID(document.LastDirectoryID());
    const DiscView fresh = scratch.NewDetachedDisc();
    fresh.Root().SetID(disc.Root().ID());
    StartRead(FromDocument(disc.Title()), source, std::move(sourceImage), scratch, fresh,
              includeFilenames,
              [this, document, disc, scratch, fresh](bool, bool, std::function<void()> finish) {
                  // What was read stays, however the read ended: copied into the open
                  // catalogue a piece at a time, with the reading window still up.
                  const DiscView copy = document.NewDetachedDisc();
                  auto tree = std::make_shared<StepwiseTreeCopy>(fresh, copy);
                  CopyInTurns(tree, [this, disc, copy, scratch, fresh, finish] {
                      TakeCounts(copy, fresh);
                      host_.Model->AttachDisc(disc, copy, scratch.LastDirectoryID());
                      RestoreWindows();
                      if (host_.ShowCurrentDisc)
                          host_.ShowCurrentDisc();
                      finish();
                  });
              });
}

void DiscAddCommand::ReadForRescan(const CatalogueView& scratch, const DiscView& disc,
                                   const std::string& source, bool includeFilenames,
                                   bool oneFileSystem, const QString& title,
                                   std::function<void()> completed) {
    if (reading_)
        return;
    host_.DirReader->OneFileSystem = oneFileSystem;
    StartRead(title, source, nullptr, scratch, disc, includeFilenames,
              [this, completed = std::move(completed)](bool stopped, bool failed,
                                                       std::function<void()> finish) {
                  RestoreWindows();
                  finish();
                  if (!stopped && !failed && completed)
                      completed();
              });
}

void DiscAddCommand::StartRead(
    const QString& title, const std::string& source, std::shared_ptr<const DiscImage> image,
    const CatalogueView& scratch, const DiscView& disc, bool includeFilenames,
    std::function<void(bool stopped, bool failed, std::function<void()> finish)> ended) {
    DirectoryReader& reader = *host_.DirReader;
    reading_ = true;
    stopped_ = false;
    walkError_ = nullptr;
    ended_ = std::move(ended);
    if (host_.ReadingDiscForm)
        host_.ReadingDiscForm->ShowFor(host_.MainWindow, title);
    if (host_.MainWindow)
        host_.MainWindow->setEnabled(false);
    if (host_.ShowStatus)
        host_.ShowStatus(ReadingDiscStatusText());

    try {
        if (image)
            reader.SetStartImage(source, std::move(image));
        else
            reader.SetStartDirectory(source);
    } catch (...) {
        // The source vanished after the check: no walk. The empty disc stays, as after a read
        // that found nothing.
        reading_ = false;
        const auto end = std::move(ended_);
        end(true, true, [] {});
        throw;
    }

    worker_.reset(QThread::create([this, &reader, scratch, disc, source, includeFilenames] {
        try {
            ReadIntoDisc(reader, import_, scratch, disc, source, includeFilenames);
        } catch (...) {
            walkError_ = std::current_exception();
        }
    }));
    QObject::connect(worker_.get(), &QThread::finished, &context_, [this] { WalkEnded(); });
    worker_->start();
}

void DiscAddCommand::WalkEnded() {
    worker_->wait();
    worker_.reset();
    const std::exception_ptr error = std::exchange(walkError_, nullptr);
    const auto ended = std::move(ended_);
    // However the end goes on (now, or after the copy's turns), it ends here.
    auto finish = [this, error] {
        reading_ = false;
        const bool closing = std::exchange(closePending_, false);
        // Asked again once the error box below (or any other box) has been answered.
        if (closing && host_.MainWindow)
            CloseWhenNoModalBox(host_.MainWindow);
        if (error)
            ShowError(error);
        if (closing)
            imagesWaiting_.clear();
        else
            AddNextImage();
    };
    try {
        ended(stopped_ || closePending_, error != nullptr, finish);
    } catch (...) {
        RestoreWindows();
        finish();
        ShowError(std::current_exception());
    }
}

void DiscAddCommand::CopyInTurns(std::shared_ptr<StepwiseTreeCopy> tree,
                                 std::function<void()> then) {
    if (!tree->Step(std::chrono::steady_clock::now() + std::chrono::milliseconds(10))) {
        QTimer::singleShot(0, &context_, [this, tree, then = std::move(then)]() mutable {
            CopyInTurns(std::move(tree), std::move(then));
        });
        return;
    }
    try {
        then();
    } catch (...) {
        RestoreWindows();
        reading_ = false;
        ShowError(std::current_exception());
    }
}

void DiscAddCommand::ShowError(std::exception_ptr error) {
    if (host_.ShowError) {
        host_.ShowError(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        host_.Dialogs->ShowError(host_.MainWindow, QString::fromUtf8(e.what()));
    } catch (...) {
        host_.Dialogs->ShowError(host_.MainWindow, QStringLiteral("Unknown error"));
    }
}

void DiscAddCommand::DiscStopReadingActionExecute() {
    stopped_ = true;
    try {
        host_.DirReader->Stop();
    } catch (const std::exception& error) {
        host_.Dialogs->ShowError(host_.MainWindow, QString::fromUtf8(error.what()));
    }
}

bool DiscAddCommand::DeferClose() {
    if (!reading_)
        return false;
    closePending_ = true;
    stopped_ = true;
    try {
        host_.DirReader->Stop();
    } catch (...) {
        // The start directory has gone, so the reader refuses to stop; the walk ends by itself
        // soon, and the close follows then.
    }
    return true;
}

void DiscAddCommand::RestoreWindows() {
    if (host_.ReadingDiscForm)
        host_.ReadingDiscForm->hide();
    if (host_.MainWindow)
        host_.MainWindow->setEnabled(true);
    if (host_.ShowStatus)
        host_.ShowStatus(QString());
}

} // namespace shelvarium
