// The settings file "Shelvarium.ini": a plain Windows-style INI file ("[Section]" lines and
// "Key=Value" lines, nothing quoted or escaped) read and written by our own small parser, so that
// the layout stays exactly as written and any INI reader can read it.
#pragma once

#include <optional>
#include <stdexcept>
#include <vector>

#include <QString>
#include <QStringList>

namespace shelvarium {

// A settings file that could not be written; what() is "Unable to write to <path>".
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes control characters and blanks at both ends (everything up to U+0020).
QString TrimBlanks(const QString& text);
// A decimal integer with an optional sign and blanks around it; nullopt for anything else,
// including a number that does not fit in an int.
std::optional<int> ParseInteger(const QString& text);
// "True" or "False" in any letter case, blanks around allowed; nullopt for anything else.
std::optional<bool> ParseBoolean(const QString& text);
// "True" or "False".
QString BooleanText(bool value);

// The lines of one INI file. Lines it does not understand (comments, blank lines, text before
// the first section) are kept as they are. Section and key names compare without regard to
// letter case, as Windows profile readers do; the first of duplicate sections or keys counts.
class IniDocument {
public:
    // Parses text with LF or CRLF line ends (a UTF-8 byte-order mark is dropped).
    static IniDocument Parse(const QString& text);
    // One line per entry, each ended by the line end the parsed text used (LF for a new file).
    QString ToText() const;

    // The text after the first '=' of the key's line, exactly as written (only the line end is
    // removed); nullopt when the section or the key is missing.
    std::optional<QString> Value(const QString& section, const QString& key) const;
    // Replaces the value in place, or adds the key after the section's last key, or adds the
    // section (see SetSectionOrder) with the key. Line breaks in the value become blanks so that
    // a value can never start a line of its own.
    void SetValue(const QString& section, const QString& key, const QString& value);
    // Removes every section of that name with all its lines.
    void EraseSection(const QString& section);

    // Names in the order new sections should take: a new section goes in front of the first
    // existing section that comes later in this list, otherwise at the end of the file.
    void SetSectionOrder(QStringList order) { order_ = std::move(order); }

private:
    struct Line {
        enum Kind { Other, Section, Key } kind = Other;
        QString text;  // the whole line for Other, the name for Section and Key
        QString value; // for Key
        QString raw;   // the line as read, null once changed or for a new line
    };
    int FindSection(const QString& section) const;
    int SectionEnd(int header) const;
    int Rank(const QString& section) const;

    std::vector<Line> lines_;
    QString lineEnd_ = QStringLiteral("\n");
    QStringList order_;
};

// The sections of "Shelvarium.ini" in the order the file keeps them.
extern const QStringList kSettingsSections;

// The folder of "Shelvarium.ini" for a program whose executable lies in executableDirectory:
// that folder itself when it is not the folder the program is installed to and the user may write
// there (a build or an unpacked folder: portable use); otherwise $XDG_CONFIG_HOME/Shelvarium
// (~/.config/Shelvarium when the variable is unset).
QString SettingsDirectory(const QString& executableDirectory);

// The settings file in one directory. Each operation reads the file afresh, and each write is
// complete in the file when it returns (written to a sibling and renamed into place).
class IniFileStore {
public:
    // "Shelvarium.ini" in SettingsDirectory() of the running executable's folder.
    IniFileStore();
    // "Shelvarium.ini" in directory (tests use a temporary folder).
    explicit IniFileStore(const QString& directory);

    // Full path of the settings file.
    const QString& FileName() const { return fileName_; }

    // The file's contents; an empty document when the file is missing or cannot be read.
    IniDocument Load() const;
    // Loads the file, lets change modify it and writes it back at once. Throws SettingsError
    // when the file cannot be written, and when it exists but cannot be read (writing it then
    // would lose the other sections).
    template <typename Change> void Update(Change&& change) const {
        IniDocument document = LoadForUpdate();
        change(document);
        Save(document);
    }

    // One-key operations, each a complete read or read-modify-write of the file.
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    void WriteString(const QString& section, const QString& key, const QString& value) const;
    void EraseSection(const QString& section) const;

private:
    IniDocument LoadForUpdate() const;
    void Save(const IniDocument& document) const;
    [[noreturn]] void ThrowUnableToWrite() const;

    QString fileName_;
};

} // namespace shelvarium
