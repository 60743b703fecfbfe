#pragma once

#include "ui/kit/animated_button.h"
#include "ui/kit/app_bar.h"
#include "ui/navigation/navigator.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

// The shared pieces of the screens.
namespace Elements {

// Dark top bar, white title (14, weight 300), leading slot 16 wide without a leading widget
// and 48 with one; never an automatic back button.
AppBar* getStandardAppBar(QWidget* leading, const QString& title, QList<QWidget*> actions = {});
// Same bar with a centred title in 0xFFF1F0F1 (14, weight 600).
AppBar* getStandardCentralizedAppBar(const QString& title, QList<QWidget*> actions = {}, QWidget* leadingWidget = nullptr);
// Orange back arrow (or close icon) that pops the current route of the context's navigator
// (the button's own navigator when `context` is null).
IconButton* backButtonWithIcon(QWidget* context, bool showCloseButton = false);

// The main button, as wide as the screen less 32 and 50 high; while loading it shows a
// spinner and does nothing when pressed.
AnimatedButton* tandrelButton(const QString& text, QWidget* context, bool isEnabled, bool isPrimary,
                              std::function<void()> onPressed, bool isLoading = false);
// The config the main button is built from (for setConfig when a screen redraws it).
AnimatedButtonConfig tandrelButtonConfig(const QString& text, QWidget* context, bool isEnabled, bool isPrimary,
                                     std::function<void()> onPressed, bool isLoading = false);

// A grey bar with the message at the bottom of the context's screen frame for 3 seconds
// (the navigation shell's without a context). A message within 4 seconds of the last shown
// one is dropped.
void showSnackBar(QWidget* context, const QString& message);
// Whether a snack bar was shown recently enough that the next one is dropped.
bool snackBarRecentlyShown();

// A brief rounded notice at the top of the root navigator for 2 seconds.
void showCircularSnackBar(const QString& message);

// Dark alert with "Cancel" (closes) and "Yes, remove it" (onConfirm, then closes).
Route* confirmDialog(QWidget* context, std::function<void()> onConfirm, const QString& title);

QWidget* lineSeparator(QWidget* parent = nullptr);
QWidget* circularSmallOrangeDot(QWidget* parent = nullptr);

// The explanation of the user types.
Route* showRolesDescriptionDialog(QWidget* context);

// Full-height sheet asking for a device nickname; onDone(name, true) with the typed name or,
// on "Skip and Use Default Name", ten random characters. The sheet closes after onDone.
Route* showEnterUserOrDeviceDetailsBottomSheet(QWidget* context,
                                               std::function<void(const QString& name, bool done)> onDone);

} // namespace Elements

namespace Utils {
void copyToClipboard(const QString& text);
}
