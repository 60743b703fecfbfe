#pragma once

#include <QMargins>
#include <QSizeF>

#include <optional>

class QWidget;

// Scaling for screens laid out on a 390 × 801 design.
namespace SizeUtils {
constexpr double kDesignWidth = 390;
constexpr double kDesignHeight = 801;

// The window the sizes are read from; the application frame registers the main window.
void setReferenceWindow(QWidget* window);
QWidget* referenceWindow();

// The window's logical size, taken once at first use and kept. Before any window is
// registered it is the size the main window opens with, 400 × 720.
QSizeF size();
} // namespace SizeUtils

double getHorizontalSize(double px);
// Desktop windows have no system paddings at the top or bottom.
double getVerticalSize(double px);
// The smaller of the two, truncated to a whole number.
double getSize(double px);

struct Insets {
    std::optional<double> all;
    std::optional<double> left;
    std::optional<double> top;
    std::optional<double> right;
    std::optional<double> bottom;
};
// Left and right scale horizontally, top and bottom vertically; `all` sets all four and
// missing sides are 0.
QMargins getPadding(const Insets& insets);
QMargins getMargin(const Insets& insets);

// The screen size as the first caller with a screen context saw it (kept for the process);
// 312 × 812 before any was captured.
struct DSSizes {
    static double getScreenWidth(const QWidget* context);
    static double getScreenHeight(const QWidget* context);
};
