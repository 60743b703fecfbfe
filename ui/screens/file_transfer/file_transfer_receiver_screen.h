#pragma once

#include "core/transfers/direct_file_transfer_event_model.h"
#include "ui/navigation/navigator.h"
#include "ui/screens/file_transfer/file_transfer_receiver_controller.h"

#include <QMetaType>
#include <QWidget>
#include <memory>

class QLabel;
class QStackedLayout;
class QVBoxLayout;
class AnimatedButton;

Q_DECLARE_METATYPE(std::shared_ptr<DirectFileTransferEventModel>)

// Receiving an accepted request: each file's progress, speed and time left, stopping, and
// saving one file or all of them. Its route takes the stored request:
// QVariant::fromValue(std::shared_ptr<DirectFileTransferEventModel>).
class FileTransferReceiverScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("/file_transfer_receiver_screen");

    explicit FileTransferReceiverScreen(std::shared_ptr<DirectFileTransferEventModel> request, QWidget* parent = nullptr);

    FileTransferReceiverController* controller() const { return m_controller; }
    // The files, as drawn.
    class TransferListView* list() const { return m_list; }
    // "loading" or "files".
    QString shownState() const;
    // The back action through the screen's guard (Escape): leaves at once while nothing
    // downloads, otherwise asks "Stop Transfer?" first.
    void onBack();
    // "Stop Transfer?" with "Stop" and "Continue"; `leave`: the screen closes after "Stop".
    void askStopTransfer(bool leave = false);
    QCoro::Task<> saveFile(int index);
    QCoro::Task<> saveAllFiles();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;


private:
    void redraw();
    void close();

    FileTransferReceiverController* m_controller;
    QStackedLayout* m_states;
    QWidget* m_loadingView;
    QWidget* m_filesView;
    QWidget* m_back;
    QLabel* m_heading;
    class TransferListView* m_list;
    AnimatedButton* m_stopButton;
    AnimatedButton* m_saveAllButton;
    bool m_closing = false;
};
