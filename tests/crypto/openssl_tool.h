#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The openssl command-line tool as an outside reference for the crypto tests.
struct OpensslRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

OpensslRun openssl(const QStringList& args, const QByteArray& input = {});

// The numbers `openssl rsa -text` prints ("modulus", "publicExponent", "privateExponent",
// "prime1", "prime2"; the public form's "Modulus" and "Exponent" are mapped to the first
// two), as big-endian bytes without leading zeros.
QMap<QString, QByteArray> rsaNumbers(const QByteArray& textOutput);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray stripLeadingZeros(QByteArray bytes);
