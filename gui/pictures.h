#pragma once
// The project's own pictures: SVG drawings in the Qt resources, rendered at the size a control
// asks for, and the hand cursor made from its picture.

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <string>

namespace tandrel::gui {

// The picture of a key (forms/pictures.h) at `size` logical pixels; a null pixmap for an empty
// or unknown key.
QPixmap PicturePixmap(const std::string& key, QSize size);
bool HasPicture(const std::string& key);
QIcon PictureIcon(const std::string& key);
// A mouse pointer from a picture key; the hand's hot spot is its finger tip.
QCursor PictureCursor(const std::string& key);

}  // namespace tandrel::gui
