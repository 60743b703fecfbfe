#pragma once

#include "ui/navigation/navigator.h"

#include <QPointer>
#include <QString>

// The one "please wait" dialog of the application: the user cannot dismiss it.
class LoadingIndicatorDialog {
public:
    static LoadingIndicatorDialog& instance();

    // Opens it over the root navigator unless it is already showing.
    void show(QWidget* context, const QString& text);
    // Closes it if it is showing; otherwise does nothing.
    void dismiss();
    bool isShowing() const { return m_isShowing; }
    QWidget* dialogContext() const { return m_dialogContext; }

private:
    LoadingIndicatorDialog() = default;

    bool m_isShowing = false;
    QPointer<Route> m_route;
    QPointer<QWidget> m_dialogContext;
};
