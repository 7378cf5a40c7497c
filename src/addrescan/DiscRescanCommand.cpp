/*
 * Runs the rescan of the current disc. It asks for a source, checks that the source is a
 * directory, and hands the read to the add command, which fills a detached disc of a new scratch
 * catalogue. Once that read completes, the rescan's report is shown. Only on acceptance is the
 * open catalogue changed: the disc's tree is replaced through the model, dated today, and the disc
 * is made current and shown again.
 */
#include "addrescan/DiscRescanCommand.h"

#include "addrescan/DiscAddCommand.h"
#include "addrescan/RescanDialog.h"
#include "common/DialogService.h"
#include "dialogs/MemoText.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImport.h"
#include "reader/DiscProposal.h"
#include "reader/DiscRescan.h"

#include <QFile>

#include <memory>

namespace shelvarium {

bool DiscRescanCommand::CanRescan(const DiscView& disc) {
    return disc && !IsVirtualDisc(disc);
}

void DiscRescanCommand::DiscRescanActionExecute() {
    const DiscView disc = host_.Model->CurrentDisc();
    // The add command owns the only reader, so nothing starts while one of its reads is under way.
    if (!CanRescan(disc) || host_.Reading->Reading())
        return;

    auto dialog =
        std::make_unique<RescanDialog>(*host_.Dialogs, host_.Environment, disc, host_.MainWindow);
    if (host_.Dialogs->Exec(*dialog) != QDialog::Accepted)
        return;
    // encodeName gives the path in the local file-name encoding that DirectoryExists and the
    // reader take.
    const std::string source = QFile::encodeName(dialog->SourceDirectory()).toStdString();
    const bool includeFilenames = dialog->IncludeFilenames();
    const bool isVolume = dialog->SourceIsVolume();
    // The choices are copied out first, so the dialog is gone before the information box or the
    // reading window appears.
    dialog.reset();
    if (source.empty() || !DirectoryExists(source)) {
        host_.Dialogs->ShowInformation(host_.MainWindow, InvalidDirectoryText());
        return;
    }

    // The new reading goes into a disc outside the catalogue: until "Apply" nothing that is
    // saved changes. It lives in a catalogue of its own, which also hands out its IDs (replaced
    // on "Apply"), so that the worker never touches the open one.
    const CatalogueView scratch = CreateCatalogue();
    const DiscView fresh = scratch.NewDetachedDisc();
    const QString title = FromDocument(disc.Title());
    host_.Reading->ReadForRescan(scratch, fresh, source, includeFilenames, isVolume, title,
                                 [this, disc, fresh, source, isVolume, title] {
                                     ShowReport(disc, fresh, source, isVolume, title);
                                 });
}

void DiscRescanCommand::ShowReport(const DiscView& disc, const DiscView& fresh,
                                   const std::string& source, bool isVolume, const QString& title) {
    DiscRescan rescan(disc, fresh, DescribeSource(source, isVolume));
    RescanReportDialog report(rescan.Report(), title, host_.MainWindow);
    if (host_.Dialogs->Exec(report) != QDialog::Accepted)
        return;
    // Tests can fix the date through Environment.Today; when it is unassigned, the system date is
    // used.
    const QDate today = host_.Environment.Today ? host_.Environment.Today() : QDate::currentDate();
    const std::string readDate = ReadDateText(today.year(), today.month(), today.day());
    // The rescan writes the fresh tree into the document the model passes in, stamped with
    // readDate.
    host_.Model->ReplaceDiscTree(
        disc, [&](const CatalogueView& document) { rescan.Apply(document, readDate); });
    host_.Model->SetCurrentDisc(disc);
    if (host_.ShowCurrentDisc)
        host_.ShowCurrentDisc();
}

} // namespace shelvarium
