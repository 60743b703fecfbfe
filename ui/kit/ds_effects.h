/*
 * Shadow presets: a grey shadow at 40% alpha with a 2-pixel blur, and the same grey fully
 * transparent with no blur.
 */
#pragma once

#include <QColor>
#include <QPointF>

struct BoxShadow {
    QColor color;
    double blurRadius = 0;
    QPointF offset;
};

struct DSEffects {
    static inline const BoxShadow shadow{QColor::fromRgbF(0x6E / 255.0f, 0x6F / 255.0f, 0x74 / 255.0f, 0.4f), 2, {}};
    static inline const BoxShadow noShadow{QColor::fromRgbF(0x6E / 255.0f, 0x6F / 255.0f, 0x74 / 255.0f, 0.0f), 0, {}};
};
