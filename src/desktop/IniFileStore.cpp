/*
 * Reads and writes the settings file as an ordered list of lines. IniDocument::Parse splits the
 * text into section, key and other lines, the lookups and edits work on that list by index, and
 * ToText joins it back, reusing each unchanged line's original text. IniFileStore fixes the file's
 * path once, in its constructor, and every read or update opens the file again. An update loads
 * the file, applies a change to the IniDocument and saves it through QSaveFile. The small text
 * helpers at the top parse and format the values the settings hold.
 */
#include "desktop/IniFileStore.h"

#include "desktop/FileTypeRegistration.h"

#include <climits>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

namespace shelvarium {

// Every loaded document gets this list as its section order, so a section created later lands
// between its listed neighbours instead of at the end of the file.
const QStringList kSettingsSections = {
    QStringLiteral("GUI"),
    QStringLiteral("Add"),
    QStringLiteral("Add.RootFromHistoryComboBox.Items"),
};

QString TrimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    // Every code unit up to U+0020 counts as blank, so tabs, carriage returns and other control
    // characters are stripped too; an all-blank text gives an empty string.
    while (first < last && text.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20)
        --last;
    return text.mid(first, last - first);
}

std::optional<int> ParseInteger(const QString& text) {
    const QString t = TrimBlanks(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == u'-' || t.at(i) == u'+')) {
        negative = t.at(i) == u'-';
        ++i;
    }
    // A lone sign or an empty text is no number.
    if (i == t.size())
        return std::nullopt;
    // Accumulating in long long and stopping once past INT_MAX + 1 keeps the sum from overflowing
    // however many digits follow. INT_MAX + 1 itself must pass so that "-2147483648" parses, while
    // "+2147483648" is caught by the range check after the sign is applied.
    long long value = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<bool> ParseBoolean(const QString& text) {
    const QString t = TrimBlanks(text);
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

QString BooleanText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// ---- IniDocument ----

namespace {

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A key, value or section name must stay on its own line: its line breaks become spaces.
QString BreaksToSpaces(QString text) {
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

} // namespace

IniDocument IniDocument::Parse(const QString& input) {
    IniDocument document;
    QString text = input;
    // Only the first character is checked, so a byte-order mark anywhere else stays part of the
    // text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList rows = text.split(u'\n');
    if (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast(); // the line end of the last line, not a line of its own
    bool first = true;
    bool inSection = false;
    for (QString row : rows) {
        if (row.endsWith(u'\r')) {
            row.chop(1);
            // Only the first line decides the document's line end; later lines lose a trailing
            // carriage return whether or not it matches.
            if (first)
                document.lineEnd_ = QStringLiteral("\r\n");
        }
        first = false;
        Line line;
        line.text = row;
        const QString trimmed = TrimBlanks(row);
        if (trimmed.startsWith(u'[')) {
            qsizetype close = trimmed.indexOf(u']');
            line.kind = Line::Section;
            // A heading without ']' takes the rest of the line as its name; any text after ']' is
            // not part of the name.
            line.text = TrimBlanks(trimmed.mid(1, close < 0 ? -1 : close - 1));
            inSection = true;
        } else if (inSection && !trimmed.startsWith(u';') && row.contains(u'=')) {
            qsizetype equals = row.indexOf(u'=');
            QString name = TrimBlanks(row.left(equals));
            if (!name.isEmpty()) {
                line.kind = Line::Key;
                line.text = name;
                // The value keeps its blanks on both sides, so Value returns " 5" for "Width= 5";
                // ParseInteger and ParseBoolean trim it.
                line.value = row.mid(equals + 1);
            }
        }
        if (line.kind != Line::Other) {
            // Keep the original spelling of untouched lines: store it for ToText.
            line.raw = row;
        }
        document.lines_.push_back(std::move(line));
    }
    return document;
}

QString IniDocument::ToText() const {
    QString text;
    for (const Line& line : lines_) {
        // raw is null for new or changed lines, which are rebuilt from name and value; an Other
        // line is printed from text, which already holds the whole line.
        if (!line.raw.isNull())
            text += line.raw;
        else if (line.kind == Line::Section)
            text += u'[' + line.text + u']';
        else if (line.kind == Line::Key)
            text += line.text + u'=' + line.value;
        else
            text += line.text;
        // Every line, the last one included, gets a line end, which matches Parse dropping the
        // empty row after the final line end.
        text += lineEnd_;
    }
    return text;
}

int IniDocument::FindSection(const QString& section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Section && SameName(lines_[i].text, section))
            return static_cast<int>(i);
    }
    return -1;
}

// Returns the index one past the section's last line: the next heading, or the line count when the
// section runs to the end.
int IniDocument::SectionEnd(int header) const {
    std::size_t i = static_cast<std::size_t>(header) + 1;
    while (i < lines_.size() && lines_[i].kind != Line::Section)
        ++i;
    return static_cast<int>(i);
}

int IniDocument::Rank(const QString& section) const {
    for (qsizetype i = 0; i < order_.size(); ++i) {
        if (SameName(order_.at(i), section))
            return static_cast<int>(i);
    }
    // Names missing from the order rank after all listed names.
    return INT_MAX;
}

std::optional<QString> IniDocument::Value(const QString& section, const QString& key) const {
    int header = FindSection(section);
    if (header < 0)
        return std::nullopt;
    int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const Line& line = lines_[static_cast<std::size_t>(i)];
        if (line.kind == Line::Key && SameName(line.text, key))
            return line.value;
    }
    return std::nullopt;
}

