/*
 * Builds a loading placeholder: an outer widget whose column holds a 48-high strip in the app bar
 * colour with an 18-pixel spinner centred in it, then a stretch that pushes the strip to the top.
 */
#include "ui/kit/loading_strip.h"

#include "ui/kit/color_constant.h"
#include "ui/kit/progress_indicator.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

QWidget* makeLoadingStrip(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    auto* strip = new QWidget(bar);
    strip->setObjectName("loadingBar");
    strip->setFixedHeight(48);
    // Without auto-fill the palette's Window colour would not be painted behind the strip.
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, DSColors::appBarBackground);
    strip->setPalette(palette);
    auto* row = new QHBoxLayout(strip);
    auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 2, strip);
    spinner->setFixedSize(18, 18);
    row->addWidget(spinner, 0, Qt::AlignCenter);
    column->addWidget(strip);
    column->addStretch(1);
    return bar;
}
