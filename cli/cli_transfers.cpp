// send, receive and serve: the desktop program's sending and receiving sessions, observed
// from a terminal or a script instead of a screen.
#include "cli/cli_internal.h"

#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/error.h"
#include "core/events/tandrel_event_processor.h"
#include "core/events/tandrel_system_timer.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/transfers/file_transfer_utils.h"
#include "core/transfers/receive_session.h"
#include "core/transfers/send_session.h"
#include "core/transfers/transfer_status.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>

#include <deque>
#include <tuple>

namespace Cli {

using JsonUtil::str;

namespace {

// One line per file that moves. On a terminal the block is redrawn in place; otherwise (and
// in JSON) a line is written when a file's status changes or it moved by a tenth.
class ProgressLines {
public:
    // key indexes m_seen, so it must stay the same for one file across updates and differ between
    // files; the callers build it as transfer ID, "/", file ID.
    struct Line {
        QString key;    // receiver and file
        QString device; // the other device's name
        QString deviceID;
        QString file;
        FileTransferStatus status = FileTransferStatus::pending;
        double progress = 0;
        qint64 size = 0;
        QString detail; // speed and time left, "resuming", or why it failed
        bool resuming = false; // waiting to go on after a broken connection
    };

    // Lines are redrawn in place only on a terminal in text mode. Piped text and JSON instead get
    // one line for each change worth noting.
    explicit ProgressLines(const Output& out) : m_out(out), m_live(stdoutIsTerminal() && !out.json()) {}

    // Each call gets the whole current list, not only what changed.
    void show(const QList<Line>& lines)
    {
        if (m_live) {
            QString block;
            // Example: three lines drawn last time give the escape ESC[3A, which moves the cursor
            // up three lines. Each line is then cleared with ESC[2K and rewritten, and m_drawn
            // keeps the new count.
            if (m_drawn > 0)
                block += QString("\x1b[%1A").arg(m_drawn);
            for (const Line& line : lines)
                block += "\x1b[2K" + text(line) + '\n';
            m_drawn = int(lines.size());
            const QByteArray bytes = block.toUtf8();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            std::fflush(stdout);
            return;
        }
        for (const Line& line : lines) {
            // A line is written only when its status, its resuming state or its tenth of progress
            // changes. At 0.37 the step is 3; 0.39 stays at 3 and is skipped; 0.41 makes 4 and is
            // written.
            const int step = int(line.progress * 10);
            const auto seen = m_seen.find(line.key);
            if (seen != m_seen.end() && *seen == std::tuple(line.status, step, line.resuming))
                continue;
            m_seen.insert(line.key, {line.status, step, line.resuming});
            OJson j;
            j["event"] = "progress";
            j["deviceID"] = str(line.deviceID);
            j["device"] = str(line.device);
            j["file"] = str(line.file);
            j["status"] = str(toStringValue(line.status));
            j["progress"] = line.progress;
            // The byte count is derived from progress and size: 0.5 of 4194304 gives 2097152.
            j["bytes"] = qint64(line.progress * double(line.size));
            j["size"] = line.size;
            if (!line.detail.isEmpty())
                j["detail"] = str(line.detail);
            if (line.resuming)
                j["resuming"] = true;
            // say writes the text form or the JSON form, whichever the Output was made for.
            m_out.say(text(line), j);
        }
    }

private:
    static QString text(const Line& line)
    {
        const qint64 bytes = qint64(line.progress * double(line.size));
        QString state;
        switch (line.status) {
        case FileTransferStatus::pending: state = QStringLiteral("waiting"); break;
        // The percentage is truncated: 0.999 shows as 99%.
        case FileTransferStatus::inProgress: state = QString("%1%").arg(int(line.progress * 100)); break;
        case FileTransferStatus::completed: state = QStringLiteral("done"); break;
        case FileTransferStatus::failed: state = QStringLiteral("failed"); break;
        case FileTransferStatus::declined: state = QStringLiteral("declined"); break;
        }
        QString out = QString("%1 · %2  %3  %4 of %5").arg(line.device, line.file, state, megabytes(bytes), megabytes(line.size));
        if (!line.detail.isEmpty())
            out += "  " + line.detail;
        return out;
    }

