#include "about/AboutBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "about/EasterEggs.h"
#include "about/HyperlinkLabel.h"
#include "about/MakerInfo.h"

namespace shelvarium {

namespace {

// The separator line: a grey bar with a silver edge drawn inside its frame.
class ShapeWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::gray);
        painter.setPen(QColor(192, 192, 192));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

VersionReader& CurrentVersionReader() {
    static VersionReader reader;
    return reader;
}

void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    widget->setPalette(p);
}

QLabel* NewLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

// Link labels take only their text's room, so that only the text lights up and opens.
QLabel* NewLinkLabel(const char* name, QWidget* parent) {
    QLabel* label = NewLabel(name, parent);
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    SetTextColor(label, Qt::black);
    return label;
}

} // namespace

FileVersion ProgramVersion() {
    return FileVersion{SHELVARIUM_VERSION_MAJOR, SHELVARIUM_VERSION_MINOR, SHELVARIUM_VERSION_PATCH,
                       SHELVARIUM_VERSION_TWEAK};
}

QString VersionText(const FileVersion& version) {
    return QStringLiteral("Version %1.%2  Build %3")
        .arg(version.Major)
        .arg(version.Minor)
        .arg(version.Build);
}

QString MakeProductId(const QString& title) {
    QString id = title;
    id.remove(QLatin1Char(' '));
    id = id.trimmed();
    id.remove(QLatin1Char('\''));
    id.remove(QChar(0x2019)); // the typographic apostrophe is no more welcome in an address
    return id;
}

VersionReader SetVersionReader(VersionReader reader) {
    VersionReader previous = std::move(CurrentVersionReader());
    CurrentVersionReader() = std::move(reader);
    return previous;
}

