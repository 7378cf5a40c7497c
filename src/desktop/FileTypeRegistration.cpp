#include "desktop/FileTypeRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace shelvarium {

namespace {

QString AbsoluteFromEnvironment(const char* variable, const QString& fallbackBelowHome) {
    // The base-directory rules: a relative path in the variable is invalid and ignored.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + u'/' + fallbackBelowHome);
}

// Only characters that are safe in a file name and in a MIME subtype.
QString SafeName(const QString& name) {
    QString safe;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                           (u >= u'0' && u <= u'9') || u == u'-' || u == u'_' || u == u'.' ||
                           u == u'+';
        safe += plain ? c : QChar(u'-');
    }
    return safe;
}

// The string escaping of desktop entry values.
QString EscapeDesktopString(const QString& text) {
    QString escaped;
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QLatin1String("\\\\");
            break;
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

struct WriteResult {
    bool ok = false;
    bool changed = false;
};

// Writes the file unless it already holds exactly these bytes, through a sibling that is renamed
// into place, so that an interrupted write never leaves half a file behind.
WriteResult WriteIfChanged(const QString& path, const QByteArray& bytes) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes &&
        existing.error() == QFileDevice::NoError)
        return {true, false};
    existing.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return {false, false};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {false, false};
    if (file.write(bytes) != bytes.size() || !file.commit())
        return {false, false};
    return {true, true};
}

QByteArray MimePackage(const QString& mimeType, const QString& extension,
                       const QString& description) {
    QString glob = extension.startsWith(u'.') ? u'*' + extension : QStringLiteral("*.") + extension;
    QString xml;
    xml += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    xml += QLatin1String(
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n");
    xml +=
        QLatin1String("  <mime-type type=\"") + mimeType.toHtmlEscaped() + QLatin1String("\">\n");
    xml += QLatin1String("    <comment>") + description.toHtmlEscaped() +
           QLatin1String("</comment>\n");
    // The highest weight there is: the binding replaces another type's claim on the extension
    // (at the default weight of 50 or any weight up to 99), as the program's binding always has.
    xml += QLatin1String("    <glob pattern=\"") + glob.toHtmlEscaped() +
           QLatin1String("\" weight=\"100\"/>\n");
    xml += QLatin1String("  </mime-type>\n");
    xml += QLatin1String("</mime-info>\n");
    return xml.toUtf8();
}

// The one desktop entry of the program: the installed file and the one written at start-up differ
// only in Exec. Both carry the same id, so the one in the user's data folder replaces the
// installed one in menus and "open with" lists instead of standing beside it; it is therefore a
// full menu entry too.
QByteArray DesktopEntry(const QString& typeName, const QString& mimeType,
                        const QString& executable) {
    QString entry;
    entry += QLatin1String("[Desktop Entry]\n");
    entry += QLatin1String("Type=Application\n");
    entry += QLatin1String("Name=") + EscapeDesktopString(typeName) + u'\n';
    entry += QLatin1String("GenericName=Disc Catalogue\n");
    entry += QLatin1String("Comment=Catalogue CDs and DVDs and search discs that are not in the "
                           "drive\n");
    entry += QLatin1String("Icon=") + ApplicationId(typeName) + u'\n';
    // %f: one local file, handed over as a single argument.
    entry += QLatin1String("Exec=") + DesktopExecArgument(executable) + QLatin1String(" %f\n");
    entry += QLatin1String("Terminal=false\n");
    entry += QLatin1String("Categories=Utility;Archiving;\n");
    entry += QLatin1String("Keywords=CD;DVD;disc;catalogue;archive;\n");
    entry += QLatin1String("MimeType=") + mimeType + QLatin1String(";\n");
    return entry.toUtf8();
}

// mimeapps.list with mimeType's default set to desktopId: the first earlier default line for the
// type in [Default Applications] is replaced, later ones removed, every other line kept.
QByteArray UpdatedMimeApps(const QByteArray& old, const QString& mimeType,
                           const QString& desktopId) {
    const QString header = QStringLiteral("[Default Applications]");
    const QString entry = mimeType + u'=' + desktopId + u';';
    QStringList lines = QString::fromUtf8(old).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    QStringList result;
    bool inDefaults = false;
    int defaultGroups = 0;
    bool placed = false;
    qsizetype insertAfter = -1; // last line of the first [Default Applications] group
    for (const QString& line : std::as_const(lines)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            inDefaults = trimmed == header;
            defaultGroups += inDefaults ? 1 : 0;
            result.append(line);
            if (inDefaults && defaultGroups == 1)
                insertAfter = result.size() - 1;
            continue;
        }
        if (inDefaults) {
            const qsizetype equals = trimmed.indexOf(u'=');
            if (equals > 0 && !trimmed.startsWith(u'#') &&
                trimmed.left(equals).trimmed().compare(mimeType, Qt::CaseInsensitive) == 0) {
                if (!placed)
                    result.append(entry);
                placed = true;
                continue;
            }
        }
        result.append(line);
        if (inDefaults && defaultGroups == 1 && !trimmed.isEmpty())
            insertAfter = result.size() - 1;
    }
    if (!placed) {
        if (insertAfter >= 0) {
            result.insert(insertAfter + 1, entry);
        } else {
            if (!result.isEmpty() && !result.last().trimmed().isEmpty())
                result.append(QString());
            result.append(header);
            result.append(entry);
        }
    }
    return (result.join(u'\n') + u'\n').toUtf8();
}

