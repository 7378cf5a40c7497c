// A fixed list of 16 x 16 pictures addressed by index, shared by the actions or the tree nodes.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QStringList>

namespace shelvarium {

class IconList : public QObject {
    Q_OBJECT
public:
    IconList(const QString& name, const QStringList& files, QObject* parent);
    // The pictures ":/icons/<folder>/00.svg" up to count - 1, from the program's resources.
    static QStringList ResourceFiles(const char* folder, int count);

    int Count() const { return int(images_.size()); }
    // The picture at index; a null icon for an index outside 0 .. Count() - 1.
    QIcon Image(int index) const { return images_.value(index); }

private:
    QList<QIcon> images_;
};

} // namespace shelvarium
