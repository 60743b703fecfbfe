#pragma once

#include "core/transfers/receive_session.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <qcorotask.h>

// The receiver screen without widgets: what it shows of the request's receiving session and
// what its buttons do. Closing it leaves running downloads to the session.
class FileTransferReceiverController : public QObject {
    Q_OBJECT
public:
    struct FileLine {
        QString name;
        FileTransferStatus status = FileTransferStatus::pending;
        double progress = 0.0;
        QString speed; // while it moves
        QString error; // why it failed
        bool canSave = false;
    };

    explicit FileTransferReceiverController(std::shared_ptr<DirectFileTransferEventModel> request,
                                            QObject* parent = nullptr);
    ~FileTransferReceiverController() override;

    // Accepts and starts the downloads (once per request, whoever opens it).
    void open();

    FileTransferReceiveSession* session() const { return m_session; }
    bool isLoading() const;
    // The heading's bold part: the sending device's saved name in upper case.
    QString senderNameText() const;
    QList<FileLine> files() const;
    // While downloading: "Stop Transfer" shows and leaving asks first.
    bool isDownloading() const;
    // The downloads ended without a stop: "Save All Files" shows.
    bool canSaveAll() const;
    // "Stop" confirmed.
    void stop();
    QCoro::Task<> saveFile(int index, QString target);
    QCoro::Task<> saveAllFiles(QString folder);

signals:
    void changed();
    void message(const QString& text);
    void closeRequested();

private:
    QPointer<FileTransferReceiveSession> m_session;
};
