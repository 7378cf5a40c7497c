// The "Disc properties" dialog: its own editable disc-properties panel with OK and Cancel.
#pragma once

#include "dialogs/DialogFrame.h"

#include <memory>

class QWidget;

namespace shelvarium {

class DiscPanel;

class DiscDialog : public DialogFrame {
    Q_OBJECT
public:
    explicit DiscDialog(QWidget* parent = nullptr);
    ~DiscDialog() override;

    // This dialog's own panel form, editable.
    DiscPanel& DiscInfoDockingForm() const { return *discInfoDockingForm_; }
    // The panel that receives DiscInfoPanel.
    QWidget* HostPanel() const { return hostPanel_; }

private:
    QWidget* hostPanel_;
    // Destroyed before the dialog's children, so the panel (now a child of HostPanel) is
    // released with the dialog and the form never outlives it.
    std::unique_ptr<DiscPanel> discInfoDockingForm_;
};

} // namespace shelvarium
