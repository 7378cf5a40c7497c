/*
 * Builds the "Disc properties" dialog as a framed DialogFrame. Its content area holds HostPanel,
 * and a new DiscPanel moves its controls into that panel and is set editable.
 */
#include "dialogs/DiscDialog.h"

#include "dialogs/DiscPanel.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace shelvarium {

DiscDialog::DiscDialog(QWidget* parent)
    : DialogFrame(parent, QStringLiteral("Disc properties"), QSize(403, 297), true,
                  QStringLiteral("&Ok"), QStringLiteral("OkButton"), QStringLiteral("Button1")) {
    setObjectName(QStringLiteral("DiscDialogForm"));

    auto* frame = new QVBoxLayout(ContentFrame());
    frame->setContentsMargins(0, 0, 0, 0);
    hostPanel_ = new QWidget(ContentFrame());
    hostPanel_->setObjectName(QStringLiteral("HostPanel"));
    frame->addWidget(hostPanel_);
    auto* host = new QVBoxLayout(hostPanel_);
    host->setContentsMargins(5, 5, 5, 5);

    // Made without a parent, as DiscPanel requires, and kept for the dialog's lifetime.
    discInfoDockingForm_ = std::make_unique<DiscPanel>();
    discInfoDockingForm_->HostIn(hostPanel_);
    discInfoDockingForm_->SetEditable(true);

    // Called only after hosting, so the fixed size makes room for the panel's controls.
    FixSize();
    discInfoDockingForm_->TitleLabeledEdit()->setFocus();
}

DiscDialog::~DiscDialog() = default;

} // namespace shelvarium
