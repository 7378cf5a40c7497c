// Binding of the datafile extension to this program on a freedesktop desktop: a MIME package
// under $XDG_DATA_HOME/mime/packages, a desktop entry under $XDG_DATA_HOME/applications that
// starts the running executable with the file, and the default-application line in
// $XDG_CONFIG_HOME/mimeapps.list. The same entry and package are installed with the program
// (shelvarium-desktop-files writes them at build time).
#pragma once

#include <QString>

namespace shelvarium {

// Binds extension (with its dot) to the running executable under typeName, described by
// description. Runs at every start; it never throws, shows nothing and does not wait for the
// database tools it starts.
void RegisterFileType(const QString& extension, const QString& typeName,
                      const QString& description) noexcept;

struct FileTypeBinding {
    QString executable;            // full path of the program that opens the files
    bool waitForDatabases = false; // run the database tools to completion instead of detached
};

// The same for a given executable. Returns false when any step failed; the other steps are
// still done.
bool RegisterFileType(const QString& extension, const QString& typeName, const QString& description,
                      const FileTypeBinding& binding) noexcept;

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not absolute.
QString XdgDataHome();
// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or not absolute.
QString XdgConfigHome();
// The MIME type that stands for typeName: "application/x-" and the name in lower case.
QString MimeTypeForFileType(const QString& typeName);
// The freedesktop id of the program called typeName: the maker's domain reversed
// ("org.example."), then the name. The icon carries it as its name.
QString ApplicationId(const QString& typeName);
// The desktop entry's file name for typeName: the id and ".desktop". The installed entry and the
// one written at start-up have this one name.
QString DesktopFileName(const QString& typeName);
// The desktop entry that starts executable (a full path, or a name looked up in PATH) with one
// datafile, as RegisterFileType writes it and as it is installed.
QByteArray DesktopEntryFile(const QString& typeName, const QString& executable);
// The MIME package that gives the extension its type, as RegisterFileType writes it and as it is
// installed.
QByteArray MimePackageFile(const QString& extension, const QString& typeName,
                           const QString& description);
// path as one argument of a desktop entry's Exec key, as it stands in the file: '%' doubled;
// when it holds a blank or another reserved character, in double quotes with '"', '`', '$' and
// '\' escaped inside; then the backslashes doubled once more by the string escaping of the file.
QString DesktopExecArgument(const QString& path);

} // namespace shelvarium
