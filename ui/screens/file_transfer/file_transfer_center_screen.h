#pragma once

#include "ui/navigation/navigator.h"
#include "ui/screens/file_transfer/file_transfer_center_controller.h"
#include "ui/screens/file_transfer/transfer_request_list.h"

#include <QWidget>

class QStackedLayout;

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
    // The cards, newest first, drawn only while in view.
    TransferRequestListView* list() const { return m_list; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void answer(std::shared_ptr<DirectFileTransferEventModel> request, TransferRequestListView::Button button);
    void openReceiver(std::shared_ptr<DirectFileTransferEventModel> request);

    FileTransferCenterController* m_controller;
    QStackedLayout* m_states;
    QWidget* m_emptyView;
    TransferRequestListView* m_list;
};
