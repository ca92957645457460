#pragma once
// Mirrors one control model into its widget; used by every window.

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "forms/controls.h"
#include "gui/control_widgets.h"

namespace tandrel::gui {

// Place, visibility, enabled state, tool tip and mouse pointer.
void SyncControl(QWidget* widget, const Control& control);
void SyncLabel(QLabel* widget, const Label& label);
void SyncImage(PictureBox* widget, const Image& image);
void SyncButton(QPushButton* widget, const CommandButton& button);

QLabel* MakeLabel(QWidget* parent, const QString& name);
PictureBox* MakePicture(QWidget* parent, const QString& name);
QPushButton* MakeButton(QWidget* parent, const QString& name);

}  // namespace tandrel::gui
