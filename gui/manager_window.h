#pragma once
// The main window: one widget per control of the Manager model, at its place, mirrored from the
// model by Sync(); clicks, timer ticks and close requests go back to the model and the program.

#include <QWidget>
#include <array>
#include <functional>

#include "app/main_program.h"
#include "gui/control_widgets.h"
#include "gui/results_list_view.h"
#include "gui/timer_binding.h"

class QLabel;
class QPushButton;

namespace tandrel::gui {

class ManagerWindow : public QWidget {
    Q_OBJECT
public:
    // `afterEvent` runs after every forwarded event (the host syncs all windows there).
    ManagerWindow(MainProgram& program, std::function<void()> afterEvent);

    void Sync();
    // The reason the next close request carries (shutdown and task manager close silently).
    ResultsListView* ResultsList() const { return list_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* Container(int frame);
    void Forward(const std::function<void()>& handler);

    MainProgram& program_;
    Manager& model_;
    std::function<void()> afterEvent_;

    std::array<QWidget*, 2> frames_{};
    std::array<PictureBox*, 10> images_{};
    std::array<QLabel*, 37> labels_{};
    std::array<PictureBox*, 2> imageButtons_{};
    std::array<ClickArea*, 2> hotspots_{};
    std::array<PictureBox*, 3> imageChecks_{};
    std::array<QPushButton*, 9> commands_{};
    SpacedLabel* captions_ = nullptr;
    ShapeWidget* shape_ = nullptr;
    std::array<LineWidget*, 2> lines_{};
    ResultsListView* list_ = nullptr;
    TimerBinding* timer_ = nullptr;
};

}  // namespace tandrel::gui
