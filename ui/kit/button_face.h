#pragma once

#include "ui/kit/animated_button.h"

class QPainter;
class QRectF;

// The face of an AnimatedButton (fill, border and text, no shadow) painted into `body`, for
// lists that draw their buttons instead of holding widgets. `hasChild`: the button shows a
// widget instead of its text. Defined with AnimatedButton, so both look alike.
void paintButtonFace(QPainter& p, const QRectF& body, const AnimatedButtonConfig& config, bool hasChild = false);
