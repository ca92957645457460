#include "gui/control_sync.h"

#include "gui/pictures.h"
#include "gui/qt_convert.h"

namespace tandrel::gui {

void SyncControl(QWidget* widget, const Control& control) {
    const QRect rect = PixelRect(control.place);
    if (widget->geometry() != rect) widget->setGeometry(rect);
    if (widget->isEnabled() != control.enabled) widget->setEnabled(control.enabled);
    const QString tip = FromAnsi(control.toolTip);
    if (widget->toolTip() != tip) widget->setToolTip(tip);
    const QString pointer = QString::fromStdString(control.mouseIcon);
    if (widget->property("mouseIcon").toString() != pointer) {
        widget->setProperty("mouseIcon", pointer);
        if (pointer.isEmpty()) {
            widget->unsetCursor();
        } else {
            widget->setCursor(PictureCursor(control.mouseIcon));
        }
    }
    if (widget->isVisibleTo(widget->parentWidget()) != control.visible) {
        widget->setVisible(control.visible);
    }
}

void SyncLabel(QLabel* widget, const Label& label) {
    const QString text = FromAnsi(LabelDisplayText(label.caption));
    if (widget->text() != text) widget->setText(text);
    const QFont font = ToQFont(label.font);
    if (widget->font() != font) widget->setFont(font);
    if (widget->wordWrap() != label.wordWrap) widget->setWordWrap(label.wordWrap);
    Qt::Alignment align = Qt::AlignTop;
    align |= label.alignment == Alignment::Right    ? Qt::AlignRight
             : label.alignment == Alignment::Center ? Qt::AlignHCenter
                                                    : Qt::AlignLeft;
    if (widget->alignment() != align) widget->setAlignment(align);
    QPalette palette = widget->palette();
    const QColor fore = ToQColor(label.foreColor, palette);
    const QColor back = ToQColor(label.backColor, palette);
    if (palette.color(QPalette::WindowText) != fore ||
        (!label.transparent && palette.color(QPalette::Window) != back)) {
        palette.setColor(QPalette::WindowText, fore);
        palette.setColor(QPalette::Window, back);
        widget->setPalette(palette);
    }
    if (widget->autoFillBackground() == label.transparent) {
        widget->setAutoFillBackground(!label.transparent);
    }
    SyncControl(widget, label);
}

void SyncImage(PictureBox* widget, const Image& image) {
    widget->SetPicture(image.picture);
    SyncControl(widget, image);
}

void SyncButton(QPushButton* widget, const CommandButton& button) {
    // Buttons take "&" as the access key marker and "&&" as one "&", as the system does.
    const QString caption = FromAnsi(button.caption);
    if (widget->text() != caption) widget->setText(caption);
    const QFont font = ToQFont(button.font);
    if (widget->font() != font) widget->setFont(font);
    if (widget->isDefault() != button.isDefault) widget->setDefault(button.isDefault);
    SyncControl(widget, button);
}

QLabel* MakeLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

PictureBox* MakePicture(QWidget* parent, const QString& name) {
    auto* picture = new PictureBox(parent);
    picture->setObjectName(name);
    return picture;
}

QPushButton* MakeButton(QWidget* parent, const QString& name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

}  // namespace tandrel::gui