    // This is a reference, so the Output must outlive these lines.
    const Output& m_out;
    bool m_live;
    int m_drawn = 0;
    // The last status, tenth and resuming state written for each key; only the non-live mode uses
    // it.
    QHash<QString, std::tuple<FileTransferStatus, int, bool>> m_seen;
};

// The device endpoint, through which the other devices fetch files and send their answers.
QCoro::Task<bool> startEndpoint(const Output& out)
{
    // Whether startServer worked is judged only by whether server is set afterwards.
    auto& endpoint = TandrelNotificationListener::instance();
    co_await endpoint.startServer();
    if (endpoint.server)
        co_return true;
    // The error is reported here, so callers only return exitFailed.
    out.fail(exitFailed, QString("The device endpoint could not listen on port %1 (is the desktop program or another "
                                 "tandrel-cli running?).")
                             .arg(TandrelNotificationListener::devicePort()));
    co_return false;
}

// --- send ---

struct Resolved {
    // Set only when exactly one candidate remains; otherwise error and code (exit 2) give the
    // reason.
    std::optional<TransferTarget> target;
    QString error;
    int code = exitOk;
};

// A device, a user or a group of the current network, by its ID or its name.
Resolved resolveTarget(const QString& wanted, const QList<Device>& devices)
{
    QList<TransferTarget> found;
    QStringList kinds;
    for (const Device& device : devices)
        if ((device.deviceID == wanted || deviceName(device) == wanted) && !(device.isUser && !device.ipv6)) {
            found.append(TransferTarget{std::nullopt, device, false});
            kinds << "device";
        }
    for (const GroupModel& group : GroupUtils::getAllGroups())
        if (group.groupID == wanted || group.groupName == wanted) {
            // A group with a creator device is a user's group and is sent to as a user.
            const bool user = group.userGroupCreatorDeviceID.has_value();
            found.append(TransferTarget{group, std::nullopt, user});
            kinds << (user ? "user" : "group");
        }
    // The device that admitted this one shows under its user's name: naming that user then
    // means the user, not a second candidate.
    if (found.size() > 1) {
        // Example: "Ana" matches Ana's user group and one device shown as "Ana" that is in that
        // group, so the device drops and the user remains. A matched device outside that group, or
        // any plain group, keeps the ambiguity.
        const qsizetype users = kinds.count("user");
        if (users == 1 && kinds.count("group") == 0) {
            const TransferTarget user = found[kinds.indexOf("user")];
            bool allHis = true;
            for (qsizetype i = 0; i < found.size(); ++i) {
                if (kinds[i] != "device")
                    continue;
                bool his = false;
                for (const Device& d : user.groupModel->deviceList)
                    his = his || d.deviceID == found[i].deviceModel->deviceID;
                allHis = allHis && his;
            }
            if (allHis) {
                found = {user};
                kinds = {"user"};
            }
        }
    }
    Resolved resolved;
    if (found.isEmpty()) {
        resolved.code = exitUsage;
        resolved.error = QString("No device, user or group \"%1\" in this network (see \"tandrel-cli devices\" and "
                                 "\"tandrel-cli users\").").arg(wanted);
    } else if (found.size() > 1) {
        resolved.code = exitUsage;
        // kinds names each candidate, for example "device, group".
        resolved.error = QString("\"%1\" names several (%2); give an ID.").arg(wanted, kinds.join(", "));
    } else {
        resolved.target = found.first();
    }
    return resolved;
}

QCoro::Task<int> send(const Output& out, Options options)
{
    QList<PickedFile> picked;
    // Each path must be a readable regular file. The first bad one stops the command with exit 2
    // before anything is fetched.
    for (const QString& path : options.arguments) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable())
            co_return out.fail(exitUsage, QString("No readable file \"%1\".").arg(path));
        picked.append({info.absoluteFilePath(), info.fileName(), info.size()});
    }
    // The count is checked only after every path has been validated.
    if (picked.size() > FileTransferSendSession::kMaxFiles)
        co_return out.fail(exitUsage, QStringLiteral("You can only send up to 5 files at a time."));

    // The device list is required, since it resolves device names and names the receivers. Groups
    // are optional, so a failed refresh only narrows what --to can name.
    const auto devices = co_await fetchDevices();
    if (!devices)
        co_return out.fail(exitFailed, unreachable());
    // Users and groups come from the groups, asked for as this user's group; a device needs
    // none of them.
    (void)GroupUtils::getMyLocalUserGroupModel();
    if (!co_await GroupUtils::refreshAllGroupsFromApi())
        Utils::log("tandrel-cli: the groups could not be read; only devices can be named");
    const Resolved resolved = resolveTarget(*options.to, *devices);
    if (!resolved.target)
        co_return out.fail(resolved.code, resolved.error);

