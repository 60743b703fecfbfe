#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

class QLabel;

// A round-touch icon button drawing one of the kit's icons ("arrow_back", "close", "info")
// or any SVG asset, tinted.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(const QString& icon, QColor color, QWidget* parent = nullptr, int iconSize = 24);
    QSize sizeHint() const override { return {48, 48}; }
    QString iconName() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_color;
    int m_iconSize;
};

// The standard top bar of a screen.
class AppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    // Takes ownership of `leading` and `actions`.
    AppBar(QWidget* leading, QLabel* title, QList<QWidget*> actions, bool centerTitle, double leadingWidth,
           QColor background, QWidget* parent = nullptr);

    QLabel* title() const { return m_title; }
    QWidget* leading() const { return m_leading; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_leading;
    QLabel* m_title;
    QColor m_background;
};
