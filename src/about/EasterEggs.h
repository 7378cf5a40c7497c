// The about box's hidden pages: an author page, a links page and a download page.
//
// EasterEggsWindow is never shown itself; it only holds the three page panels, each in a tab
// sheet, until the about box moves one into its own host panel. The form owns the panels
// wherever they are parented, and frees them when it is destroyed.
#pragma once

#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace shelvarium {

class PanelFrame;
class TabPage;

class EasterEggsWindow : public QWidget {
    Q_OBJECT
public:
    explicit EasterEggsWindow(QWidget* parent = nullptr);
    ~EasterEggsWindow() override;

    // Writes the nine lines of the links memo, the download caption and DownloadAddress for
    // the product with the given id. siteBase ends with "/", softwareBase does not.
    void FillPages(const QString& siteBase, const QString& softwareBase, const QString& productId);

    // Opens DownloadAddress.
    void DownloadNowLabelClick(QObject* sender);

    // Everything the form created, in creation order (pages included, wherever they are now).
    const std::vector<QPointer<QObject>>& Components() const { return components_; }

    // The web address of the download file, set by FillPages.
    QString DownloadAddress;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <typename T, typename... Args> T* Create(const char* name, Args&&... args);
    PanelFrame* CreatePage(TabPage* sheet, const QString& word);

    std::vector<QPointer<QObject>> components_;
    std::vector<QPointer<PanelFrame>> pages_;
    QTabWidget* PageControl1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* LinksMemo = nullptr;
    QLabel* DownloadNowLabel = nullptr;
};

} // namespace shelvarium
