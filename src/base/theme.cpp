#include "base/theme.h"

#ifdef VORN_HAVE_DBUS
#include "base/colour_scheme_watcher.h"
#endif

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QToolTip>

// The resources live in the static core library, so they are registered by hand before first use.
static void registerResources() {
    Q_INIT_RESOURCE(resources);
}

namespace {

// Scroll bars and menus take a style sheet of the theme's colours, each of its own. A sheet on the whole
// application would restyle every widget on each theme change, and the style-sheet style then puts back
// palettes it saved earlier, undoing the colours widgets set for the new theme.
QString& scrollBarAndMenuCss() {
    static QString css;
    return css;
}

constexpr const char* onDarkPanel = "vornOnDarkPanel";

bool takesThemeCss(const QObject* object) {
    return qobject_cast<const QScrollBar*>(object) != nullptr ||
           qobject_cast<const QMenu*>(object) != nullptr;
}

QString scrollBarCss(const Theme& theme, const QString& groove);

void applyThemeCss(QWidget* widget) {
    // On a dark panel, the dark theme's handle on the panel's own colour: a transparent groove would show
    // the window's colour behind it.
    const QVariant panel = widget->property(onDarkPanel);
    const QString css = panel.isValid()
                            ? scrollBarCss(Theme::load(Theme::Brightness::dark), panel.value<QColor>().name())
                            : scrollBarAndMenuCss();
    if (widget->styleSheet() != css) {
        widget->setStyleSheet(css);
    }
}

// Slim scroll bars without arrows, as on current desktops; the style's own ones look dated beside the
// theme's surfaces. `groove` is what shows behind the handle.
QString scrollBarCss(const Theme& theme, const QString& groove) {
    return QStringLiteral(
               "QScrollBar:vertical { background: %3; width: 10px; margin: 0; }"
               "QScrollBar:horizontal { background: %3; height: 10px; margin: 0; }"
               "QScrollBar::handle { background: %1; border-radius: 3px; border: 2px solid transparent;"
               " background-clip: padding-box; }"
               "QScrollBar::handle:vertical { min-height: 32px; }"
               "QScrollBar::handle:horizontal { min-width: 32px; }"
               "QScrollBar::handle:hover { background: %2; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(theme.colour(ColourRole::onSurface, 0.25).name(QColor::HexArgb),
             theme.colour(ColourRole::onSurface, 0.45).name(QColor::HexArgb), groove);
}

// Gives each scroll bar and menu the sheet as it is first polished.
class ThemeCssInstaller : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish && takesThemeCss(watched)) {
            applyThemeCss(static_cast<QWidget*>(watched));
        }
        return QObject::eventFilter(watched, event);
    }
};

// The platform's own palette, read before ours replaces it: a dark window colour means a dark desktop.
Theme::Brightness platformPaletteBrightness() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Theme::Brightness::dark : Theme::Brightness::light;
}

Theme& storage() {
    static Theme theme = Theme::load(Theme::Brightness::light);
    return theme;
}

#ifdef VORN_HAVE_DBUS
QPointer<ColourSchemeWatcher>& desktopWatcher() {
    static QPointer<ColourSchemeWatcher> watcher;
    return watcher;
}
#endif

} // namespace

ThemeNotifier& ThemeNotifier::instance() {
    static ThemeNotifier notifier;
    return notifier;
}

