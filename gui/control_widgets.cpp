#include "gui/control_widgets.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "gui/pictures.h"
#include "gui/qt_convert.h"

namespace tandrel::gui {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void PictureBox::SetPicture(const std::string& key) {
    if (key == picture_) return;
    picture_ = key;
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    const QPixmap pixmap = PicturePixmap(picture_, size());
    if (pixmap.isNull()) return;
    QPainter painter(this);
    if (!isEnabled()) painter.setOpacity(0.85);
    painter.drawPixmap(0, 0, pixmap);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    const bool second = doubleClick_;
    pressed_ = false;
    doubleClick_ = false;
    if (!click) return;
    if (second) {
        emit doubleClicked();
    } else {
        emit clicked();
    }
}

void PictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    doubleClick_ = true;
}

SpacedLabel::SpacedLabel(QWidget* parent) : QLabel(parent) {}

void SpacedLabel::SetStops(const QList<qreal>& stops) {
    if (stops == stops_) return;
    stops_ = stops;
    update();
}

void SpacedLabel::paintEvent(QPaintEvent* event) {
    if (stops_.isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    const QString content = text();
    const qreal baseline = metrics.ascent();
    qreal x = 0;
    int stop = 0;
    int start = 0;
    while (start < content.size()) {
        int end = start;
        if (content[start] == ' ') {
            while (end < content.size() && content[end] == ' ') ++end;
            const qreal blanks = metrics.horizontalAdvance(content.mid(start, end - start));
            if (end - start >= 2 && stop < stops_.size()) {
                x = std::max(x + metrics.horizontalAdvance(' '), stops_[stop++]);
            } else {
                x += blanks;
            }
        } else {
            while (end < content.size() && content[end] != ' ') ++end;
            const QString word = content.mid(start, end - start);
            painter.drawText(QPointF(x, baseline), word);
            x += metrics.horizontalAdvance(word);
        }
        start = end;
    }
}

ClickArea::ClickArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void ClickArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

ShapeWidget::ShapeWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShapeWidget::SetShape(const Shape& shape) {
    if (shape == shape_) return;
    shape_ = shape;
    update();
}

void ShapeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = shape_.rounded ? std::min(box.width(), box.height()) / 8.0 : 0.0;
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    const QColor fill = ToQColor(shape_.fillColor, palette());
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, fill.lighter(103));
    gradient.setColorAt(1, fill.darker(104));
    painter.fillPath(path, gradient);
    painter.setPen(QPen(ToQColor(shape_.borderColor, palette()), 1.2));
    painter.drawPath(path);
}

LineWidget::LineWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LineWidget::SetLine(const Line& line) {
    if (line == line_ && !geometry().isEmpty()) return;
    line_ = line;
    const QPoint a(Pixels(line.x1), Pixels(line.y1));
    const QPoint b(Pixels(line.x2), Pixels(line.y2));
    setGeometry(QRect(a, b).normalized().adjusted(0, 0, 1, 1));
    setVisible(line.visible);
    update();
}

void LineWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(ToQColor(line_.color, palette()), 1));
    const QPoint origin = geometry().topLeft();
    painter.drawLine(QPoint(Pixels(line_.x1), Pixels(line_.y1)) - origin,
                     QPoint(Pixels(line_.x2), Pixels(line_.y2)) - origin);
}

}  // namespace tandrel::gui