    auto& endpoint = TandrelNotificationListener::instance();
    // The endpoint must listen before the offer goes out, since receivers fetch the files through
    // it.
    if (!co_await startEndpoint(out))
        co_return exitFailed;
    TandrelSystemTimer::startTimer();
    OJson listening;
    listening["event"] = "listening";
    listening["port"] = endpoint.server->serverPort();
    // The endpoint's port is reported in JSON only.
    out.object(listening);

    // The QPointer becomes null once the session is deleted, which the waits below check. The
    // connections use the session as context, so they drop with it.
    QPointer<FileTransferSendSession> session = new FileTransferSendSession(*resolved.target);
    ProgressLines progress(out);
    bool closed = false;
    QString lastMessage;
    // The last message is kept as the failure reason in case nothing gets offered.
    QObject::connect(session, &FileTransferSendSession::message, session, [&](const QString& text) {
        lastMessage = text;
        OJson j;
        j["event"] = "message";
        j["text"] = str(text);
        out.say(text, j);
    });
    QObject::connect(session, &FileTransferSendSession::closeRequested, session, [&] { closed = true; });
    // One line per receiver and file. Keying by transferID/fileID keeps the lines apart when
    // several receivers get the same file.
    const auto draw = [&] {
        QList<ProgressLines::Line> lines;
        for (int t = 0; t < session->transfers().size(); ++t) {
            const auto& transfer = session->transfers()[t];
            for (int f = 0; f < transfer.files.size(); ++f) {
                const auto& file = *transfer.files[f];
                lines.append({transfer.transferID + '/' + file.fileID, session->receiverName(t), transfer.device.deviceID,
                              file.fileName, file.status, file.progress, file.fileSize, session->speedText(t, f)});
            }
        }
        progress.show(lines);
    };
    QObject::connect(session, &FileTransferSendSession::changed, session, draw);

    co_await session->chooseFiles(picked);
    // Ends when the session is gone, has asked to close, or has stopped; there is no timeout.
    co_await waitUntilReady([&] { return !session || closed || session->phase() == FileTransferSendSession::Phase::stopped; });
    if (!session)
        co_return out.fail(exitFailed, QStringLiteral("The sending ended unexpectedly."));
    // No transfers, or a close before reaching stopped, means nothing went out properly: exit 1
    // with the session's last message, or a generic reason.
    if (session->transfers().isEmpty() || (closed && session->phase() != FileTransferSendSession::Phase::stopped)) {
        const QString why = lastMessage.isEmpty() ? QStringLiteral("Nothing was offered.") : lastMessage;
        session->detach();
        co_return out.fail(exitFailed, why);
    }
    // One more draw, so the final states are written even without a further change signal.
    draw();

    OJson receivers = OJson::array();
    QStringList missing;
    for (int t = 0; t < session->transfers().size(); ++t) {
        const auto& transfer = session->transfers()[t];
        OJson r;
        r["deviceID"] = str(transfer.device.deviceID);
        r["device"] = str(session->receiverName(t));
        r["status"] = str(toStringValue(transfer.status));
        OJson files = OJson::array();
        // The receiver answers "completed" only once every file arrived; its per-file reports
        // are best effort and may come later or not at all.
        const bool complete = transfer.status == TransferRequestStatus::completed;
        for (const auto& file : transfer.files) {
            OJson f;
            f["file"] = str(file->fileName);
            f["status"] = str(toStringValue(file->status));
            files.push_back(f);
        }
        r["files"] = files;
        receivers.push_back(r);
        // Example: a receiver whose transfer ended declined adds "laptop (declined)" to missing
        // and makes complete false.
        if (!complete)
            missing << QString("%1 (%2)").arg(session->receiverName(t), toStringValue(transfer.status));
    }
    OJson result;
    result["event"] = "result";
    result["complete"] = missing.isEmpty();
    result["receivers"] = receivers;
    out.object(result);