void IniDocument::SetValue(const QString& section, const QString& key, const QString& value) {
    Line entry;
    entry.kind = Line::Key;
    entry.text = BreaksToSpaces(key);
    entry.value = BreaksToSpaces(value);

    int header = FindSection(section);
    if (header >= 0) {
        int end = SectionEnd(header);
        // after tracks the last key line, so a new key follows the existing keys but comes before
        // any comments or blank lines that lie between that key and the next heading. With no keys
        // it goes right after the heading.
        int after = header;
        for (int i = header + 1; i < end; ++i) {
            Line& line = lines_[static_cast<std::size_t>(i)];
            if (line.kind != Line::Key)
                continue;
            if (SameName(line.text, key)) {
                // The existing key name keeps its spelling; only the value changes.
                line.value = entry.value;
                line.raw = QString(); // rewritten with the new value
                return;
            }
            after = i;
        }
        lines_.insert(lines_.begin() + after + 1, std::move(entry));
        return;
    }

    Line heading;
    heading.kind = Line::Section;
    heading.text = BreaksToSpaces(section);
    std::size_t at = lines_.size();
    const int rank = Rank(section);
    // With the order GUI, Add, a file holding only [Add] gets a new [GUI] inserted before it,
    // since Add ranks 1 and GUI ranks 0. An unlisted section, or one with no later listed section
    // present, goes to the end.
    if (rank != INT_MAX) {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].kind == Line::Section && Rank(lines_[i].text) != INT_MAX &&
                Rank(lines_[i].text) > rank) {
                at = i;
                break;
            }
        }
    }
    // Both inserts use the same index, so the heading inserted second ends up in front of its key.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(heading));
}

void IniDocument::EraseSection(const QString& section) {
    // FindSection returns only the first match, so the search repeats until no section of that
    // name is left.
    for (int header = FindSection(section); header >= 0; header = FindSection(section))
        lines_.erase(lines_.begin() + header, lines_.begin() + SectionEnd(header));
}

// ---- IniFileStore ----

namespace {

const QString kFileName = QStringLiteral("Shelvarium.ini");

QString InDirectory(const QString& directory) {
    QString path = directory;
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + kFileName;
}

bool IsInstallFolder(const QString& directory) {
    // canonicalFilePath resolves links and is empty for a folder that does not exist, so a missing
    // folder on either side never produces a match.
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    // SHELVARIUM_INSTALL_BINDIRS is a colon-separated list of folders fixed at build time; empty
    // entries are skipped.
    const QStringList installFolders =
        QString::fromUtf8(SHELVARIUM_INSTALL_BINDIRS).split(u':', Qt::SkipEmptyParts);
    for (const QString& folder : installFolders) {
        const QString installed = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty() && canonical == installed)
            return true;
    }
    return false;
}

} // namespace

QString SettingsDirectory(const QString& executableDirectory) {
    const QByteArray native = QFile::encodeName(executableDirectory);
    // An installed copy never writes beside itself, even when run by root, who may write there.
    if (!IsInstallFolder(executableDirectory) && ::access(native.constData(), W_OK) == 0)
        return executableDirectory;
    return XdgConfigHome() + QStringLiteral("/Shelvarium");
}

IniFileStore::IniFileStore()
    : fileName_(InDirectory(SettingsDirectory(QCoreApplication::applicationDirPath()))) {}

IniFileStore::IniFileStore(const QString& directory) : fileName_(InDirectory(directory)) {}

IniDocument IniFileStore::Load() const {
    QFile file(fileName_);
    // Any open failure, whether the file is missing or unreadable, yields an empty document, so
    // ReadString then returns its default.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    IniDocument document = IniDocument::Parse(QString::fromUtf8(file.readAll()));
    document.SetSectionOrder(kSettingsSections);
    return document;
}

IniDocument IniFileStore::LoadForUpdate() const {
    QFileInfo info(fileName_);
    // A dangling link is not taken for a missing file; it goes on to the open below, which fails
    // and throws.
    if (!info.exists() && !info.isSymLink()) {
        IniDocument document;
        document.SetSectionOrder(kSettingsSections);
        return document;
    }
    QFile file(fileName_);
    // A folder of that name, or a file that cannot be opened or read to the end, stops the update
    // before anything is written.
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        ThrowUnableToWrite();
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        ThrowUnableToWrite();
    IniDocument document = IniDocument::Parse(QString::fromUtf8(bytes));
    document.SetSectionOrder(kSettingsSections);
    return document;
}

void IniFileStore::Save(const IniDocument& document) const {
    // The folder in the configuration folder is made at the first write.
    QDir().mkpath(QFileInfo(fileName_).absolutePath());
    QSaveFile file(fileName_);
    // A folder where only the file itself may be changed still gets the file written in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        ThrowUnableToWrite();
    const QByteArray bytes = document.ToText().toUtf8();
    // A short write throws before commit is called.
    if (file.write(bytes) != bytes.size() || !file.commit())
        ThrowUnableToWrite();
}

void IniFileStore::ThrowUnableToWrite() const {
    throw SettingsError("Unable to write to " + QDir::toNativeSeparators(fileName_).toStdString());
}

QString IniFileStore::ReadString(const QString& section, const QString& key,
                                 const QString& defaultValue) const {
    // Each call parses the whole file, so reading several keys reads the file once per key.
    return Load().Value(section, key).value_or(defaultValue);
}

void IniFileStore::WriteString(const QString& section, const QString& key,
                               const QString& value) const {
    // The lambda captures by reference; Update runs it at once, while the arguments are still
    // alive.
    Update([&](IniDocument& document) { document.SetValue(section, key, value); });
}

void IniFileStore::EraseSection(const QString& section) const {
    Update([&](IniDocument& document) { document.EraseSection(section); });
}

} // namespace shelvarium
