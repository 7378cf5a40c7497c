// The file list control: the rows of a FileListModel as a details list (name, size, modified),
// or, for a folder read without sizes and times, as a plain list of names.
#pragma once

#include <QTreeView>

namespace shelvarium {

class FileListModel;

class FileListView : public QTreeView {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);

    FileListModel& Rows() const { return *rows_; }
    // Shows the size and time columns with their header, or the names alone.
    void ShowDetails(bool shown);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The name column takes the width the others leave, but not less than a readable name:
    // below that the list scrolls sideways.
    void FitNameColumn();

    FileListModel* rows_;
};

} // namespace shelvarium
