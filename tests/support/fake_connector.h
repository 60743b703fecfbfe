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
        qunsetenv("TANDREL_CONNECTOR");
        qunsetenv("FAKE_CONNECTOR_RECORD");
        qunsetenv("FAKE_CONNECTOR_EXIT");
    }
    FakeConnector(const FakeConnector&) = delete;
    FakeConnector& operator=(const FakeConnector&) = delete;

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
};
