// The about box: product name, version, credit line, links and the rights notice. It fades in,
// stays on top until dismissed (OK, the close button, or a click elsewhere) and fades out.
// Typing a page word while it is active swaps its page for one of the hidden pages.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;

namespace shelvarium {

class EasterEggsWindow;
class PanelFrame;

// The four numbers of a program version: Major.Minor.Release.Build.
struct FileVersion {
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    int Build = 0;
};

// The running program's version, compiled in from the build's project version.
FileVersion ProgramVersion();

// "Version Major.Minor  Build N"; the release number is not shown.
QString VersionText(const FileVersion& version);

// The application title without spaces, trimmed, then without apostrophes.
QString MakeProductId(const QString& title);

// Where ShowAbout reads the version from; ProgramVersion by default. It may throw.
using VersionReader = std::function<FileVersion()>;
// Installs reader (an empty one restores the default) and returns the previous one.
VersionReader SetVersionReader(VersionReader reader);

// Shows the about box and returns once it has been dismissed and faded out. mainWindow (may
// be null) is disabled while the box exists and enabled again however the call ends.
void ShowAbout(int FirstYear, bool HideDonation, QWidget* mainWindow = nullptr);

class AboutBox : public QDialog {
    Q_OBJECT
    // What the fades animate.
    Q_PROPERTY(int alphaBlendValue READ AlphaBlendValue WRITE SetAlphaBlendValue)
public:
    enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

    // Each fade ends at its final opacity once this much time has passed since its start.
    static constexpr int FadeTimeLimitMs = 300;
    // A full fade's length when nothing holds it up: one millisecond a step of 0..255.
    static constexpr int FullFadeMs = 255;

    explicit AboutBox(QWidget* parent = nullptr);
    ~AboutBox() override;

    // Fills the labels, links and hidden pages for the running application's title.
    void Fill(int FirstYear, bool HideDonation, const FileVersion& version);

    // Raises the opacity from its current value to opaque, once the box is on the screen, and
    // returns at the end; bounded by FadeTimeLimitMs. Input waits meanwhile.
    void FadeIn();
    // Lowers the opacity from its current value to transparent, as FadeIn.
    void FadeOut();
    // Processes events until a modal result is set (or the application quits).
    void WaitForModalResult();

    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result);
    // Window opacity in 0 (transparent) .. 255 (opaque).
    int AlphaBlendValue() const { return alpha_; }
    void SetAlphaBlendValue(int value);

    // One typed character, seen before the box's controls see it.
    void FormKeyPress(QChar key);
    // Shows the hidden page whose panel is named TypedWord + "Panel", if there is one.
    void ShowTypedPage();

    const QString& ProductId() const { return productId_; }
    EasterEggsWindow* PagesForm() const { return pagesForm_.get(); }
    const QString& TypedWord() const { return typedWord_; }
    QWidget* CurrentPage() const { return currentPage_; }

signals:
    void ModalResultChanged(int result);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape does not dismiss the box; only OK, closing and deactivation do.
    void reject() override {}

private:
    void FormCreate();
    void FormDestroy();
    void FormClose(QCloseEvent* event);
    void FormDeactivate();
    void ShowPage(QWidget* page);
    // Animates the opacity to target, one millisecond a step.
    void FadeTo(int target);

    PanelFrame* Panel2 = nullptr;
    QPushButton* OKButton = nullptr;
    PanelFrame* HostPanel = nullptr;
    PanelFrame* AboutPanel = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* lblCredit = nullptr;
    QLabel* lblEmail = nullptr;
    QLabel* lblSite = nullptr;
    QLabel* lblDonation = nullptr;
    QLabel* lblSoftware = nullptr;
    QWidget* Shape1 = nullptr;
    QLabel* lblNotice = nullptr;

    QString productId_;
    std::unique_ptr<EasterEggsWindow> pagesForm_;
    QString typedWord_;
    QPointer<QWidget> currentPage_;

    int modalResult_ = mrNone;
    int alpha_ = 255;
};

} // namespace shelvarium
