/*
 * Builds the root widget: a margin-free layout holding one navigator that gets the route table, is
 * attached to navigatorKey and opens the initial route.
 */
#include "ui/app/my_app.h"

#include "ui/app/app_routes.h"
#include "ui/kit/color_constant.h"

#include <QPainter>
#include <QVBoxLayout>

MyApp::MyApp(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("myApp");
    setAccessibleName(QString::fromLatin1(kTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    m_navigator->setObjectName("rootNavigator");
    AppRoutes::registerShellPages();
    m_navigator->setRoutes(AppRoutes::routes());
    layout->addWidget(m_navigator);
    navigatorKey.attach(m_navigator);
    m_navigator->pushNamed(AppRoutes::initialRoute());
}

MyApp::~MyApp()
{
    // The key is detached only while it still points at this navigator, so a navigator attached
    // after this one is left in place.
    if (navigatorKey.currentState() == m_navigator)
        navigatorKey.attach(nullptr);
}

void MyApp::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
}
