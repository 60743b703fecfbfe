#pragma once

#include <QList>
#include <QRect>
#include <QObject>
#include <QWidget>

#include <functional>

enum class BottomBarEnum { TandrelEnum, FilesEnum, SettingsEnum };

struct BottomMenuModel {
    QString icon;
    BottomBarEnum type;
    // The number on the item's badge; none for items without a badge.
    std::function<int()> badgeCount;
};

// The state of the shell's three tabs. Tapping an item (the selected one too) makes it
// current and reports its type. The transfer tab's badge is AppState::filesTransferCount as
// read when "filesTransferCountChangedNotification" was last posted (or at a tap).
class BottomBarController : public QObject {
    Q_OBJECT
public:
    explicit BottomBarController(QObject* parent = nullptr);
    ~BottomBarController() override;

    const QList<BottomMenuModel>& items() const { return m_items; }
    int selectedIndex() const { return m_selectedIndex; }
    // The badge number to draw on an item (0: no badge).
    int badge(int index) const { return m_badges.value(index); }

    // Writes the index to the log, makes it current and emits tapped, then changed.
    void tap(int index);

signals:
    void tapped(BottomBarEnum type);
    void changed();

private:
    void rebuild();

    QList<BottomMenuModel> m_items;
    QList<int> m_badges;
    int m_selectedIndex = 0;
};

// Draws the tabs of its controller and redraws when it changes.
class CustomBottomBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    explicit CustomBottomBar(std::function<void(BottomBarEnum)> onChanged, QWidget* parent = nullptr);

    BottomBarController* controller() const { return m_controller; }
    int selectedIndex() const { return m_controller->selectedIndex(); }
    // The badge number as drawn (0: no badge).
    int shownBadge(int index) const { return m_controller->badge(index); }

    QRect itemRect(int index) const;
    QRect iconRect(int index) const;
    QRect badgeRect(int index) const;

    QSize sizeHint() const override { return {400, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int indexAt(const QPoint& pos) const;

    BottomBarController* m_controller;
    int m_pressedIndex = -1;
};
