// The frame the program's small modal dialogs share: a fixed-size dialog with only a close
// box, an area for the content (optionally in a captionless frame), and a strip of buttons at the
// bottom with
// "&Cancel" on the left and the default button on the right.
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

class QPushButton;

namespace shelvarium {

class DialogFrame : public QDialog {
    Q_OBJECT
public:
    // clientSize is the initial inner size; the dialog grows when its fonts need more room.
    // framed puts the content into a group box without caption (named GroupBox1).
    DialogFrame(QWidget* parent, const QString& caption, QSize clientSize, bool framed,
                const QString& okCaption, const QString& okName, const QString& cancelName);
    ~DialogFrame() override;

protected:
    // The area above the buttons; the subclass gives it a layout and fills it.
    QWidget* ContentFrame() const { return content_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    // Call at the end of the subclass's constructor, when the content is complete.
    void FixSize();

private:
    QWidget* content_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QSize clientSize_;
};

} // namespace shelvarium
