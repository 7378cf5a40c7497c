/*
 * Builds the never-shown form that holds the about box's hidden pages: a tab widget with author,
 * links and download sheets, each filled by a white beveled PanelFrame named after its page word
 * plus "Panel". Every object made through Create is recorded in components_, and the three pages
 * also in pages_, so the destructor can free pages that an about box has moved out of their
 * sheets. The constructor only lays the pages out. FillPages later writes the links memo, the
 * download caption and DownloadAddress from the product id. A left click released on the download
 * caption is caught by this form's event filter and goes to OpenTarget.
 */
#include "about/EasterEggs.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "about/HyperlinkLabel.h"
#include "about/MakerInfo.h"

// The pictures are linked into a static library; register them before first use.
static void InitAboutResources() {
    // The static local's initialiser runs once, so Q_INIT_RESOURCE registers the resources only on
    // the first form's construction, however many forms are made.
    static const bool done = [] {
        Q_INIT_RESOURCE(about);
        return true;
    }();
    (void)done;
}

namespace shelvarium {

namespace {

// Other programs of the maker whose pages on the site carry different names.
struct OtherProgram {
    const char* key;
    const char* informationName;
    const char* pictureName; // nullptr: keep the key
    const char* downloadName;
};

// A matching key replaces the information name, and also the picture or download name where these
// are not null. For example "tinyclock" gives information "clock", picture "clock" and download
// "clock", while "discpilot" changes only the information name.
constexpr OtherProgram OtherPrograms[] = {
    {"discpilot", "discpilot-classic", nullptr, nullptr},
    {"tinyclock", "clock", "clock", "clock"},
};

QFont SmallFont(QWidget* widget) {
    QFont font = widget->font();
    font.setPointSize(8);
    return font;
}

void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget->setPalette(p);
}

} // namespace

// The QPointer entries turn null when an object is deleted, so Components never holds a dangling
// pointer. Ownership stays with the Qt parent the object gets, here or later through a layout or
// addTab.
template <typename T, typename... Args>
T* EasterEggsWindow::Create(const char* name, Args&&... args) {
    T* created = new T(std::forward<Args>(args)...);
    created->setObjectName(QString::fromUtf8(name));
    components_.emplace_back(created);
    return created;
}

