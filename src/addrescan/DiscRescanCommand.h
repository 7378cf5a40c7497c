// The "Rescan..." command: the source dialog for the current disc, a read into a catalogue of
// its own with the reading window (through the add command, which owns the reader and the stop
// command), the report, and on "Apply" the new tree in the disc and the window showing it.
#pragma once

#include "addrescan/AddDiscDialog.h"
#include "catalogue/CatalogueModel.h"
#include "catalogue/ShelvariumData.h"

#include <QDate>
#include <QWidget>

#include <functional>
#include <string>

namespace shelvarium {

class DialogService;
class DiscAddCommand;

// What the command uses of the main window. Every pointer must outlive the command object.
struct DiscRescanHost {
    QWidget* MainWindow = nullptr;
    DialogService* Dialogs = nullptr;
    // The open catalogue: its current disc is the one rescanned, its tree replaced through it
    // and made current again after an apply.
    CatalogueModel* Model = nullptr;
    // Reads with the reading window, the stop command and the deferred close of Add.
    DiscAddCommand* Reading = nullptr;
    // The window's end of an apply: the tree shows the current disc selected and the
    // catalogue is marked modified.
    std::function<void()> ShowCurrentDisc;
    // The volumes, identities and today's date; tests replace them.
    AddDiscEnvironment Environment;
};

class DiscRescanCommand {
public:
    explicit DiscRescanCommand(DiscRescanHost host) : host_(std::move(host)) {}

    // Whether "Rescan..." applies to disc: a disc that is not virtual.
    static bool CanRescan(const DiscView& disc);

    // The command. Cancel, a stopped read and "Discard" change nothing; a source that is no
    // directory is answered with "Invalid directory.". Returns once the read has begun; the
    // report follows when it has ended.
    void DiscRescanActionExecute();

private:
    // After a complete read: the report, and on "Apply" the new tree in disc.
    void ShowReport(const DiscView& disc, const DiscView& fresh, const std::string& source,
                    bool isVolume, const QString& title);

    DiscRescanHost host_;
};

} // namespace shelvarium
