/*
 * Hands out QIcons for a fixed set of names, each drawn by a custom icon engine that renders the
 * shape and then floods it with a single colour. The engine uses the desktop theme's symbolic icon
 * when the name has one and the theme provides it; otherwise it renders the bundled SVG from the
 * resources. Either way, only the shape's alpha is kept. Rendered pixmaps go into Qt's global
 * pixmap cache, keyed by name, colour, size and icon theme, so repeated requests reuse one image.
 * get() registers the resources once, before the first engine is made.
 */
#include "base/icons.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

// The resources live in the static core library, so they are registered by hand before first use.
static void registerIconResources() {
    Q_INIT_RESOURCE(resources);
}

namespace Icons {

namespace {

struct Entry {
    // The base name of the bundled SVG under :/icons/.
    const char* file;
    // The freedesktop symbolic name, or nullptr where no theme icon means the same thing.
    const char* themeName;
};

Entry entry(Name name) {
    switch (name) {
    case Name::add:
        return {"add", "list-add-symbolic"};
    case Name::badge:
        return {"badge", nullptr};
    case Name::check:
        return {"check", "object-select-symbolic"};
    case Name::checkCircle:
        return {"check_circle", nullptr};
    case Name::close:
        return {"close", "window-close-symbolic"};
    case Name::contentCopy:
        return {"content_copy", "edit-copy-symbolic"};
    case Name::deleteIcon:
        return {"delete", "user-trash-symbolic"};
    case Name::deleteOutline:
        return {"delete_outline", nullptr};
    case Name::dragIndicator:
        return {"drag_indicator", nullptr};
    case Name::error:
        return {"error", "dialog-error-symbolic"};
    case Name::folder:
        return {"folder", "folder-symbolic"};
    case Name::folderOpen:
        return {"folder_open", "folder-open-symbolic"};
    case Name::info:
        return {"info", "dialog-information-symbolic"};
    case Name::key:
        return {"key", "dialog-password-symbolic"};
    case Name::moreVert:
        return {"more_vert", nullptr};
    case Name::newFolder:
        return {"new_folder", "folder-new-symbolic"};
    case Name::openInBrowser:
        return {"open_in_browser", nullptr};
    case Name::pauseCircle:
        return {"pause_circle", nullptr};
    case Name::playArrow:
        return {"play_arrow", "media-playback-start-symbolic"};
    case Name::playCircle:
        return {"play_circle", nullptr};
    case Name::radioUnchecked:
        return {"radio_unchecked", nullptr};
    case Name::refresh:
        return {"refresh", "view-refresh-symbolic"};
    case Name::settings:
        return {"settings", "emblem-system-symbolic"};
    case Name::stopCircle:
        return {"stop_circle", nullptr};
    case Name::subdirectoryArrow:
        return {"subdirectory_arrow", nullptr};
    case Name::terminal:
        return {"terminal", "utilities-terminal-symbolic"};
    case Name::upload:
        return {"upload", nullptr};
    case Name::visibility:
        return {"visibility", nullptr};
    case Name::visibilityOff:
        return {"visibility_off", nullptr};
    }
    // Reached only for a value outside the enum; the empty file name loads no SVG, so the icon
    // comes out blank.
    return {"", nullptr};
}

// Paints the icon's shape, then fills it with the wanted colour: theme and bundled icons alike are used as
// masks, so every icon follows the colour of its place.
class TintedIconEngine : public QIconEngine {
public:
    TintedIconEngine(Name name, QColor colour)
        : m_name(name)
        , m_colour(std::move(colour)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The pixmap is made in device pixels (a 16x16 rect at ratio 2.0 asks for 32x32) and then
        // tagged with the ratio, so it is drawn back into the 16x16 logical rect.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap image = pixmap(rect.size() * ratio, mode, state);
        image.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        Q_UNUSED(state);
        // Rows of the project list paint the same few icons over and over: render each shape, colour and
        // size once.
        QColor colour = m_colour;
        if (mode == QIcon::Disabled) {
            // Scales the colour's own alpha by 0.38: an opaque colour becomes about 97 of 255, and
            // one already at 50 % becomes about 19 %.
            colour.setAlphaF(colour.alphaF() * 0.38);
        }
        // The colour goes in as hex ARGB, so changes in alpha alone, such as the disabled state,
        // get their own entries; the theme name keeps images from a previous icon theme from being
        // reused.
        const QString key = QStringLiteral("vorn-icon:%1:%2:%3x%4:%5")
                                .arg(static_cast<int>(m_name))
                                .arg(colour.rgba(), 8, 16)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(QIcon::themeName());
        QPixmap image;
        if (QPixmapCache::find(key, &image)) {
            return image;
        }
        image = QPixmap(size);
        image.fill(Qt::transparent);
        // An empty size has nothing to paint on, so the empty pixmap is returned without being
        // cached.
        if (size.isEmpty()) {
            return image;
        }
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect rect(QPoint(0, 0), size);
        const Entry e = entry(m_name);
        // Names with no theme equivalent skip the theme lookup entirely.
        const QIcon themed = e.themeName ? QIcon::fromTheme(QString::fromLatin1(e.themeName)) : QIcon();
        if (!themed.isNull()) {
            themed.paint(&painter, rect);
        } else {
            QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(QString::fromLatin1(e.file)));
            renderer.render(&painter, QRectF(rect));
        }
        // SourceIn keeps the fill colour only where the shape was painted, weighted by the shape's
        // alpha. Antialiased edges stay soft, and transparent areas stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(rect, colour);
        painter.end();
        // Cached only once painting has ended. The cache may drop entries later, which only means
        // the icon is rendered again.
        QPixmapCache::insert(key, image);
        return image;
    }

    // Any size that is asked for is produced, because the render is scaled to fit the rect.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // The name and the colour are the engine's whole state, so a copy needs nothing else.
    QIconEngine* clone() const override { return new TintedIconEngine(m_name, m_colour); }

private:
    Name m_name;
    QColor m_colour;
};

} // namespace

QIcon get(Name name, const QColor& colour) {
    // Registers the resources once, on the first call, before any engine tries to load an SVG.
    static const bool registered = (registerIconResources(), true);
    Q_UNUSED(registered);
    return QIcon(new TintedIconEngine(name, colour));
}

QString fileName(Name name) {
    // Uses the same table as the engine, so this name matches the file the engine loads.
    return QString::fromLatin1(entry(name).file);
}

} // namespace Icons
