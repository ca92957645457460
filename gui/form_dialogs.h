#pragma once
// The progress dialog and the installation wait dialog, mirrored from their form models.

#include <QDialog>
#include <array>
#include <functional>

#include "forms/form_copy.h"
#include "forms/form_install.h"
#include "gui/control_widgets.h"
#include "gui/timer_binding.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tandrel::gui {

class FormCopyDialog : public QDialog {
    Q_OBJECT
public:
    FormCopyDialog(FormCopy& model, QWidget* owner, std::function<void()> afterEvent);
    void Sync();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape does not close it.
    void reject() override {}

private:
    FormCopy& model_;
    std::function<void()> afterEvent_;
    std::array<PictureBox*, 4> images_{};
    std::array<QLabel*, 4> labels_{};
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    TimerBinding* timer_ = nullptr;
};

class FormInstallDialog : public QDialog {
    Q_OBJECT
public:
    FormInstallDialog(FormInstall& model, QWidget* owner, std::function<void()> afterEvent);
    void Sync();
    // Shows the dialog modally until its model is hidden.
    void RunModal();

protected:
    // No close box: closing is refused; "Done" is the only way out.
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}

private:
    FormInstall& model_;
    std::function<void()> afterEvent_;
    std::array<QLabel*, 4> labels_{};
    std::array<PictureBox*, 2> images_{};
    LineWidget* line_ = nullptr;
    QPushButton* done_ = nullptr;
    TimerBinding* timer_ = nullptr;
};

}  // namespace tandrel::gui
