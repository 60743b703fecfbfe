#pragma once

#include "ui/navigation/navigator.h"

#include <QWidget>

// The root of everything on screen: the root navigator (navigatorKey) with the route table,
// opened on the initial route.
class MyApp : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kTitle = "tandrelapp";

    explicit MyApp(QWidget* parent = nullptr);
    ~MyApp() override;

    Navigator* navigator() const { return m_navigator; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Navigator* m_navigator;
};
