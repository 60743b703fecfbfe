#pragma once

#include "core/transfers/send_session.h"
#include "ui/app/route_arguments.h"
#include "ui/navigation/navigator.h"
#include "ui/screens/file_transfer/file_transfer_sender_controller.h"

#include <QList>
#include <QMetaType>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;
class AnimatedButton;

// What the sender's route takes, as QVariant::fromValue(FileTransferSenderArguments{...}):
//   - to one device:             {.target = {.deviceModel = device}}
//   - to every device of a user: {.target = {.groupModel = thatUsersUserGroup, .isUserGroup = true}}
//   - to a group's members:      {.target = {.groupModel = group}}
// and `files` when files were dropped (else the chooser opens). A plain Device or GroupModel
// in the QVariant means the first or the third without files. Open it with
// FileTransferSenderScreen::open or AppRoutes::openShellScreen(AppRoutes::sender), which both
// put it over the shell: a screen inside the shell goes with the next tab, and the send with it.
struct FileTransferSenderArguments {
    TransferTarget target;
    QList<PickedFile> files;
};
Q_DECLARE_METATYPE(FileTransferSenderArguments)

// Sending up to five files to a device, a user or a group, with each receiver's answer and
// each file's progress, speed and time left.
class FileTransferSenderScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("/file_transfer_sender_screen");

    explicit FileTransferSenderScreen(FileTransferSenderArguments arguments, QWidget* parent = nullptr);

    // Pushes the screen on the navigator that holds the navigation shell (containerContext),
    // else on `context`'s.
    static Route* open(QWidget* context, FileTransferSenderArguments arguments);
    // The arguments a route was given (see above); none for anything else.
    static std::optional<FileTransferSenderArguments> argumentsFrom(const QVariant& arguments);

    FileTransferSenderController* controller() const { return m_controller; }
    // Each receiving device and its files, as drawn.
    class TransferListView* list() const { return m_list; }
    // The back action through the screen's guard (Escape): leaves at once while stopped,
    // otherwise asks "Stop Transfer?" first.
    void onBack();
    // "Stop Transfer": the question with "Stop sharing" and "Keep sharing".
    void askStopSharing();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;


private:
    void redraw();
    QCoro::Task<> chooseFiles();
    void close();

    FileTransferSenderController* m_controller;
    QLabel* m_heading;
    class TransferListView* m_list;
    QWidget* m_preparing;
    AnimatedButton* m_stopButton;
    bool m_closing = false;
};
