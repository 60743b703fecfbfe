#pragma once

#include "core/transfers/send_session.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

// The sender screen without widgets: what it shows of its sending session and what its
// buttons do. The session (core) does the work and outlives the screen where it must.
class FileTransferSenderController : public QObject {
    Q_OBJECT
public:
    struct FileLine {
        QString name;
        FileTransferStatus status = FileTransferStatus::pending;
        double progress = 0.0;
        QString speed; // "1.4 MB/s · 8 s left" while it moves
    };
    struct Row {
        QString name;
        TransferRequestStatus status = TransferRequestStatus::pending;
        QList<FileLine> files;
    };

    // `files`: dropped files; without them the chooser is asked for (chooseFilesRequested).
    // A target without group and device makes an invalid controller that only closes.
    FileTransferSenderController(TransferTarget target, QList<PickedFile> files, QObject* parent = nullptr);
    ~FileTransferSenderController() override;

    // Starts: takes the dropped files or asks for the chooser.
    void open();
    // What the chooser gave (an empty list when it was cancelled).
    void filesChosen(const QList<PickedFile>& files);

    bool isValid() const { return m_session != nullptr; }
    FileTransferSendSession* session() const { return m_session; }
    // "1 DEVICE" or "{n} DEVICES", the bold part of the heading "FILE TRANSFER\nWITH ".
    QString deviceCountText() const;
    QList<Row> rows() const;
    bool isPreparing() const;
    // While files are offered: the main button "Stop Transfer" shows and leaving asks first.
    bool isStopped() const;
    // "Stop sharing" confirmed: stop serving and withdraw the offer from every receiver.
    void stopSharing();

signals:
    void changed();
    void message(const QString& text);
    void closeRequested();
    void chooseFilesRequested();

private:
    QPointer<FileTransferSendSession> m_session;
    QList<PickedFile> m_dropped;
};
