#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

#include <stdexcept>

// Files of random bytes for transfer tests, and their digests.
namespace TestFiles {

// Writes `size` random bytes to `path` (folders made as needed); returns the path.
inline QString writeRandom(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (f.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}

// The SHA-256 of a file in hex; a marker naming it when it cannot be read.
inline QByteArray sha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing " + path.toUtf8() + ">";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

} // namespace TestFiles
