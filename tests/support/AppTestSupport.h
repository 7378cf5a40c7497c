// Shared pieces of the main-window tests: a fresh main window per test in its own temporary
// current directory, answered by the scripted dialog service, with its settings file and the
// desktop's file-type binding in temporary folders of their own, and small datafile fixtures.
#pragma once

#include "app/MainWindow.h"
#include "app/ShelvariumApplication.h"
#include "catalogue/ShelvariumDatafile.h"
#include "reader/DirectoryReader.h"
#include "support/MessagePass.h"
#include "support/ScriptedDialogService.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <QDate>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Runs a test object under the program's own application object, so that its exception
// handling is the one under test.
#define SHELVARIUM_APP_TEST_MAIN(TestObject)                                                       \
    int main(int argc, char** argv) {                                                              \
        shelvarium::ShelvariumApplication app(argc, argv);                                         \
        app.setQuitOnLastWindowClosed(false);                                                      \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

namespace apptest {

using namespace shelvarium;

inline const QStringList kAllActions = {
    "FileNewAction",  "FileOpenAction", "FileSaveAction", "FileSaveAsAction",
    "FileInfoAction", "FileExitAction", "DiscAddAction",  "DiscRemoveAction",
    "DiscInfoAction", "SearchAction",   "AboutAction",    "DiscStopReadingAction"};

inline QStringList Without(QStringList list, const QStringList& removed) {
    for (const QString& r : removed)
        list.removeAll(r);
    return list;
}

inline const QStringList kIdleClean =
    Without(kAllActions, {"FileSaveAction", "DiscStopReadingAction"});
inline const QStringList kIdleModified = Without(kAllActions, {"DiscStopReadingAction"});
inline const QStringList kBusy = {"DiscStopReadingAction"};

inline const QString kSaveQuestion =
    "Shelvarium datafile has changed.\nDo you want to save this file first?";

// One test's world: a temporary folder as the current directory, the scripted dialogs, a
// folder for the settings file, temporary XDG data and configuration folders for the
// file-type binding (so that no test touches the real home) and, once started, the main window.
class Session {
public:
    Session() : dialogs_(std::make_unique<ScriptedDialogService>()), dialogs(dialogs_.get()) {
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        const QDir desktop(desktop_.path());
        for (const char* sub : {"settings", "data", "config", "bin"})
            desktop.mkpath(QLatin1String(sub));
        settingsDirectory = desktop.filePath(QStringLiteral("settings"));
        SetEnvironment("XDG_DATA_HOME", desktop.filePath(QStringLiteral("data")));
        SetEnvironment("XDG_CONFIG_HOME", desktop.filePath(QStringLiteral("config")));
        // Qt keeps the settings folder it found first for the whole process; the file dialog
        // writes its state there when it closes, which would make the folder of the first
        // test again after it was removed.
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope,
                               desktop.filePath(QStringLiteral("config")));
        // The start refreshes the MIME and desktop databases with tools that run on after the
        // test has gone; these do nothing, so nothing writes into the folders as they are
        // removed.
        const QString bin = desktop.filePath(QStringLiteral("bin"));
        for (const char* tool : {"update-mime-database", "update-desktop-database"}) {
            QFile stub(bin + QLatin1Char('/') + QLatin1String(tool));
            if (stub.open(QIODevice::WriteOnly))
                stub.write("#!/bin/sh\nexit 0\n");
            stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        SetEnvironment("PATH", bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        // The add-disc dialog's "System item" list and read date do not depend on the machine.
        environment.Volumes = [] { return QList<Volume>{}; };
        environment.Today = [] { return QDate(2024, 2, 29); };
    }
    ~Session() {
        form.reset();
        QDir::setCurrent(previousDir_);
        for (const auto& [name, value] : previousEnvironment_) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the program with these command-line arguments, without showing its window yet.
    MainWindow& Create(const QStringList& arguments = {}) {
        if (!dialogs_) {
            dialogs_ = std::make_unique<ScriptedDialogService>();
            dialogs = dialogs_.get();
        }
        MainWindowSetup setup;
        setup.Dialogs = std::move(dialogs_);
        setup.SettingsDirectory = settingsDirectory;
        setup.AddDialogEnvironment = environment;
        setup.PrepareReader = prepareReader;
        form = std::make_unique<MainWindow>(arguments, std::move(setup));
        return *form;
    }
    // Starts the program with these command-line arguments and shows its window.
    MainWindow& Start(const QStringList& arguments = {}) {
        Create(arguments).show();
        return *form;
    }
    // Starts the program with the datafile at path, as opening it from the desktop does, and
    // waits until its window is on screen.
    MainWindow& StartShown(const QString& path) {
        MainWindow& started = Start({path});
        [&] { QVERIFY(QTest::qWaitForWindowExposed(&started)); }();
        return started;
    }
    // Ends the running program: its window is destroyed, as at the end of the program, and
    // the scripted dialogs with it (dialogs is none until the next start).
    void End() {
        form.reset();
        dialogs = nullptr;
    }
    // Ends the running program and starts it again with fresh scripted dialogs; what the old
    // ones saw is gone.
    MainWindow& Restart(const QStringList& arguments = {}) {
        End();
        return Start(arguments);
    }

    // The settings file of the program.
    QString SettingsFile() const { return settingsDirectory + QStringLiteral("/Shelvarium.ini"); }
    QString XdgDataHome() const { return QDir(desktop_.path()).filePath(QStringLiteral("data")); }
    QString XdgConfigHome() const {
        return QDir(desktop_.path()).filePath(QStringLiteral("config"));
    }

    QString Path(const QString& name) const { return QDir(dir_.path()).absoluteFilePath(name); }
    QString Folder() const { return QFileInfo(dir_.path()).canonicalFilePath(); }

    // The main window, also while its constructor still runs the start-up.
    MainWindow* Window() const {
        if (form)
            return form.get();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<MainWindow*>(w))
                return f;
        return nullptr;
    }
    QAction* Action(const QString& name) const { return Window()->findChild<QAction*>(name); }
    // Runs the command name as its menu entry does; it must be enabled. Returns once the work
    // it started on a worker thread has ended and the window's thread has taken its result
    // (the event loop runs meanwhile, so steps queued with AtEachMessagePass run then).
    void Trigger(const QString& name) const {
        QAction* action = Action(name);
        QVERIFY2(action, qPrintable(name));
        QVERIFY2(action->isEnabled(), qPrintable(name));
        action->trigger();
        WaitForWork();
    }
    // Waits until no work of the window runs on a worker thread.
    void WaitForWork() const {
        QTRY_VERIFY_WITH_TIMEOUT(!Window() || !Window()->Working(), 60'000);
    }
    // The end of a test with the scripted dialogs: every box and dialog that came was expected,
    // and every one expected came.
    void VerifyDialogsAnswered() const {
        if (!dialogs)
            return;
        QVERIFY2(dialogs->Unexpected().isEmpty(),
                 qPrintable(dialogs->Unexpected().join(QLatin1Char('|'))));
        QVERIFY2(dialogs->Unused().isEmpty(), qPrintable(dialogs->Unused().join(QLatin1Char('|'))));
    }
    // Names of the enabled commands, in the order of the action table.
    QStringList EnabledActions() const {
        QStringList names;
        for (const QString& name : kAllActions)
            if (QAction* a = Action(name); a && a->isEnabled())
                names << name;
        return names;
    }

    std::unique_ptr<MainWindow> form;

    // Given to the next start: the folder of "Shelvarium.ini" and what the add-disc dialog
    // takes from the system.
    QString settingsDirectory;
    AddDiscEnvironment environment;
    // Given to the next start: runs on the window's directory reader (a test holds a read at a
    // chosen entry through its ProcessMessages).
    std::function<void(DirectoryReader&)> prepareReader;

private:
    void SetEnvironment(const char* name, const QString& value) {
        previousEnvironment_.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name)
                                                                                : QByteArray());
        qputenv(name, QFile::encodeName(value));
    }

    QTemporaryDir dir_;
    QTemporaryDir desktop_;
    QString previousDir_;
    std::vector<std::pair<const char*, QByteArray>> previousEnvironment_;
    std::unique_ptr<ScriptedDialogService> dialogs_;

public:
    ScriptedDialogService* dialogs; // owned by the form once started
};

// An empty file at path; a test that cannot make its fixture stops at once.
inline void MakeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot create %s", qPrintable(path));
}

// The folder at path with the folders above it.
inline void MakeDir(const QString& path) {
    if (!QDir().mkpath(path))
        qFatal("cannot create %s", qPrintable(path));
}

inline QString CurrentFolder() {
    return QFileInfo(QDir::currentPath()).canonicalFilePath();
}

// A datafile made by the program's own writer: a catalogue titled title with one disc per
// entry of discs.
inline void WriteCatalogue(const QString& path, const QString& title,
                           const QStringList& discs = {}) {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle(title.toStdString());
    int id = 0;
    for (const QString& d : discs) {
        DiscView disc = doc.Discs().Append();
        disc.SetTitle(d.toStdString());
        disc.Root().SetID(std::to_string(++id));
    }
    doc.SetLastDirectoryID(std::to_string(id));
    WriteDatafile(doc, QFile::encodeName(path).toStdString());
}

// The catalogue title stored in a datafile, read back from disk.
inline QString TitleInFile(const QString& path) {
    CatalogueView doc = ReadDatafile(QFile::encodeName(path).toStdString(), {});
    return doc ? QString::fromUtf8(doc.Title().data(), qsizetype(doc.Title().size()))
               : QStringLiteral("<unreadable>");
}

// data as one raw DEFLATE stored block, made by hand (no compressor involved).
inline QByteArray StoredDeflate(const QByteArray& data) {
    const auto n = static_cast<quint16>(data.size());
    QByteArray out;
    out.append(char(1)); // final block, stored
    out.append(char(n & 0xff)).append(char(n >> 8));
    out.append(char(~n & 0xff)).append(char((~n >> 8) & 0xff));
    return out + data;
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace apptest
