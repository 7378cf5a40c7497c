// The reading window: shown (not modal) while a disc is read, with the disc's title, the
// directory entered last and the "&Stop reading" button.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QPushButton;

namespace shelvarium {

// A one-line label that shows a long text shortened in the middle instead of growing; text()
// stays the whole text.
class PathLabel : public QLabel {
    Q_OBJECT
public:
    explicit PathLabel(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Under X11: tells the window manager that window takes no title-bar buttons (no close, no
// minimise, no maximise), only a border and a title, and that it can be moved, nothing more.
// Qt has no flags for that: with none of the button flags set it grants the window manager
// every function, and many then show every button. Does nothing on other platforms.
void ShowNoTitleBarButtons(QWidget& window);

class ReadingDiscWindow : public QWidget {
    Q_OBJECT
public:
    // A window of its own without owner: it must stay usable while the main window is disabled.
    explicit ReadingDiscWindow(QWidget* parent = nullptr);
    ~ReadingDiscWindow() override;

    QLabel* DiscTitleLabel() const { return discTitleLabel_; }
    QLabel* CurrentDirectoryLabel() const { return currentDirectoryLabel_; }
    QPushButton* StopReadingButton() const { return stopReadingButton_; }

    // Binds StopReadingButton to action: the button shows the action's caption, is enabled
    // exactly when the action is, and triggers it when clicked. Once, at start-up.
    void BindStopReadingAction(QAction* action);

    // Shows the window centred on window and keeps it above it; the labels show title and an
    // empty directory until the first one is entered.
    void ShowFor(QWidget* window, const QString& discTitle);
    void SetCurrentDirectory(const QString& path);

protected:
    // Only the program hides this window (with hide(), when the read has ended); every close
    // request (the window manager's, Alt+F4, closing all windows) is refused, so that a read
    // never loses its stop button.
    void closeEvent(QCloseEvent* event) override;
    // Before the window reaches the screen: no title-bar buttons.
    void showEvent(QShowEvent* event) override;

private:
    void FollowAction();

    QWidget* labelPanel_ = nullptr;
    QLabel* discTitleLabel_ = nullptr;
    PathLabel* currentDirectoryLabel_ = nullptr;
    QWidget* buttonPanel_ = nullptr;
    QPushButton* stopReadingButton_ = nullptr;
    QPointer<QAction> action_;
};

} // namespace shelvarium
