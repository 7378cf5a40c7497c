#include "reading/DiscAddCommand.h"

#include "common/DialogService.h"
#include "dialogs/DiscInfoDockingFormUnit.h"
#include "dialogs/MemoText.h"
#include "reader/DiscImage.h"
#include "reader/DiscRescan.h"
#include "reading/ReadingDiscFormUnit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QTimer>

#include <exception>
#include <memory>

namespace shelvarium {

namespace {

std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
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

TDiscAddCommand::TDiscAddCommand(TDiscAddHost host) : host_(std::move(host)) {
    SetUpReader();
}

TDiscAddCommand::~TDiscAddCommand() = default;

void TDiscAddCommand::SetUpReader() {
    TDirReader& reader = *host_.DirReader;
    reader.Recurse = true;
    reader.Mask = "*.*";
    BindImport(reader, import_, false);
    reader.OnFinished = [this](TDirReader&) { FinishRead(); };
    // The walk runs on the GUI thread: the reading window repaints and its stop button works
    // only through this, as often as the reader's interval allows.
    reader.ProcessMessages = [] { QCoreApplication::processEvents(); };
    import_.OnDirectoryEntered = [this](const std::string& path) {
        if (host_.ReadingDiscForm)
            host_.ReadingDiscForm->SetCurrentDirectory(FromDocument(path));
    };
}

void TDiscAddCommand::DiscAddActionExecute() {
    if (reading_)
        return; // only the stop command may reach the read while it runs
    AddThroughDialog(QString(), nullptr);
}

void TDiscAddCommand::DiscAddImageActionExecute() {
    if (reading_)
        return;
    FileDialogOptions options;
    options.title = QStringLiteral("Add image");
    options.filter = DiscImageFilter();
    AddImages(host_.Dialogs->GetOpenFileNames(host_.MainWindow, options));
}

void TDiscAddCommand::AddImages(const QStringList& paths) {
    for (const QString& path : paths) {
        if (reading_ || closePending_)
            return;
        try {
            // Read whole first: a damaged image is refused before any dialog or disc.
            std::shared_ptr<const TDiscImage> image = TDiscImage::Read(PathBytes(path));
            AddThroughDialog(path, std::move(image));
        } catch (const std::exception& error) {
            host_.Dialogs->ShowError(host_.MainWindow, QString::fromUtf8(error.what()));
        }
    }
}

void TDiscAddCommand::AddThroughDialog(const QString& imagePath,
                                       std::shared_ptr<const TDiscImage> image) {
    auto dialog =
        std::make_unique<TAddTreeDialogForm>(*host_.Dialogs, host_.Environment, host_.MainWindow);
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
    std::shared_ptr<const TDiscImage> sourceImage;
    if (!source.empty() && !DirectoryExists(source)) {
        if (!TDiscImage::IsImageFile(source)) {
            dialog.reset();
            host_.Dialogs->ShowInformation(host_.MainWindow, InvalidDirectoryText());
            return;
        }
        sourceImage = image && source == PathBytes(imagePath) ? image : TDiscImage::Read(source);
    }

    TDirReader& reader = *host_.DirReader;
    const bool includeFilenames = dialog->IncludeFilenames();
    // A volume is one disc; a custom directory takes in what is mounted below it.
    reader.OneFileSystem = dialog->SourceIsVolume();

    IXMLShelvariumDataType& document = *host_.Document;
    if (!document)
        document = CreateCatalogue();
    // From here on the disc is part of the catalogue, whatever happens to the read.
    const IXMLDiscType disc = AppendDisc(document);
    *host_.CurrentDisc = disc;
    StoreDiscInfo(disc, dialog->DiscInfoDockingForm());
    if (!source.empty())
        RecordSource(disc, DescribeSource(source, dialog->SourceIsVolume()));
    dialog.reset();
    if (host_.DiscInfoDockingForm)
        ShowDiscInfo(IXMLDiscType(), *host_.DiscInfoDockingForm);

    if (source.empty()) {
        if (host_.RebuildTree)
            host_.RebuildTree();
        return;
    }

    reading_ = true;
    struct EndOfRead {
        TDiscAddCommand& command;
        ~EndOfRead() { command.EndRead(); }
    } endOfRead{*this};

    if (host_.ReadingDiscForm)
        host_.ReadingDiscForm->ShowFor(host_.MainWindow, FromDocument(disc.Title()));
    if (host_.MainWindow)
        host_.MainWindow->setEnabled(false);
    if (host_.ShowStatus)
        host_.ShowStatus(ReadingDiscStatusText());

    try {
        if (sourceImage)
            reader.SetStartImage(source, std::move(sourceImage));
        else
            reader.SetStartDirectory(source);
    } catch (...) {
        // The source vanished after the check: no walk, so no finish event either. The empty
        // disc stays, as after a read that found nothing.
        FinishRead();
        throw;
    }
    // The walk; FinishRead runs at its end, however it ends.
    ReadIntoDisc(reader, import_, document, disc, source, includeFilenames);
}

bool TDiscAddCommand::ReadForRescan(const IXMLShelvariumDataType& scratch, const IXMLDiscType& disc,
                                    const std::string& source, bool includeFilenames,
                                    bool oneFileSystem, const QString& title) {
    if (reading_)
        return false;
    TDirReader& reader = *host_.DirReader;
    reader.OneFileSystem = oneFileSystem;

    reading_ = true;
    stopped_ = false;
    rebuildAtEnd_ = false;
    struct EndOfRead {
        TDiscAddCommand& command;
        ~EndOfRead() { command.EndRead(); }
    } endOfRead{*this};

    if (host_.ReadingDiscForm)
        host_.ReadingDiscForm->ShowFor(host_.MainWindow, title);
    if (host_.MainWindow)
        host_.MainWindow->setEnabled(false);
    if (host_.ShowStatus)
        host_.ShowStatus(ReadingDiscStatusText());
    try {
        reader.SetStartDirectory(source);
    } catch (...) {
        FinishRead();
        throw;
    }
    ReadIntoDisc(reader, import_, scratch, disc, source, includeFilenames);
    return !stopped_ && !closePending_;
}

void TDiscAddCommand::DiscStopReadingActionExecute() {
    stopped_ = true;
    try {
        host_.DirReader->Stop();
    } catch (const std::exception& error) {
        host_.Dialogs->ShowError(host_.MainWindow, QString::fromUtf8(error.what()));
    }
}

bool TDiscAddCommand::DeferClose() {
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

void TDiscAddCommand::EndRead() {
    reading_ = false;
    rebuildAtEnd_ = true;
    import_.Clear();
    if (closePending_) {
        closePending_ = false;
        if (host_.MainWindow)
            CloseWhenNoModalBox(host_.MainWindow);
    }
}

void TDiscAddCommand::FinishRead() {
    if (host_.ReadingDiscForm)
        host_.ReadingDiscForm->hide();
    if (host_.MainWindow)
        host_.MainWindow->setEnabled(true);
    if (host_.ShowStatus)
        host_.ShowStatus(QString());
    if (host_.RebuildTree && rebuildAtEnd_)
        host_.RebuildTree();
}

} // namespace shelvarium
