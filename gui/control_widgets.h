#pragma once
// Small widgets for the system's windowless controls: pictures (also clickable image buttons
// and option boxes), transparent click areas, rounded panels and lines.

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <string>

#include "forms/controls.h"

namespace tandrel::gui {

class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);
    void SetPicture(const std::string& key);
    const std::string& Picture() const { return picture_; }

signals:
    void clicked();
    // The second click of a double click; it raises no `clicked`.
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::string picture_;
    bool pressed_ = false;
    bool doubleClick_ = false;
};

// A one-line label whose runs of blanks act as tab stops: captions laid out with blanks for
// one font still stand over their columns in another.
class SpacedLabel : public QLabel {
public:
    explicit SpacedLabel(QWidget* parent = nullptr);
    // The x of the word after each run of two or more blanks; empty for plain drawing.
    void SetStops(const QList<qreal>& stops);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<qreal> stops_;
};

class ClickArea : public QWidget {
    Q_OBJECT
public:
    explicit ClickArea(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class ShapeWidget : public QWidget {
public:
    explicit ShapeWidget(QWidget* parent = nullptr);
    void SetShape(const Shape& shape);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape shape_;
};

// Draws one line of a Line model; its geometry covers the line.
class LineWidget : public QWidget {
public:
    explicit LineWidget(QWidget* parent = nullptr);
    void SetLine(const Line& line);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Line line_;
};

}  // namespace tandrel::gui
