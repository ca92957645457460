#include "gui/manager_window.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "forms/pictures.h"
#include "gui/control_sync.h"
#include "gui/pictures.h"
#include "gui/qt_convert.h"

namespace tandrel::gui {
namespace {

QString Indexed(const char* name, int index) {
    return QStringLiteral("%1%2").arg(name).arg(index);
}

// The list captions are laid out with blanks for the system's font; drawn in another font,
// each caption after a run of blanks starts over its column of the list.
QList<qreal> CaptionStops(const Label& captions, const ListView& list) {
    QList<qreal> stops;
    const qreal cellPadding = 4;
    std::int32_t columnLeft = list.place.left;
    for (std::size_t i = 0; i + 1 < list.columns.size() && list.columns[i].width > 0; ++i) {
        columnLeft += list.columns[i].width;
        if (list.columns[i + 1].width == 0) break;
        stops << Pixels(columnLeft) - Pixels(captions.place.left) + cellPadding;
    }
    return stops;
}

}  // namespace

ManagerWindow::ManagerWindow(MainProgram& program, std::function<void()> afterEvent)
    : program_(program), model_(program.manager), afterEvent_(std::move(afterEvent)) {
    setObjectName("Manager");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(PictureIcon(pictures::MainImage(1)));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    // Stacking follows the system: pictures and labels are drawn on the window's surface below
    // every windowed control, so "Please Wait..." lies behind the page frames; shadows come
    // before the texts they follow.
    for (int i : {0, 1, 2, 6, 7, 8, 9}) images_[i] = MakePicture(this, Indexed("FormImage", i));
    for (int i : {36, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 35})
        labels_[i] = MakeLabel(this, Indexed("FormLabel", i));
    for (int i = 21; i <= 34; ++i) labels_[i] = MakeLabel(this, Indexed("FormLabel", i));
    for (int i = 0; i < 2; ++i) {
        imageButtons_[i] = MakePicture(this, Indexed("FormImageButton", i));
        auto step = [this, i] { Forward([this, i] { model_.ImageButtonClick(i); }); };
        connect(imageButtons_[i], &PictureBox::clicked, this, step);
        connect(imageButtons_[i], &PictureBox::doubleClicked, this, step);
    }
    for (int i = 0; i < 2; ++i) {
        hotspots_[i] = new ClickArea(this);
        hotspots_[i]->setObjectName(Indexed("FormHotspot", i));
        connect(hotspots_[i], &ClickArea::clicked, this,
                [this, i] { Forward([this, i] { model_.HotspotClick(i); }); });
    }
    for (int f = 0; f < 2; ++f) {
        auto* frame = new QWidget(this);
        frame->setObjectName(Indexed("FormFrame", f));
        frame->setAutoFillBackground(true);
        QPalette framePalette = frame->palette();
        framePalette.setColor(QPalette::Window, ToQColor(model_.FormFrame[f].backColor));
        frame->setPalette(framePalette);
        frames_[f] = frame;
    }

    // Analysing page.
    shape_ = new ShapeWidget(Container(kAnalysingFrame));
    shape_->setObjectName("FormShape0");
    images_[3] = MakePicture(Container(kAnalysingFrame), "FormImage3");
    for (int i : {11, 12})
        labels_[i] = MakeLabel(Container(kAnalysingFrame), Indexed("FormLabel", i));

    // Results page.
    QWidget* results = Container(kResultsFrame);
    for (int i : {4, 5}) images_[i] = MakePicture(results, Indexed("FormImage", i));
    for (int i = 0; i < 2; ++i) {
        lines_[i] = new LineWidget(Container(model_.FormLine[i].frame));
        lines_[i]->setObjectName(Indexed("FormLine", i));
    }
    captions_ = new SpacedLabel(results);
    captions_->setObjectName("FormLabel13");
    captions_->setTextFormat(Qt::PlainText);
    captions_->setAttribute(Qt::WA_TransparentForMouseEvents);
    labels_[13] = captions_;
    for (int i : {15, 16, 17, 18, 19, 20}) labels_[i] = MakeLabel(results, Indexed("FormLabel", i));
    for (int i = 0; i < 3; ++i) {
        imageChecks_[i] = MakePicture(results, Indexed("FormImageCheck", i));
        connect(imageChecks_[i], &PictureBox::clicked, this,
                [this, i] { Forward([this, i] { model_.ImageCheckClick(i); }); });
    }
    list_ = new ResultsListView(results);
    list_->setObjectName("FormListView0");
    connect(list_, &ResultsListView::selectionMoved, this, [this](int row) {
        Forward([this, row] { model_.FormListView[0].selectedIndex = row; });
    });

    for (int i = 0; i < 9; ++i) {
        commands_[i] =
            MakeButton(Container(model_.FormCommand[i].frame), Indexed("FormCommand", i));
        connect(commands_[i], &QPushButton::clicked, this,
                [this, i] { Forward([this, i] { program_.CommandClick(i); }); });
    }

    timer_ = new TimerBinding(
        model_.Timer[0], [this] { return model_.loaded; },
        [this] { Forward([this] { model_.TimerTick(0); }); }, this, "Timer0");
}

QWidget* ManagerWindow::Container(int frame) {
    return frame >= 0 && frame < 2 ? frames_[frame] : this;
}

void ManagerWindow::Forward(const std::function<void()>& handler) {
    handler();
    if (afterEvent_) afterEvent_();
}

void ManagerWindow::Sync() {
    const QString title = FromAnsi(model_.caption);
    if (windowTitle() != title) setWindowTitle(title);
    const QSize size(Pixels(model_.width), Pixels(model_.height));
    if (this->size() != size) setFixedSize(size);
    const QFont font = ToQFont(model_.font);
    if (this->font() != font) setFont(font);

    for (int i = 0; i < 2; ++i) SyncControl(frames_[i], model_.FormFrame[i]);
    for (int i = 0; i < static_cast<int>(images_.size()); ++i)
        if (images_[i]) SyncImage(images_[i], model_.FormImage[i]);
    for (int i = 0; i < static_cast<int>(labels_.size()); ++i)
        if (labels_[i]) SyncLabel(labels_[i], model_.FormLabel[i]);
    captions_->SetStops(CaptionStops(model_.FormLabel[13], model_.FormListView[0]));
    for (int i = 0; i < 2; ++i) SyncImage(imageButtons_[i], model_.FormImageButton[i]);
    for (int i = 0; i < 2; ++i) SyncControl(hotspots_[i], model_.FormHotspot[i]);
    for (int i = 0; i < 3; ++i) SyncImage(imageChecks_[i], model_.FormImageCheck[i]);
    for (int i = 0; i < 9; ++i) SyncButton(commands_[i], model_.FormCommand[i]);
    shape_->SetShape(model_.FormShape[0]);
    SyncControl(shape_, model_.FormShape[0]);
    for (int i = 0; i < 2; ++i) lines_[i]->SetLine(model_.FormLine[i]);
    list_->Sync(model_.FormListView[0]);
    SyncControl(list_, model_.FormListView[0]);
    timer_->Sync();

    if (model_.visible && !isVisible()) show();
    if (!model_.visible && isVisible()) hide();
}

void ManagerWindow::closeEvent(QCloseEvent* event) {
    // The close box, the control menu or the program's own code: the session's and the task
    // manager's ends never come through here (GuiHost::RequestClose).
    if (program_.QueryUnload(CloseReason::ControlMenu)) {
        event->ignore();
    } else {
        event->accept();
    }
    if (afterEvent_) afterEvent_();
}

void ManagerWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (int i = 0; i < 9; ++i) {
            QPushButton* button = commands_[i];
            if (model_.FormCommand[i].isDefault && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tandrel::gui