Theme Theme::load(Brightness brightness) {
    static const bool registered = (registerResources(), true);
    Q_UNUSED(registered);
    QFile file(QStringLiteral(":/theme/colour-scheme.json"));
    file.open(QIODevice::ReadOnly);
    const QJsonObject scheme = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject roles =
        scheme.value(brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"))
            .toObject();
    Theme theme;
    theme.m_brightness = brightness;
    for (int i = 0; i < colourRoleCount; ++i) {
        const auto role = static_cast<ColourRole>(i);
        // The success colour stands beside the roles, the same for light and dark.
        const QJsonObject& holder = role == ColourRole::success ? scheme : roles;
        theme.m_roles[static_cast<std::size_t>(i)] = QColor(holder.value(colourRoleName(role)).toString());
    }
    return theme;
}

const Theme& Theme::current() {
    return storage();
}

std::optional<Theme::Brightness> Theme::environmentOverride() {
    const QString wanted = qEnvironmentVariable("MASTER_VORN_THEME").trimmed().toLower();
    if (wanted == QLatin1String("dark")) {
        return Brightness::dark;
    }
    if (wanted == QLatin1String("light")) {
        return Brightness::light;
    }
    return std::nullopt;
}

void Theme::applyToApplication() {
    const Brightness fallback = platformPaletteBrightness();
    if (const std::optional<Brightness> forced = environmentOverride()) {
        apply(*forced);
        return;
    }
#ifdef VORN_HAVE_DBUS
    followDesktop(QDBusConnection::sessionBus(), fallback);
#else
    apply(fallback);
#endif
}

#ifdef VORN_HAVE_DBUS
void Theme::followDesktop(const QDBusConnection& bus, Brightness fallback) {
    // In place before the desktop is asked: asking lets events run, and widgets that restyle on a palette
    // change then read the theme.
    apply(fallback);
    delete desktopWatcher().data();
    auto* watcher = new ColourSchemeWatcher(bus, qApp);
    desktopWatcher() = watcher;
    QObject::connect(
        watcher, &ColourSchemeWatcher::preferenceChanged, watcher,
        [fallback](std::optional<Brightness> preference) { apply(preference.value_or(fallback)); });
    apply(watcher->preference().value_or(fallback));
}
#endif

void Theme::apply(Brightness brightness) {
    if (storage().brightness() == brightness && QApplication::palette() == storage().palette()) {
        return;
    }
    storage() = load(brightness);
    installApplicationColours();
    Q_EMIT ThemeNotifier::instance().changed();
}

void Theme::installApplicationColours() {
    const Theme& theme = storage();
    QApplication::setPalette(theme.palette());
    QToolTip::setPalette(theme.palette());
    const auto css = [](const QColor& colour) { return colour.name(QColor::HexArgb); };
    scrollBarAndMenuCss() =
        scrollBarCss(theme, QStringLiteral("transparent")) +
        QStringLiteral(
            // Menus on the raised surface, with roomy rows.
            "QMenu { background: %1; color: %2; border: 1px solid %3; padding: 6px 0; }"
            "QMenu::item { padding: 7px 28px 7px 12px; background: transparent; }"
            "QMenu::item:selected { background: %4; }"
            "QMenu::icon { padding-left: 10px; }"
            "QMenu::separator { height: 1px; background: %3; margin: 6px 0; }")
            .arg(css(theme.colour(ColourRole::surfaceContainer)), css(theme.colour(ColourRole::onSurface)),
                 css(theme.colour(ColourRole::outlineVariant)),
                 css(theme.colour(ColourRole::onSurface, 0.08)));
    static QPointer<ThemeCssInstaller> installer;
    if (!installer) {
        installer = new ThemeCssInstaller(qApp);
        qApp->installEventFilter(installer);
    }
    for (QWidget* widget : QApplication::allWidgets()) {
        if (takesThemeCss(widget)) {
            applyThemeCss(widget);
        }
    }
}

void Theme::markOnDarkPanel(QWidget* widget) {
    // The groove takes the base colour of the scroll area the bar belongs to.
    QColor panel(Qt::black);
    for (QWidget* ancestor = widget; ancestor; ancestor = ancestor->parentWidget()) {
        if (const auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) {
            panel = area->palette().color(QPalette::Base);
            break;
        }
    }
    widget->setProperty(onDarkPanel, panel);
    applyThemeCss(widget);
}

QColor Theme::colour(ColourRole role, qreal opacity) const {
    QColor colour = m_roles[static_cast<std::size_t>(role)];
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QPalette Theme::palette() const {
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole colourRole, const QColor& colour) {
        palette.setColor(colourRole, colour);
    };
    set(QPalette::Window, colour(ColourRole::surface));
    set(QPalette::WindowText, colour(ColourRole::onSurface));
    set(QPalette::Base, colour(ColourRole::surfaceContainerLowest));
    set(QPalette::AlternateBase, colour(ColourRole::surfaceContainerLow));
    set(QPalette::Text, colour(ColourRole::onSurface));
    set(QPalette::PlaceholderText, colour(ColourRole::onSurfaceVariant));
    set(QPalette::Button, colour(ColourRole::surfaceContainerHigh));
    set(QPalette::ButtonText, colour(ColourRole::onSurface));
    set(QPalette::BrightText, colour(ColourRole::onError));
    set(QPalette::Highlight, colour(ColourRole::primary));
    set(QPalette::HighlightedText, colour(ColourRole::onPrimary));
    set(QPalette::ToolTipBase, colour(ColourRole::inverseSurface));
    set(QPalette::ToolTipText, colour(ColourRole::inverseOnSurface));
    set(QPalette::Link, colour(ColourRole::primary));
    set(QPalette::LinkVisited, colour(ColourRole::tertiary));
    // The style draws frames and bevels from these.
    set(QPalette::Light, colour(ColourRole::surfaceBright));
    set(QPalette::Midlight, colour(ColourRole::surfaceContainerHighest));
    set(QPalette::Mid, colour(ColourRole::outlineVariant));
    set(QPalette::Dark, colour(ColourRole::outline));
    set(QPalette::Shadow, colour(ColourRole::shadow));
    // Disabled texts at the design's 38 %.
    for (const QPalette::ColorRole textRole : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, textRole, colour(ColourRole::onSurface, 0.38));
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, colour(ColourRole::onSurface, 0.12));
    return palette;
}