    // The session withdraws what is left and removes its copies; it goes once that is done.
    session->detach();
    // Waits at most 10 s for the session to withdraw and delete itself; the exit code does not
    // depend on whether it did.
    co_await waitUntilReady([&] { return !session; }, 10'000);

    if (!missing.isEmpty()) {
        out.text("Not received by: " + missing.join(", "));
        co_return exitIncomplete;
    }
    out.text(QStringLiteral("Every receiver has the files."));
    co_return exitOk;
}

// --- receive, serve ---

// Lines typed on standard input, without blocking the event loop.
class StdinLines {
public:
    // The notifier fires when standard input has data or has ended. Reading only then keeps the
    // event loop from blocking.
    StdinLines() : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] {
            char block[512];
            // At most 512 bytes are read per activation; anything left is read on the next one.
            const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
            // End of input or a read error ends the stream, and the notifier is disabled so it
            // stops firing.
            if (n <= 0) {
                m_ended = true;
                m_notifier.setEnabled(false);
            } else {
                m_buffer.append(block, n);
            }
        });
    }

    // The next line; none at the end of the input.
    QCoro::Task<std::optional<QString>> next()
    {
        // Example: a buffer of "y", newline, "no" gives "y" and keeps "no". If input then ends,
        // "no" has no newline and nullopt is returned, so an unterminated last line is dropped.
        co_await waitUntilReady([this] { return m_ended || m_buffer.contains('\n'); });
        const qsizetype newline = m_buffer.indexOf('\n');
        if (newline < 0)
            co_return std::nullopt;
        const QByteArray line = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        // trimmed() also drops a trailing carriage return.
        co_return QString::fromLocal8Bit(line).trimmed();
    }

private:
    QSocketNotifier m_notifier;
    QByteArray m_buffer;
    bool m_ended = false;
};

class Receiver {
public:
    Receiver(const Output& out, Options options, QString folder, bool serve)
        : m_out(out), m_options(std::move(options)), m_folder(std::move(folder)), m_serve(serve)
    {
    }

    // Ends (receive) once the first accepted offer ended, or the user declined one; never
    // for serve.
    QCoro::Task<int> run()
    {
        // Both subscriptions are owned by m_context and end with the Receiver. New offers trigger
        // answerPending; status changes only report withdrawals.
        NotificationCenter::shared().subscribe(NotificationName::receivedNewFileTransfer, &m_context,
                                               [this](const std::any&) { (void)answerPending(); });
        NotificationCenter::shared().subscribe(NotificationName::userTransferStatusChanged, &m_context,
                                               [this](const std::any& options) { onSenderChange(options); });
        (void)answerPending();
        // For serve m_exitCode is never set, so this wait never ends.
        co_await waitUntilReady([this] { return m_exitCode.has_value(); });
        co_return *m_exitCode;
    }

private:
    void finish(int code)
    {
        // serve keeps running after each transfer, so its codes are dropped.
        if (m_serve)
            return;
        m_exitCode = code;
    }

    // Every offer still pending, one after the other (questions must not interleave).
    QCoro::Task<> answerPending()
    {
        // A second call while a question is open returns at once. The running loop rescans the
        // list after each answer, so a newly arrived offer is still reached in turn.
        if (m_answering)
            co_return;
        m_answering = true;
        while (!m_exitCode) {
            std::shared_ptr<DirectFileTransferEventModel> next;
            // Only the current network's offers are considered; with no list there is nothing to
            // answer.
            const auto* list = AppState::filesTransferMap.get(AppState::currentTandrelID().value_or(QString()));
            for (const auto& request : list ? *list : QList<std::shared_ptr<DirectFileTransferEventModel>>{})
                if (request && request->status == TransferRequestStatus::pending && !m_seen.contains(request->transferID)) {
                    next = request;
                    break;
                }
            if (!next)
                break;
            // Marked before answering, so an offer left pending or declined is not taken up again
            // in this run.
            m_seen.insert(next->transferID);
            co_await answer(next);
        }
        m_answering = false;
    }

