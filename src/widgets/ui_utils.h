#pragma once

#include <QString>
#include <chrono>
#include <functional>

class QUrl;
class QWidget;

namespace UiUtils {

// Shows `message` in a message bar at the bottom of `context`'s window, on the theme's error colour, and
// dismisses it after `duration`. Does nothing when `context` is gone or not shown. A newer message replaces
// the one on screen. The bar's objectName is "errorSnackbar", its label's "errorSnackbarText".
void showErrorSnackbar(QWidget* context, const QString& message,
                       std::chrono::milliseconds duration = std::chrono::seconds(5));
// The same message bar on the theme's primary colour, for good news ("API key received successfully!"). Its
// objectName is "snackbar", its label's "snackbarText"; it replaces an error bar on screen and vice versa.
void showPrimarySnackbar(QWidget* context, const QString& message,
                         std::chrono::milliseconds duration = std::chrono::seconds(5));

// Opens a web address in the browser (UrlOpener::openWebUrl); when that cannot be done, the message bar of
// `context`'s window says why (a missing opener is named). Returns whether it opened.
bool openWebUrlOrExplain(QWidget* context, const QUrl& url);

// What AsyncUtils::startUnawaited hands a failure to when a widget's button started the work: the failure's
// display text in the message bar of `context`'s window.
[[nodiscard]] std::function<void(const QString&)> errorBarOn(QWidget* context);

} // namespace UiUtils
