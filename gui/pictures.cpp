#include "gui/pictures.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "forms/pictures.h"

namespace tandrel::gui {
namespace {

QString ResourcePath(const std::string& key) {
    return QStringLiteral(":/pictures/%1.svg").arg(QString::fromStdString(key));
}

QSvgRenderer* Renderer(const std::string& key) {
    // Kept for the whole run and never destroyed: pictures outlive no application this way.
    static auto& renderers = *new QHash<QString, QSvgRenderer*>;
    const QString path = ResourcePath(key);
    if (auto it = renderers.find(path); it != renderers.end()) return *it;
    auto* renderer = new QSvgRenderer(path);
    if (!renderer->isValid()) {
        delete renderer;
        renderer = nullptr;
    }
    renderers.insert(path, renderer);
    return renderer;
}

}  // namespace

bool HasPicture(const std::string& key) {
    return !key.empty() && Renderer(key) != nullptr;
}

QPixmap PicturePixmap(const std::string& key, QSize size) {
    if (key.empty() || size.isEmpty()) return {};
    QSvgRenderer* renderer = Renderer(key);
    if (!renderer) return {};
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    static auto& cache = *new QHash<QString, QPixmap>;
    const QString cacheKey = QStringLiteral("%1@%2x%3x%4")
                                 .arg(QString::fromStdString(key))
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(ratio);
    if (auto it = cache.constFind(cacheKey); it != cache.constEnd()) return *it;
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer->render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    cache.insert(cacheKey, pixmap);
    return pixmap;
}

QIcon PictureIcon(const std::string& key) {
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128}) {
        const QPixmap pixmap = PicturePixmap(key, QSize(side, side));
        if (!pixmap.isNull()) icon.addPixmap(pixmap);
    }
    return icon;
}

QCursor PictureCursor(const std::string& key) {
    if (!HasPicture(key)) return QCursor(Qt::ArrowCursor);
    const QPixmap pixmap = PicturePixmap(key, QSize(32, 32));
    // The drawing puts the finger tip at (11, 2) of its 32 x 32 box.
    return key == pictures::kHandCursor ? QCursor(pixmap, 11, 2) : QCursor(pixmap, 0, 0);
}

}  // namespace tandrel::gui
