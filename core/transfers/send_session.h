#pragma once

#include "core/groups/group_model.h"
#include "core/records/device.h"
#include "core/transfers/direct_file_transfer_event_model.h"
#include "core/transfers/direct_file_transfer_model.h"
#include "core/transfers/transfer_rate.h"

#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <optional>
#include <qcorotask.h>

// A file the user chose or dropped: its path, the name it had there and the size the chooser
// or drop reported (-1: not known; the disk is asked).
struct PickedFile {
    QString path;
    QString name;
    qint64 size = -1;
};

// Who a sending goes to: one device (`deviceModel`), every device of one user (`groupModel`
// being that user's user group and `isUserGroup` true) or every device of a group's members
// (`groupModel`).
struct TransferTarget {
    std::optional<GroupModel> groupModel;
    std::optional<Device> deviceModel;
    bool isUserGroup = false;
};

// One sending of up to five files to the devices of a target, from choosing the files to the
// last receiver's answer. It copies the files into a folder of its own (tmp/send/<session>),
// serves them from the device endpoint under fresh IDs per device, offers them, follows each
// receiver's answer and progress, and stops serving by itself once nobody can still fetch.
// No widget: a screen (or a command-line program) observes it through changed() and the
// requests below, and it keeps doing what must still happen after that screen is gone
// (withdrawals sent after "Stop sharing", its folder removed). It deletes itself once it is
// done and detached.
class FileTransferSendSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxFiles = 5;
    static constexpr int kRechooseDelayMs = 2000;
    static constexpr int kRateTickMs = 500;

    enum class Phase {
        choosing,  // waiting for files
        preparing, // checking and copying them, finding the receivers
        offering,  // serving; receivers answer
        stopped,   // not serving any more
    };

    // Throws TandrelError "You must provide a groupModel, userGroupModel or deviceModel" for a
    // target without group and device.
    explicit FileTransferSendSession(TransferTarget target, QObject* parent = nullptr);
    ~FileTransferSendSession() override;

    Phase phase() const { return m_phase; }
    bool isStopped() const { return m_phase != Phase::offering; }
    const TransferTarget& target() const { return m_target; }
    // One per receiving device, in the order built.
    const QList<UserDirectFileTransferModel>& transfers() const { return m_transfers; }
    const QList<DirectFileModel>& pickedFiles() const { return m_picked; }
    // The row title of a transfer: the device's name, "{user} ({device})" through a user group.
    QString receiverName(int transfer) const;
    // Speed and time left of a moving file; empty when it is not moving.
    QString speedText(int transfer, int file) const;
    // This session's own folder (empty before files were taken).
    QString folder() const { return m_folder; }

    // Takes the files chosen or dropped. None: "No files selected." and closeRequested. More
    // than five: "You can only send up to 5 files at a time." and chooseAgainRequested two
    // seconds later. Otherwise copies them, builds one transfer per receiving device and
    // offers them. Ignored unless choosing.
    QCoro::Task<> chooseFiles(QList<PickedFile> files);

    // "Stop sharing": stops serving (running downloads are cut), then withdraws the offer
    // from every receiver, whatever it answered.
    void stopSharing();
    // The screen went away: stops serving without withdrawing (a receiver that asks later gets
    // 404). The session then finishes what it still has to do and deletes itself.
    void detach();
    bool isDetached() const { return m_detached; }

signals:
    void changed();
    // A short message for the user (a snack bar).
    void message(const QString& text);
    // The screen should close.
    void closeRequested();
    // The file chooser should open again.
    void chooseAgainRequested();

private:
    template <typename> friend class SessionRunning;
    struct Rates {
        QList<TransferRate> files;
    };

    void onFileProgress(const FileDetail& detail);
    void onTransferStatus(const DirectFileTransferEventModel& model);
    QCoro::Task<> prepare(QList<PickedFile> files);
    void buildTransfers();
    void populateForUserGroup(const UserGroupModel& group, const std::optional<QString>& ownUserGroupID);
    void populateForSingleDevice(const Device& device, const std::optional<UserGroupModel>& userGroup);
    QCoro::Task<> findKeys();
    QCoro::Task<> resolveNames();
    void startOffering();
    void stopServing();
    void stopIfAllAnswered();
    void sampleRates();
    void finish();
    void maybeDelete();
    QStringList offeredFileIDs() const;

    TransferTarget m_target;
    Phase m_phase = Phase::choosing;
    QList<DirectFileModel> m_picked;
    QList<UserDirectFileTransferModel> m_transfers;
    QList<Rates> m_rates;          // parallel to m_transfers
    QHash<QString, QString> m_names; // deviceID -> readable name, once opened
    QSet<QString> m_unoffered; // transfers that could not be offered (no key for the device)
    QString m_folder;
    bool m_detached = false;
    int m_running = 0; // coroutines of ours that have not ended
    bool m_finished = false;
    bool m_rateTickRunning = false;
};