bool RunTool(const QString& name, const QStringList& arguments, bool wait) {
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return true; // not installed: nothing to refresh
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!wait)
        return process.startDetached();
    process.start();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

QString XdgDataHome() {
    return AbsoluteFromEnvironment("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString XdgConfigHome() {
    return AbsoluteFromEnvironment("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString MimeTypeForFileType(const QString& typeName) {
    return QStringLiteral("application/x-") + SafeName(typeName).toLower();
}

QString ApplicationId(const QString& typeName) {
    return QStringLiteral(SHELVARIUM_ID_PREFIX) + SafeName(typeName);
}

QString DesktopFileName(const QString& typeName) {
    return ApplicationId(typeName) + QStringLiteral(".desktop");
}

QByteArray DesktopEntryFile(const QString& typeName, const QString& executable) {
    return DesktopEntry(typeName, MimeTypeForFileType(typeName), executable);
}

QByteArray MimePackageFile(const QString& extension, const QString& typeName,
                           const QString& description) {
    return MimePackage(MimeTypeForFileType(typeName), extension, description);
}

QString DesktopExecArgument(const QString& path) {
    // Quoting is needed only for the reserved characters; a plain path stays unquoted, which
    // simple readers of Exec (such as xdg-mime's) understand as well.
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    bool needsQuotes = path.isEmpty();
    for (QChar c : path)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString argument = needsQuotes ? QStringLiteral("\"") : QString();
    for (QChar c : path) {
        switch (c.unicode()) {
        case u'"':
        case u'`':
        case u'$':
        case u'\\':
            argument += u'\\';
            argument += c;
            break;
        case u'%':
            argument += QLatin1String("%%");
            break;
        default:
            argument += c;
        }
    }
    if (needsQuotes)
        argument += u'"';
    return EscapeDesktopString(argument);
}

bool RegisterFileType(const QString& extension, const QString& typeName, const QString& description,
                      const FileTypeBinding& binding) noexcept {
    try {
        if (typeName.isEmpty() || extension.isEmpty() || binding.executable.isEmpty())
            return false;
        const QString mimeType = MimeTypeForFileType(typeName);
        const QString desktopId = DesktopFileName(typeName);
        const QString dataHome = XdgDataHome();
        const QString mimeDir = dataHome + QStringLiteral("/mime");
        const QString applicationsDir = dataHome + QStringLiteral("/applications");

        // Each step stands alone, as one failing registry key would not stop the others.
        bool ok = true;
        bool changed = false;
        auto note = [&](WriteResult result) {
            ok = ok && result.ok;
            changed = changed || result.changed;
        };
        note(WriteIfChanged(mimeDir + QStringLiteral("/packages/") + SafeName(typeName) +
                                QStringLiteral(".xml"),
                            MimePackage(mimeType, extension, description)));
        note(WriteIfChanged(applicationsDir + u'/' + desktopId,
                            DesktopEntry(typeName, mimeType, binding.executable)));

        const QString mimeApps = XdgConfigHome() + QStringLiteral("/mimeapps.list");
        QByteArray old;
        QFile oldFile(mimeApps);
        bool readable = true;
        if (oldFile.exists()) {
            readable = oldFile.open(QIODevice::ReadOnly);
            if (readable)
                old = oldFile.readAll();
            readable = readable && oldFile.error() == QFileDevice::NoError;
        }
        // A file we cannot read is never overwritten: it holds the user's other choices.
        if (readable)
            note(WriteIfChanged(mimeApps, UpdatedMimeApps(old, mimeType, desktopId)));
        else
            ok = false;

        // The databases are refreshed when something was written, or when a cache is missing.
        const bool mimeCacheMissing =
            !QFileInfo::exists(mimeDir + u'/' + mimeType + QStringLiteral(".xml"));
        const bool desktopCacheMissing =
            !QFileInfo::exists(applicationsDir + QStringLiteral("/mimeinfo.cache"));
        if (changed || mimeCacheMissing)
            ok = RunTool(QStringLiteral("update-mime-database"), {mimeDir},
                         binding.waitForDatabases) &&
                 ok;
        if (changed || desktopCacheMissing)
            ok = RunTool(QStringLiteral("update-desktop-database"),
                         {QStringLiteral("-q"), applicationsDir}, binding.waitForDatabases) &&
                 ok;
        return ok;
    } catch (...) {
        return false;
    }
}

void RegisterFileType(const QString& extension, const QString& typeName,
                      const QString& description) noexcept {
    try {
        FileTypeBinding binding;
        binding.executable = QCoreApplication::applicationFilePath();
        RegisterFileType(extension, typeName, description, binding);
    } catch (...) {
    }
}

} // namespace shelvarium
