#pragma once

#include "ui/navigation/navigator.h"
#include "ui/screens/file_transfer/file_transfer_center_controller.h"

#include <QWidget>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

// The requests other devices sent to this device: the shell's transfer tab, and a page of its
// own with a back button when opened from a toast. Its route takes
// QVariantMap{{"showBackButton", true}} for the latter.
class FileTransferCenterScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("/file_transfer_center");

    explicit FileTransferCenterScreen(bool showBackButton = false, QWidget* parent = nullptr);
    static FileTransferCenterScreen* fromRoute(const RouteSettings& settings);

    FileTransferCenterController* controller() const { return m_controller; }
    bool isEmptyShown() const;
    // The card widgets, newest first.
    QList<QWidget*> cards() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void openReceiver(std::shared_ptr<DirectFileTransferEventModel> request);

    FileTransferCenterController* m_controller;
    QStackedLayout* m_states;
    QWidget* m_emptyView;
    QWidget* m_listView;
    QWidget* m_cardsBox;
    QVBoxLayout* m_cards;
};
