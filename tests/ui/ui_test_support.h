/*
 * Shared helpers for the UI tests. TestFrame builds a dark window filled by a Navigator and
 * attaches that navigator to navigatorKey while the frame exists. artifactsFolder chooses and
 * creates the screenshot folder, settle flushes deferred deletions around a wait, and sameColor
 * compares colours channel by channel. Each test should own one TestFrame and let it be destroyed
 * at its end, because the destructor detaches navigatorKey and resets containerContext.
 */
#pragma once

#include "ui/kit/color_constant.h"
#include "ui/kit/fonts.h"
#include "ui/navigation/navigator.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

// A 400 × 720 window whose root navigator is attached to navigatorKey, as in the application.
class TestFrame {
public:
    TestFrame()
        : window(std::make_unique<QWidget>())
    {
        // Fonts are loaded before any widget is built, so every label resolves the bundled
        // families.
        DSFonts::load();
        window->resize(400, 720);
        QPalette p = window->palette();
        p.setColor(QPalette::Window, ColorConstant::gray900);
        window->setPalette(p);
        window->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(window.get());
        layout->addWidget(navigator);
        // The navigator is attached before the window is shown, so code that reaches the root
        // navigator through navigatorKey finds this one.
        navigatorKey.attach(navigator);
        window->show();
    }
    ~TestFrame()
    {
        // The destructor body runs before the window member is destroyed, so navigatorKey is
        // detached while the navigator still exists and never refers to a deleted one.
        navigatorKey.attach(nullptr);
        containerContext = nullptr;
    }

    // A plain page on the root navigator, to build elements on.
    QWidget* pushPage(const QString& name = "/page")
    {
        auto* page = new QWidget;
        page->setObjectName(name);
        navigator->push(page, {name, {}});
        return page;
    }

    std::unique_ptr<QWidget> window;
    Navigator* navigator = nullptr;
};

// test-artifacts/<sub> (TANDREL_TEST_ARTIFACTS), created on demand.
inline QString artifactsFolder(const QString& sub)
{
    QString base = qEnvironmentVariable("TANDREL_TEST_ARTIFACTS");
    // An empty value counts as unset and falls back to test-artifacts under the current directory.
    if (base.isEmpty())
        base = QDir::current().filePath("test-artifacts");
    const QString folder = QDir(base).filePath(sub);
    // mkpath also creates any missing parent folders; its result is not checked.
    QDir().mkpath(folder);
    return folder;
}

// Lets queued deletions and layouts happen.
inline void settle(int ms = 0)
{
    // Deletions are flushed before the wait, for widgets already scheduled, and again after it,
    // for widgets scheduled while events ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline bool sameColor(QColor a, QColor b, int tolerance = 6)
{
    // Alpha is ignored, and each channel may differ by at most the tolerance, inclusive: with
    // tolerance 1, 17 against 18 passes but 17 against 19 fails.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}
