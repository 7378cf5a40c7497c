#include "app/ImageList.h"

// The pictures live in the library; a static library's resources must be pulled in by name.
static void InitIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace shelvarium {

IconList::IconList(const QString& name, const QStringList& files, QObject* parent)
    : QObject(parent) {
    InitIconResources();
    setObjectName(name);
    for (const QString& file : files)
        images_ << QIcon(file);
}

QStringList IconList::ResourceFiles(const char* folder, int count) {
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << QStringLiteral(":/icons/%1/%2.svg")
                     .arg(QLatin1String(folder))
                     .arg(i, 2, 10, QLatin1Char('0'));
    return files;
}

} // namespace shelvarium
