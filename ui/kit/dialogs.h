#pragma once

#include "ui/navigation/navigator.h"

#include <QColor>
#include <QWidget>

// A box with a fill and rounded corners (dialogs, sheets, notices). Pass the corners to
// round; children go in its layout.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    RoundedPanel(QColor background, double radius, QWidget* parent = nullptr, bool roundBottom = true);
    void setBackground(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_background;
    double m_radius;
    bool m_roundBottom;
};

namespace Dialogs {
// A dialog over everything: pushed on the root navigator (the context's outermost one, or
// navigatorKey's without a context). Null when there is no navigator.
Route* showDialog(QWidget* context, QWidget* content, PopupOptions options = {});
// A sheet rising from the bottom of the context's navigator.
Route* showModalBottomSheet(QWidget* context, QWidget* content, bool fullHeight = false);
} // namespace Dialogs
