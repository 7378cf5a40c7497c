// Shared pieces of the main-window tests: a fresh main window per test in its own temporary
// current directory, answered by the scripted dialog service, and small datafile fixtures.
#pragma once

#include "DialogService.h"
#include "MainFormUnit.h"
#include "ShelvariumApplication.h"
#include "ShelvariumDatafile.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

// Runs a test object under the program's own application object, so that its exception
// handling is the one under test.
#define SHELVARIUM_APP_TEST_MAIN(TestObject)                                                       \
    int main(int argc, char** argv) {                                                              \
        shelvarium::TShelvariumApplication app(argc, argv);                                        \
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

// One test's world: a temporary folder as the current directory, the scripted dialogs and,
// once started, the main window.
class Session {
public:
    Session() : dialogs_(std::make_unique<ScriptedDialogService>()), dialogs(dialogs_.get()) {
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
    }
    ~Session() {
        form.reset();
        QDir::setCurrent(previousDir_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the program with these command-line arguments and shows its window.
    TMainForm& Start(const QStringList& arguments = {}) {
        form = std::make_unique<TMainForm>(arguments, std::move(dialogs_));
        form->show();
        return *form;
    }

    QString Path(const QString& name) const { return QDir(dir_.path()).absoluteFilePath(name); }
    QString Folder() const { return QFileInfo(dir_.path()).canonicalFilePath(); }

    // The main window, also while its constructor still runs the start-up.
    TMainForm* Window() const {
        if (form)
            return form.get();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TMainForm*>(w))
                return f;
        return nullptr;
    }
    QAction* Action(const QString& name) const { return Window()->findChild<QAction*>(name); }
    // Names of the enabled commands, in the order of the action table.
    QStringList EnabledActions() const {
        QStringList names;
        for (const QString& name : kAllActions)
            if (QAction* a = Action(name); a && a->isEnabled())
                names << name;
        return names;
    }

    std::unique_ptr<TMainForm> form;

private:
    QTemporaryDir dir_;
    QString previousDir_;
    std::unique_ptr<ScriptedDialogService> dialogs_;

public:
    ScriptedDialogService* dialogs; // owned by the form once started
};

inline QString CurrentFolder() {
    return QFileInfo(QDir::currentPath()).canonicalFilePath();
}

// A datafile made by the program's own writer: a catalogue titled title with one disc per
// entry of discs.
inline void WriteCatalogue(const QString& path, const QString& title,
                           const QStringList& discs = {}) {
    IXMLShelvariumDataType doc = CreateCatalogue();
    doc.SetTitle(title.toStdString());
    int id = 0;
    for (const QString& d : discs) {
        IXMLDiscType disc = doc.Discs().Append();
        disc.SetTitle(d.toStdString());
        disc.Root().SetID(std::to_string(++id));
    }
    doc.SetLastDirectoryID(std::to_string(id));
    WriteDatafile(doc, QFile::encodeName(path).toStdString());
}

// The catalogue title stored in a datafile, read back from disk.
inline QString TitleInFile(const QString& path) {
    IXMLShelvariumDataType doc = ReadDatafile(QFile::encodeName(path).toStdString(), {});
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
