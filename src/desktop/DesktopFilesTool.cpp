// shelvarium-desktop-files FOLDER: writes the desktop entry and the MIME package that are installed
// with the program, made by the same code that binds the datafiles at every start, so that the
// two never disagree. Run at build time; not installed.
#include "desktop/FileTypeRegistration.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

using namespace shelvarium;

namespace {

// The arguments the main window's start passes to RegisterFileType.
const QString kExtension = QStringLiteral(".shv");
const QString kTypeName = QStringLiteral("Shelvarium");
const QString kDescription = QStringLiteral("Shelvarium datafile");
// The installed entry finds the program through PATH.
const QString kInstalledExecutable = QStringLiteral("shelvarium");

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size())
        return true;
    std::fprintf(stderr, "shelvarium-desktop-files: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shelvarium-desktop-files FOLDER\n");
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]) + u'/';
    const bool ok = Write(folder + DesktopFileName(kTypeName),
                          DesktopEntryFile(kTypeName, kInstalledExecutable)) &&
                    Write(folder + ApplicationId(kTypeName) + QStringLiteral(".xml"),
                          MimePackageFile(kExtension, kTypeName, kDescription));
    return ok ? 0 : 1;
}