void ShowAbout(int FirstYear, bool HideDonation, QWidget* mainWindow) {
    // Enables the main window again however this call ends; declared before the box, so the
    // box is gone by then.
    struct MainWindowGuard {
        QPointer<QWidget> window;
        ~MainWindowGuard() {
            if (window)
                window->setEnabled(true);
        }
    } guard{mainWindow};
    if (guard.window) {
        guard.window->repaint();
        guard.window->setEnabled(false);
    }

    const VersionReader& reader = CurrentVersionReader();
    const FileVersion version = reader ? reader() : ProgramVersion();

    auto box = std::make_unique<AboutBox>();
    box->Fill(FirstYear, HideDonation, version);

    QScreen* screen = guard.window ? guard.window->screen() : QGuiApplication::primaryScreen();
    const QPoint centre = screen != nullptr ? screen->availableGeometry().center() : QPoint();
    if (screen != nullptr)
        box->move(centre - box->rect().center());

    box->SetAlphaBlendValue(0);
    box->show();
    // The frame is known only now; centre the whole window, frame included, while it is
    // still transparent.
    if (screen != nullptr)
        box->move(box->pos() + centre - box->frameGeometry().center());
    box->FadeIn();
    box->WaitForModalResult();
    box->FadeOut();
    box->hide();
}

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    QFont dialogFont = font();
    dialogFont.setPointSize(8);
    setFont(dialogFont);

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);

    HostPanel = new PanelFrame(this);
    HostPanel->setObjectName(QStringLiteral("HostPanel"));
    HostPanel->SetColor(Qt::white);
    auto* hostLayout = new QVBoxLayout(HostPanel);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->addWidget(HostPanel, 1);

    Panel2 = new PanelFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* buttonLayout = new QHBoxLayout(Panel2);
    buttonLayout->setContentsMargins(0, 4, 0, 3);
    OKButton = new QPushButton(QStringLiteral("&Ok"), Panel2);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    OKButton->setMinimumSize(75, 25);
    buttonLayout->addStretch(1);
    buttonLayout->addWidget(OKButton);
    buttonLayout->addStretch(1);
    formLayout->addWidget(Panel2);
    connect(OKButton, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });

    AboutPanel = new PanelFrame(HostPanel, true);
    AboutPanel->setObjectName(QStringLiteral("AboutPanel"));
    AboutPanel->SetColor(Qt::white);
    hostLayout->addWidget(AboutPanel);
    auto* aboutLayout = new QVBoxLayout(AboutPanel);
    aboutLayout->setContentsMargins(0, 0, 0, 0);
    aboutLayout->setSpacing(0);

    // Name and version share their bottom edge, 8 pixels apart.
    ProductName = NewLabel("ProductName", AboutPanel);
    ProductName->setMinimumSize(177, 29);
    ProductName->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    QFont nameFont = dialogFont;
    nameFont.setBold(true);
    ProductName->setFont(nameFont);
    SetTextColor(ProductName, QColor(128, 0, 0));
    Version = NewLabel("Version", AboutPanel);
    QFont versionFont = dialogFont;
    versionFont.setBold(true);
    Version->setFont(versionFont);
    SetTextColor(Version, QColor(0, 0, 128));
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(ProductName, 0, Qt::AlignBottom);
    titleRow->addWidget(Version, 0, Qt::AlignBottom);
    titleRow->addStretch(1);

    lblCredit = NewLabel("lblCredit", AboutPanel);
    lblCredit->setText(QString::fromUtf8(maker::CreditLine));
    SetTextColor(lblCredit, Qt::black);

    lblDonation = NewLinkLabel("lblDonation", AboutPanel);
    lblDonation->setText(QStringLiteral("Make a donation"));
    lblSoftware = NewLinkLabel("lblSoftware", AboutPanel);
    lblSoftware->setText(QStringLiteral("More freeware and updates"));
    lblEmail = NewLinkLabel("lblEmail", AboutPanel);
    lblEmail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblSite = NewLinkLabel("lblSite", AboutPanel);
    lblSite->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblSite->setText(QString::fromUtf8(maker::SiteCaption));
    auto* links = new QGridLayout;
    links->setHorizontalSpacing(12);
    links->setVerticalSpacing(4);
    links->addWidget(lblDonation, 0, 0, Qt::AlignLeft);
    links->addWidget(lblEmail, 0, 1, Qt::AlignRight);
    links->addWidget(lblSoftware, 1, 0, Qt::AlignLeft);
    links->addWidget(lblSite, 1, 1, Qt::AlignRight);
    // Keeps the row's height when the donation link is hidden.
    links->setRowMinimumHeight(0, lblEmail->sizeHint().height());

    auto* upper = new QVBoxLayout;
    upper->setContentsMargins(10, 10, 8, 0);
    upper->setSpacing(2);
    upper->addLayout(titleRow);
    upper->addWidget(lblCredit);
    upper->addSpacing(14);
    upper->addLayout(links);
    aboutLayout->addLayout(upper);
    aboutLayout->addSpacing(8);

    Shape1 = new ShapeWidget(AboutPanel);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFixedHeight(3);
    aboutLayout->addWidget(Shape1);

    lblNotice = NewLabel("lblNotice", AboutPanel);
    lblNotice->setWordWrap(true);
    SetTextColor(lblNotice, QColor(64, 64, 64));
    auto* lower = new QVBoxLayout;
    lower->setContentsMargins(10, 5, 8, 6);
    lower->addWidget(lblNotice);
    aboutLayout->addLayout(lower, 1);

    FormCreate();

    // Keys are seen before the focused control sees them.
    qApp->installEventFilter(this);
}

AboutBox::~AboutBox() {
    qApp->removeEventFilter(this);
    FormDestroy();
    // The about page may be out of the host panel while a hidden page is shown.
    if (AboutPanel->parent() == nullptr)
        delete AboutPanel;
}

void AboutBox::FormCreate() {
    pagesForm_ = std::make_unique<EasterEggsWindow>();
    currentPage_ = AboutPanel;
}

void AboutBox::FormDestroy() {
    pagesForm_.reset();
}

void AboutBox::Fill(int FirstYear, bool HideDonation, const FileVersion& version) {
    const QString title = QGuiApplication::applicationDisplayName();
    ProductName->setText(title);
    QFont nameFont = ProductName->font();
    nameFont.setPointSize(title.size() <= 10 ? 18 : 14);
    ProductName->setFont(nameFont);
    // The name's place is 177 pixels wide; a longer name widens it rather than being cut.
    ProductName->setMinimumSize(177, 29);
    ProductName->setMinimumSize(ProductName->sizeHint());
    Version->setText(VersionText(version));

    productId_ = MakeProductId(title);
    const QString email = productId_ + QLatin1Char('@') + QString::fromUtf8(maker::EmailDomain);
    lblEmail->setText(email);
    LabelToLink(lblEmail, QStringLiteral("mailto:") + email);
    const QString siteBase = QString::fromUtf8(maker::SiteBase);
    LabelToLink(lblSite, siteBase);
    LabelToLink(lblDonation, siteBase + QStringLiteral("software/donate.htm"));
    LabelToLink(lblSoftware, maker::SoftwareBase());
    lblDonation->setVisible(!HideDonation);

    pagesForm_->FillPages(siteBase, maker::SoftwareBase(), productId_);

    lblNotice->setText(maker::NoticeText(FirstYear, QDate::currentDate().year()));

    // The box keeps its design size unless its texts need more room.
    const int width = qMax(342, minimumSizeHint().width());
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalMinimumSize().height();
    setFixedSize(width, qMax(202, height));
}

