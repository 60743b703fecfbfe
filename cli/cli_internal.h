#pragma once

// What the command files of tandrel-cli share.
#include "cli/cli_options.h"
#include "core/common/json.h"
#include "core/log/file_logger.h"
#include "core/records/device.h"
#include "core/records/tandrel.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcorotask.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace Cli {

inline bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
inline bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

// Where a command's results go: text for people, or one JSON object per line.
class Output {
public:
    explicit Output(bool json) : m_json(json) {}
    bool json() const { return m_json; }

    void text(const QString& line) const
    {
        if (!m_json)
            write(stdout, line);
    }
    void object(const OJson& j) const
    {
        if (m_json)
            write(stdout, JsonUtil::dump(j));
    }
    // Both forms at once.
    void say(const QString& line, const OJson& j) const
    {
        text(line);
        object(j);
    }
    // Errors go to standard error, and as {"error": ...} to the JSON reader.
    int fail(int code, const QString& message) const
    {
        write(stderr, QStringLiteral("tandrel-cli: ") + message);
        if (m_json) {
            OJson j;
            j["error"] = JsonUtil::str(message);
            j["exitCode"] = code;
            write(stdout, JsonUtil::dump(j));
        }
        Utils::log("tandrel-cli: " + message);
        return code;
    }

    static void write(FILE* to, const QString& line)
    {
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
        std::fputc('\n', to);
        std::fflush(to);
    }

private:
    bool m_json;
};


// Brings the current network's tunnel up through the connector unless its server already
// answers; whether it answers afterwards.
QCoro::Task<bool> ensureTunnel();
OJson networkJson(const Tandrel& record);
OJson deviceJson(const Device& device);
// The current network's devices, read from its server and named as the main page names them.
QCoro::Task<std::optional<QList<Device>>> fetchDevices();
QString deviceName(const Device& device);
QString unreachable();
QString megabytes(qint64 bytes);

// Resumes once `ready` holds, looking every 50 ms, or after `timeoutMs` (-1: never); true
// when it held. Waiting on a session's own signals instead would resume inside their
// emission, where the session may be going away.
QCoro::Task<bool> waitUntilReady(std::function<bool()> ready, int timeoutMs = -1);

// send, receive and serve.
QCoro::Task<int> runTransferCommand(const Output& out, const Options& options);

} // namespace Cli
