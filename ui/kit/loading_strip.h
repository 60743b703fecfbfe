#pragma once

class QWidget;

// The thin bar with a small turning indicator that stands in for a list while it loads, at the
// top of an area that is otherwise empty.
QWidget* makeLoadingStrip(QWidget* parent);
