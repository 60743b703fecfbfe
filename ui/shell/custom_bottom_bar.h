#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>

enum class BottomBarEnum { TandrelEnum, FilesEnum, SettingsEnum };

struct BottomMenuModel {
    QString icon;
    BottomBarEnum type;
    // The number on the item's badge; none for items without a badge.
    std::function<int()> badgeCount;
};

// The shell's three tabs. Tapping an item (the selected one too) makes it current and calls
// onChanged with its type. The transfer tab's badge follows AppState::filesTransferCount and
// is redrawn when "filesTransferCountChangedNotification" is posted.
class CustomBottomBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    explicit CustomBottomBar(std::function<void(BottomBarEnum)> onChanged, QWidget* parent = nullptr);
    ~CustomBottomBar() override;

    int selectedIndex() const { return m_selectedIndex; }
    const QList<BottomMenuModel>& items() const { return m_items; }
    // The badge number as last drawn (0: no badge).
    int shownBadge(int index) const { return m_badges.value(index); }

    QRect itemRect(int index) const;
    QRect iconRect(int index) const;
    QRect badgeRect(int index) const;

    void tapItem(int index);

    QSize sizeHint() const override { return {400, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Reads the badge counts again and redraws.
    void rebuild();
    int indexAt(const QPoint& pos) const;

    std::function<void(BottomBarEnum)> m_onChanged;
    QList<BottomMenuModel> m_items;
    QList<int> m_badges;
    int m_selectedIndex = 0;
    int m_pressedIndex = -1;
};