void AboutBox::FadeIn() {
    // Steps shown before the window is on the screen would be lost.
    QElapsedTimer waited;
    waited.start();
    while (isVisible() && windowHandle() && !windowHandle()->isExposed() &&
           waited.elapsed() < FadeTimeLimitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    FadeTo(255);
}

void AboutBox::FadeOut() {
    FadeTo(0);
}

void AboutBox::FadeTo(int target) {
    // A full fade inside the bound, slow enough that the screen shows its steps rather than only
    // its end; a fade that starts part way takes its share.
    const int duration = qAbs(target - alpha_) * FullFadeMs / 255;
    if (duration > 0) {
        QPropertyAnimation animation(this, "alphaBlendValue");
        animation.setDuration(duration);
        animation.setStartValue(alpha_);
        animation.setEndValue(target);
        // Each step is drawn, so that it reaches the screen.
        connect(&animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
        QEventLoop loop;
        connect(&animation, &QAbstractAnimation::finished, &loop, &QEventLoop::quit);
        // However late the animation's steps come (a slow paint, a busy machine), the fade
        // ends at its bound.
        QTimer::singleShot(FadeTimeLimitMs, &loop, &QEventLoop::quit);
        animation.start();
        // Input waits until the fade has ended.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        animation.stop();
    }
    SetAlphaBlendValue(target);
}

void AboutBox::WaitForModalResult() {
    if (modalResult_ != mrNone)
        return;
    QEventLoop loop;
    connect(this, &AboutBox::ModalResultChanged, &loop, &QEventLoop::quit);
    loop.exec();
}

void AboutBox::SetModalResult(int result) {
    modalResult_ = result;
    emit ModalResultChanged(result);
}

void AboutBox::SetAlphaBlendValue(int value) {
    alpha_ = qBound(0, value, 255);
    setWindowOpacity(alpha_ / 255.0);
}

void AboutBox::FormKeyPress(QChar key) {
    const QChar upper = key.toUpper();
    if (upper >= QLatin1Char('A') && upper <= QLatin1Char('Z')) {
        typedWord_ += upper;
    } else {
        typedWord_.clear();
        ShowPage(AboutPanel);
    }
    if (typedWord_.size() >= 3)
        ShowTypedPage();
}

void AboutBox::ShowTypedPage() {
    const QString wanted = typedWord_ + QStringLiteral("PANEL");
    for (const QPointer<QObject>& component : pagesForm_->Components()) {
        auto* panel = qobject_cast<PanelFrame*>(component.data());
        if (panel == nullptr || panel->objectName().toUpper() != wanted)
            continue;
        ShowPage(panel);
        typedWord_.clear();
        return;
    }
}

void AboutBox::ShowPage(QWidget* page) {
    if (page == currentPage_)
        return; // taking it out and putting it back would only flicker
    if (currentPage_ != nullptr) {
        currentPage_->hide();
        currentPage_->setParent(nullptr);
    }
    currentPage_ = page;
    page->setParent(HostPanel);
    HostPanel->layout()->addWidget(page);
    page->show();
}

bool AboutBox::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate)
        FormDeactivate();
    return QDialog::event(event);
}

bool AboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only the first receiver counts: an ignored key travels on to the parents and passes
        // this filter again.
        QWidget* firstReceiver = focusWidget() != nullptr ? focusWidget() : this;
        if (widget != nullptr && widget == firstReceiver && widget->window() == this) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            for (QChar key : text)
                FormKeyPress(key);
        }
    }
    return false; // the key goes on to its control
}

void AboutBox::closeEvent(QCloseEvent* event) {
    FormClose(event);
}

void AboutBox::FormClose(QCloseEvent* event) {
    // The box is faded out and destroyed by ShowAbout, not closed here.
    event->ignore();
    SetModalResult(mrCancel);
}

void AboutBox::FormDeactivate() {
    SetModalResult(mrCancel);
}

} // namespace shelvarium