EasterEggsWindow::EasterEggsWindow(QWidget* parent) : QWidget(parent) {
    InitAboutResources();
    setObjectName(QStringLiteral("EasterEggsForm"));
    setWindowTitle(QStringLiteral("Easter Eggs"));
    setFont(SmallFont(this));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl1 = Create<QTabWidget>("PageControl1", this);
    PageControl1->setDocumentMode(true); // the flat look of button tabs
    layout->addWidget(PageControl1);

    // Author page: the picture with the signature over its bottom edge.
    auto* authorSheet = Create<TabPage>("AuthorTabSheet");
    PageControl1->addTab(authorSheet, QStringLiteral("Author"));
    PanelFrame* authorPage = CreatePage(authorSheet, QString::fromUtf8(maker::AuthorPageWord));
    auto* authorLayout = new QGridLayout(authorPage);
    authorLayout->setContentsMargins(6, 2, 6, 4);
    Image1 = Create<QLabel>("Image1", authorPage);
    Image1->setPixmap(QPixmap(QStringLiteral(":/about/author.jpg")));
    Image1->setAlignment(Qt::AlignCenter);
    authorLayout->addWidget(Image1, 0, 0);
    QFont signatureFont = SmallFont(this);
    signatureFont.setItalic(true);
    Label2 = Create<QLabel>("Label2", QStringLiteral("This software is made by"), authorPage);
    Label1 = Create<QLabel>("Label1", QString::fromUtf8(maker::AuthorName), authorPage);
    for (QLabel* label : {Label2, Label1}) {
        label->setFont(signatureFont);
        SetTextColor(label, Qt::gray);
    }
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    authorLayout->addWidget(Label2, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
    // Both labels share cell 0,0 with the picture, so they sit over its bottom-left and
    // bottom-right corners.
    authorLayout->addWidget(Label1, 0, 0, Qt::AlignRight | Qt::AlignBottom);

    // Links page: a borderless memo that FillPages writes.
    auto* linksSheet = Create<TabPage>("LinksTabSheet");
    PageControl1->addTab(linksSheet, QStringLiteral("Links"));
    PanelFrame* linksPage = CreatePage(linksSheet, QString::fromUtf8(maker::LinksPageWord));
    auto* linksLayout = new QVBoxLayout(linksPage);
    linksLayout->setContentsMargins(2, 2, 2, 2);
    LinksMemo = Create<QPlainTextEdit>("LinksMemo", linksPage);
    LinksMemo->setReadOnly(true);
    LinksMemo->setFrameShape(QFrame::NoFrame);
    LinksMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont memoFont(QStringLiteral("Arial"));
    memoFont.setPointSize(8);
    LinksMemo->setFont(memoFont);
    SetTextColor(LinksMemo, QColor(0, 0, 128));
    linksLayout->addWidget(LinksMemo);

    // Download page: one underlined caption that opens the download address.
    auto* downloadSheet = Create<TabPage>("DownloadTabSheet");
    PageControl1->addTab(downloadSheet, QStringLiteral("Download"));
    PanelFrame* downloadPage =
        CreatePage(downloadSheet, QString::fromUtf8(maker::DownloadPageWord));
    auto* downloadLayout = new QVBoxLayout(downloadPage);
    downloadLayout->setContentsMargins(43, 20, 43, 20);
    DownloadNowLabel = Create<QLabel>("DownloadNowLabel", downloadPage);
    DownloadNowLabel->setCursor(Qt::PointingHandCursor);
    QFont downloadFont = SmallFont(this);
    downloadFont.setBold(true);
    downloadFont.setUnderline(true);
    DownloadNowLabel->setFont(downloadFont);
    SetTextColor(DownloadNowLabel, QColor(0, 0, 128));
    DownloadNowLabel->setWordWrap(true);
    DownloadNowLabel->setAlignment(Qt::AlignCenter);
    // QLabel has no click signal, so clicks on the caption are caught in eventFilter below.
    DownloadNowLabel->installEventFilter(this);
    downloadLayout->addWidget(DownloadNowLabel);
}

// Deleting a child widget removes it from its parent, so pages still in their sheets are not freed
// twice; a page already deleted elsewhere yields null, and deleting null does nothing.
EasterEggsWindow::~EasterEggsWindow() {
    // A page shown in an about box has left this form; it is still ours to free.
    for (const QPointer<PanelFrame>& page : pages_)
        delete page.data();
}

PanelFrame* EasterEggsWindow::CreatePage(TabPage* sheet, const QString& word) {
    // The panel's object name is the page word plus "Panel", the name the about box looks for when
    // a word is typed.
    const QByteArray name = (word + QStringLiteral("Panel")).toUtf8();
    PanelFrame* page = Create<PanelFrame>(name.constData(), sheet, true);
    page->SetColor(Qt::white);
    pages_.emplace_back(page);
    // The sheet's own layout with zero margins makes the page fill its tab sheet.
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->addWidget(page);
    return page;
}

void EasterEggsWindow::FillPages(const QString& siteBase, const QString& softwareBase,
                                 const QString& productId) {
    // The id is lowered before matching, so "TinyClock" also matches the "tinyclock" entry; with
    // no match all three names stay the lowered id.
    const QString key = productId.toLower();
    QString informationName = key;
    QString pictureName = key;
    QString downloadName = key;
    for (const OtherProgram& program : OtherPrograms) {
        if (key != QLatin1String(program.key))
            continue;
        informationName = QString::fromUtf8(program.informationName);
        if (program.pictureName != nullptr)
            pictureName = QString::fromUtf8(program.pictureName);
        if (program.downloadName != nullptr)
            downloadName = QString::fromUtf8(program.downloadName);
    }

    // With download name "clock" this gives softwareBase + "/download/clock.zip", since
    // softwareBase has no trailing slash.
    DownloadAddress =
        softwareBase + QStringLiteral("/download/") + downloadName + QStringLiteral(".zip");
    DownloadNowLabel->setText(QStringLiteral("Click here to download the latest version of ") +
                              QGuiApplication::applicationDisplayName() + QStringLiteral("."));

    // siteBase is joined without a separator because it already ends with "/". The join gives nine
    // lines, the first of them blank.
    const QStringList lines = {
        QString(),
        QStringLiteral("Information:"),
        softwareBase + QStringLiteral("/") + informationName + QStringLiteral(".htm"),
        QString(),
        QStringLiteral("Screenshot:"),
        siteBase + QStringLiteral("images/software_") + pictureName + QStringLiteral(".jpg"),
        QString(),
        QStringLiteral("Download:"),
        DownloadAddress,
    };
    LinksMemo->clear();
    LinksMemo->setPlainText(lines.join(QLatin1Char('\n')));
}

void EasterEggsWindow::DownloadNowLabelClick(QObject* /*sender*/) {
    OpenTarget(DownloadAddress);
}

bool EasterEggsWindow::eventFilter(QObject* watched, QEvent* event) {
    // The click fires only on a left-button release inside the label, so a press dragged off the
    // caption opens nothing. A handled release returns true and does not reach the label; all
    // other events pass on.
    if (watched == DownloadNowLabel && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            DownloadNowLabel->rect().contains(mouse->position().toPoint())) {
            DownloadNowLabelClick(watched);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace shelvarium
