/*
 * Scales sizes given in design pixels to the window. The window size is captured on first use,
 * from the registered reference window or a fixed fallback, and each horizontal or vertical value
 * is multiplied by that size over the design size. DSSizes keeps a separate screen size, captured
 * from the first call that passes a context.
 */
#include "ui/kit/size_utils.h"

#include <QPointer>
#include <QWidget>

#include <cmath>

namespace {
QPointer<QWidget> reference;
std::optional<QSizeF> captured;
std::optional<QSizeF> screenData;

QSizeF windowSize(const QWidget* w)
{
    return QSizeF(w->size());
}
} // namespace

namespace SizeUtils {

void setReferenceWindow(QWidget* window)
{
    reference = window;
}

QWidget* referenceWindow()
{
    return reference;
}

QSizeF size()
{
    // Cached for the rest of the process, so resizing or registering a window later changes
    // nothing.
    if (!captured)
        captured = reference ? windowSize(reference) : QSizeF(400, 720);
    return *captured;
}

} // namespace SizeUtils

double getHorizontalSize(double px)
{
    return px * SizeUtils::size().width() / SizeUtils::kDesignWidth;
}

double getVerticalSize(double px)
{
    return px * SizeUtils::size().height() / SizeUtils::kDesignHeight;
}

double getSize(double px)
{
    // With a 400 × 720 window, 16 gives 16·400/390 ≈ 16.41 and 16·720/801 ≈ 14.38, so the result
    // is 14.
    return std::trunc(std::min(getHorizontalSize(px), getVerticalSize(px)));
}

QMargins getPadding(const Insets& in)
{
    const double left = in.all.value_or(in.left.value_or(0));
    const double top = in.all.value_or(in.top.value_or(0));
    const double right = in.all.value_or(in.right.value_or(0));
    const double bottom = in.all.value_or(in.bottom.value_or(0));
    return QMargins(int(std::lround(getHorizontalSize(left))), int(std::lround(getVerticalSize(top))),
                    int(std::lround(getHorizontalSize(right))), int(std::lround(getVerticalSize(bottom))));
}

QMargins getMargin(const Insets& in)
{
    // `all` is dropped, so only the four sides count.
    return getPadding(Insets{std::nullopt, in.left, in.top, in.right, in.bottom});
}

namespace {
QSizeF screen(const QWidget* context)
{
    // A null context before capture leaves the cache empty and returns the fallback.
    if (!screenData && context) {
        const QWidget* window = SizeUtils::referenceWindow() ? SizeUtils::referenceWindow() : context->window();
        screenData = windowSize(window);
    }
    return screenData.value_or(QSizeF(312, 812));
}
} // namespace

double DSSizes::getScreenWidth(const QWidget* context)
{
    return screen(context).width();
}

double DSSizes::getScreenHeight(const QWidget* context)
{
    return screen(context).height();
}