    QCoro::Task<> answer(std::shared_ptr<DirectFileTransferEventModel> request)
    {
        std::optional<Device> sender = Utils::getUserDeviceById(request->fromDeviceID);
        const QString from = sender ? deviceName(*sender) : request->fromDeviceID;
        qint64 total = 0;
        QStringList names;
        OJson files = OJson::array();
        for (const FileDetail& file : request->files) {
            total += file.fileSize;
            names << file.fileName;
            OJson f;
            f["file"] = str(file.fileName);
            f["size"] = file.fileSize;
            files.push_back(f);
        }
        OJson offer;
        offer["event"] = "offer";
        offer["transferID"] = str(request->transferID);
        offer["fromDeviceID"] = str(request->fromDeviceID);
        offer["from"] = str(from);
        offer["files"] = files;
        // Example text: "laptop offers 2 files (3.0 MB): a.txt, b.pdf".
        m_out.say(QString("%1 offers %2 (%3): %4").arg(from).arg(request->files.size() == 1 ? QStringLiteral("1 file")
                                                                                             : QString("%1 files").arg(request->files.size()))
                      .arg(megabytes(total), names.join(", ")),
                  offer);
        Utils::log(QString("tandrel-cli: offer %1 from %2").arg(request->transferID, request->fromDeviceID));

        // --yes accepts everything. --accept-from-own-devices accepts only when the sender is
        // found locally and marked as this user's own device.
        bool accept = m_options.yes || (m_options.acceptFromOwnDevices && sender && sender->isOwnDevice);
        if (!accept) {
            // Without a terminal to ask on, or in JSON mode, the offer stays pending, and because
            // it is in m_seen this run does not return to it.
            if (!stdinIsTerminal() || m_out.json()) {
                m_out.say(QStringLiteral("Left pending: accept with --yes, or --accept-from-own-devices for this user's devices."),
                          OJson{{"event", "pending"}, {"transferID", str(request->transferID)}});
                co_return;
            }
            std::fputs("Accept? [y/N] ", stdout);
            std::fflush(stdout);
            const std::optional<QString> typed = co_await m_stdin.next();
            // Only "y" or "yes", in any case, accepts; an empty line or the end of input declines.
            accept = typed && (typed->compare("y", Qt::CaseInsensitive) == 0 || typed->compare("yes", Qt::CaseInsensitive) == 0);
            if (!accept) {
                co_await decline(request);
                // For receive, a declined offer ends the run with exit 4.
                finish(exitIncomplete);
                co_return;
            }
        }
        // Answering may take a while, so the status is read again and an offer withdrawn in the
        // meantime is not downloaded.
        if (request->status != TransferRequestStatus::pending) {
            m_out.say(QStringLiteral("The sender withdrew the offer."), OJson{{"event", "withdrawn"}, {"transferID", str(request->transferID)}});
            co_return;
        }
        // download is not awaited; the end of the transfer is handled through the changed
        // connection.
        download(request);
    }

    QCoro::Task<> decline(std::shared_ptr<DirectFileTransferEventModel> request)
    {
        // The local record is marked declined and saved before the answer goes to the sender.
        request->status = TransferRequestStatus::declined;
        FileTransferUtils::saveFilesTransferMap();
        co_await FileTransferUtils::sendTransferAnswer(*request);
        m_out.say(QStringLiteral("Declined."), OJson{{"event", "declined"}, {"transferID", str(request->transferID)}});
    }

    void download(std::shared_ptr<DirectFileTransferEventModel> request)
    {
        // forRequest may give no session, in which case the offer is left as it is.
        QPointer<FileTransferReceiveSession> session = FileTransferReceiveSession::forRequest(request);
        if (!session)
            return;
        session->attach();
        auto progress = std::make_shared<ProgressLines>(m_out);
        // These connections use m_context, so they end with the Receiver even if the session lives
        // on.
        QObject::connect(session, &FileTransferReceiveSession::message, &m_context, [this](const QString& text) {
            m_out.say(text, OJson{{"event", "message"}, {"text", str(text)}});
        });
        // progress is shared with the lambda so the drawn state lives as long as the connection.
        // session is a QPointer and is checked first.
        QObject::connect(session, &FileTransferReceiveSession::changed, &m_context, [this, session, progress] {
            if (!session)
                return;
            QList<ProgressLines::Line> lines;
            const auto& files = session->files();
            for (int i = 0; i < files.size(); ++i) {
                const auto& f = files[i];
                // A failed file shows its error as detail; every other file shows its speed text.
                const QString detail = f.model.status == FileTransferStatus::failed ? f.error : session->speedText(i);
                lines.append({session->request()->transferID + '/' + f.model.fileID, session->senderName(),
                              session->request()->fromDeviceID, f.model.fileName, f.model.status, f.model.progress,
                              f.model.fileSize, detail, f.resuming > 0});
            }
            progress->show(lines);
            const auto phase = session->phase();
            // Both ended and unavailable lead to saving. m_saving makes save start only once per
            // transfer, even though changed keeps firing.
            if ((phase == FileTransferReceiveSession::Phase::ended || phase == FileTransferReceiveSession::Phase::unavailable)
                && !m_saving.contains(session->request()->transferID)) {
                m_saving.insert(session->request()->transferID);
                (void)save(session);
            }
        });
        session->start();
    }

