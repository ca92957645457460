#include "gui/form_dialogs.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "gui/control_sync.h"
#include "gui/qt_convert.h"

namespace tandrel::gui {
namespace {

QString Indexed(const char* name, int index) {
    return QStringLiteral("%1%2").arg(name).arg(index);
}

void SyncWindow(QDialog* dialog, const FormWindow& form) {
    const QString title = FromAnsi(form.caption);
    if (dialog->windowTitle() != title) dialog->setWindowTitle(title);
    const QSize size(Pixels(form.width), Pixels(form.height));
    if (dialog->size() != size) dialog->setFixedSize(size);
    const QFont font = ToQFont(form.font);
    if (dialog->font() != font) dialog->setFont(font);
}

}  // namespace

FormCopyDialog::FormCopyDialog(FormCopy& model, QWidget* owner, std::function<void()> afterEvent)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      model_(model),
      afterEvent_(std::move(afterEvent)) {
    setObjectName("FormCopy");
    setModal(false);
    for (int i = 0; i < 4; ++i) images_[i] = MakePicture(this, Indexed("FormImage", i));
    for (int i = 0; i < 4; ++i) labels_[i] = MakeLabel(this, Indexed("FormLabel", i));
    bar_ = new QProgressBar(this);
    bar_->setObjectName("FormProgressBar");
    bar_->setTextVisible(false);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName("FormCommand");
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        model_.CommandClick();
        if (afterEvent_) afterEvent_();
    });
    timer_ = new TimerBinding(
        model_.FormTimer, [this] { return model_.loaded; },
        [this] {
            model_.TimerTick();
            if (afterEvent_) afterEvent_();
        },
        this, "FormTimer");
}

void FormCopyDialog::Sync() {
    timer_->Sync();
    if (!model_.loaded) {
        if (isVisible()) hide();
        return;
    }
    SyncWindow(this, model_);
    for (int i = 0; i < 4; ++i) SyncImage(images_[i], model_.FormImage[i]);
    for (int i = 0; i < 4; ++i) SyncLabel(labels_[i], model_.FormLabel[i]);
    const ProgressBar& bar = model_.FormProgressBar;
    if (bar_->minimum() != bar.min || bar_->maximum() != bar.max) bar_->setRange(bar.min, bar.max);
    if (bar_->value() != bar.value) bar_->setValue(bar.value);
    SyncControl(bar_, bar);
    SyncButton(cancel_, model_.FormCommand);
    if (model_.visible && !isVisible()) show();
    if (!model_.visible && isVisible()) hide();
}

void FormCopyDialog::closeEvent(QCloseEvent* event) {
    if (model_.QueryUnload(CloseReason::ControlMenu)) {
        event->ignore();
    } else {
        event->accept();
    }
    if (afterEvent_) afterEvent_();
}

FormInstallDialog::FormInstallDialog(FormInstall& model, QWidget* owner,
                                     std::function<void()> afterEvent)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      model_(model),
      afterEvent_(std::move(afterEvent)) {
    setObjectName("FormInstall");
    setModal(true);
    // The band first: the note and its picture lie on it.
    for (int i : {3, 2, 0, 1}) labels_[i] = MakeLabel(this, Indexed("FormLabel", i));
    for (int i : {1, 0}) images_[i] = MakePicture(this, Indexed("FormImage", i));
    images_[1]->raise();
    labels_[2]->raise();
    line_ = new LineWidget(this);
    line_->setObjectName("FormLine0");
    done_ = new QPushButton(this);
    done_->setObjectName("Command0");
    connect(done_, &QPushButton::clicked, this, [this] {
        model_.CommandClick(0);
        if (afterEvent_) afterEvent_();
    });
    timer_ = new TimerBinding(
        model_.Timer[0], [this] { return model_.loaded; },
        [this] {
            model_.TimerTick(0);
            if (afterEvent_) afterEvent_();
        },
        this, "Timer0");
}

void FormInstallDialog::Sync() {
    timer_->Sync();
    if (!model_.loaded || !model_.visible) {
        if (isVisible()) done(QDialog::Accepted);
        if (!model_.loaded) return;
    }
    SyncWindow(this, model_);
    for (int i = 0; i < 4; ++i) SyncLabel(labels_[i], model_.FormLabel[i]);
    for (int i = 0; i < 2; ++i) SyncImage(images_[i], model_.FormImage[i]);
    line_->SetLine(model_.FormLine[0]);
    SyncButton(done_, model_.Command[0]);
}

void FormInstallDialog::RunModal() {
    Sync();
    while (model_.visible && model_.loaded) {
        exec();
        if (afterEvent_) afterEvent_();
    }
}

void FormInstallDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
}

}  // namespace tandrel::gui
