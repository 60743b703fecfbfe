#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// Points the application at the connector stand-in (tests/tunnel/fake_connector), which
// records each command line instead of touching tunnels, for one scope.
class FakeConnector {
public:
    FakeConnector(const QString& binary, const QString& folder, int exitCode = 0)
        : m_record(QDir(folder).filePath("connector.record"))
    {
        QFile::remove(m_record);
        qputenv("TANDREL_CONNECTOR", binary.toUtf8());
        qputenv("FAKE_CONNECTOR_RECORD", m_record.toUtf8());
        qputenv("FAKE_CONNECTOR_EXIT", QByteArray::number(exitCode));
    }
    ~FakeConnector()
    {
        release();
        qunsetenv("TANDREL_CONNECTOR");
        qunsetenv("FAKE_CONNECTOR_RECORD");
        qunsetenv("FAKE_CONNECTOR_EXIT");
        qunsetenv("FAKE_CONNECTOR_HOLD");
    }
    FakeConnector(const FakeConnector&) = delete;
    FakeConnector& operator=(const FakeConnector&) = delete;

    // Runs from now on hang (after recording) until release().
    void hold()
    {
        m_release = m_record + ".release";
        QFile::remove(m_release);
        qputenv("FAKE_CONNECTOR_HOLD", m_release.toUtf8());
    }
    // Lets held runs end; later runs end at once.
    void release()
    {
        if (m_release.isEmpty())
            return;
        QFile f(m_release);
        f.open(QIODevice::WriteOnly);
        qunsetenv("FAKE_CONNECTOR_HOLD");
    }

    // One entry per run, its arguments joined by tabs.
    QStringList calls() const
    {
        QFile f(m_record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QString m_record;
    QString m_release;
};