    // Keeps every completed file in the folder, never replacing one; then lets the session go.
    QCoro::Task<> save(QPointer<FileTransferReceiveSession> session)
    {
        int missing = 0;
        OJson saved = OJson::array();
        // The count is taken once. session is checked on each turn because it may go away while a
        // file is being written.
        const int count = int(session->files().size());
        for (int i = 0; session && i < count; ++i) {
            const auto model = session->files()[i].model;
            if (model.status != FileTransferStatus::completed) {
                ++missing;
                continue;
            }
            // The file name passes through getSafeLocalFileName before it is joined to the folder.
            // saveFile returns the path it wrote, and that path is what gets reported.
            const QString target = QDir(m_folder).filePath(FileTransferUtils::getSafeLocalFileName(model.fileName));
            const std::optional<QString> written = co_await session->saveFile(i, target);
            if (!written) {
                ++missing;
                continue;
            }
            OJson f;
            f["file"] = str(model.fileName);
            f["path"] = str(*written);
            f["size"] = model.fileSize;
            f["fetchedBytes"] = session->files()[i].fetched;
            f["resumes"] = session->files()[i].resumes;
            saved.push_back(f);
            m_out.text("Saved " + *written);
            Utils::log("tandrel-cli: saved " + *written);
        }
        OJson result;
        result["event"] = "result";
        // complete needs every file saved and the session still present. If the session went away,
        // unvisited files are not counted in missing, but complete is false.
        result["complete"] = missing == 0 && session;
        result["saved"] = saved;
        m_out.object(result);
        if (missing > 0)
            m_out.text(QString("%1 of %2 files did not arrive.").arg(missing).arg(count));
        // The session's own report goes out without waiting; a run about to end makes sure
        // the sender heard the outcome.
        if (session && !m_serve)
            co_await FileTransferUtils::sendTransferAnswer(*session->request());
        if (session)
            session->detach();
        // finish ignores the code for serve, so only receive ends here.
        finish(missing == 0 ? exitOk : exitIncomplete);
    }

    void onSenderChange(const std::any& options)
    {
        // any_cast on a pointer gives null when the payload is another type; such a change is
        // ignored.
        const auto* model = std::any_cast<DirectFileTransferEventModel>(&options);
        if (model && model->status == TransferRequestStatus::canceled)
            m_out.say(QStringLiteral("The sender withdrew an offer."), OJson{{"event", "withdrawn"}, {"transferID", str(model->transferID)}});
    }

    const Output& m_out;
    Options m_options;
    QString m_folder;
    bool m_serve;
    QObject m_context; // owns the subscriptions and connections
    StdinLines m_stdin;
    QSet<QString> m_seen;
    QSet<QString> m_saving;
    bool m_answering = false;
    std::optional<int> m_exitCode;
};

QCoro::Task<int> receive(const Output& out, Options options, bool serve)
{
    // --dir defaults to the current folder. It is made absolute and created, so save can join file
    // names onto it.
    const QString folder = QDir(options.dir.value_or(QDir::currentPath())).absolutePath();
    if (!QDir().mkpath(folder))
        co_return out.fail(exitFailed, "Cannot create the folder " + folder);
    auto& endpoint = TandrelNotificationListener::instance();
    if (!co_await startEndpoint(out))
        co_return exitFailed;
    // Names and own devices for the questions; offers can still be answered without them.
    if (!co_await fetchDevices())
        Utils::log("tandrel-cli: the device list could not be read");
    OJson ready;
    ready["event"] = "listening";
    ready["port"] = endpoint.server->serverPort();
    ready["folder"] = str(folder);
    out.say(QString("Waiting for files (saved into %1)...").arg(folder), ready);
    Utils::log(QString("tandrel-cli: %1 on port %2, saving into %3").arg(serve ? "serving" : "receiving")
                   .arg(endpoint.server->serverPort()).arg(folder));
    TandrelSystemTimer::startTimer();
    (void)TandrelEventProcessor::getEventList(); // now, not only in 21 s
    // The Receiver and its subscriptions live on this frame until receive returns.
    Receiver receiver(out, options, folder, serve);
    co_return co_await receiver.run();
}

} // namespace

// Dispatches send, receive and serve; serve is receive with a Receiver that never finishes.
QCoro::Task<int> runTransferCommand(const Output& out, const Options& options)
{
    if (options.command == "send")
        co_return co_await send(out, options);
    if (options.command == "receive" || options.command == "serve")
        co_return co_await receive(out, options, options.command == "serve");
    // Any other command gives exit 2.
    co_return out.fail(exitUsage, QString("Unknown command \"%1\".").arg(options.command));
}

} // namespace Cli
