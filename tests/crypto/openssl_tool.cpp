/*
 * Helpers that use the openssl command-line tool as an outside reference for the crypto tests.
 * openssl() runs it as a child process with the given arguments and standard input and collects
 * its outputs and exit code. rsaNumbers turns the text openssl prints for an RSA key into named
 * big-endian byte arrays.
 */
#include "tests/crypto/openssl_tool.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

OpensslRun openssl(const QStringList& args, const QByteArray& input)
{
    OpensslRun run;
    const QString program = QStandardPaths::findExecutable("openssl");
    if (program.isEmpty()) {
        run.err = "openssl not found on PATH";
        return run;
    }
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        run.err = "openssl did not start";
        return run;
    }
    // Closing the write channel gives openssl end of file; without it, a command that reads
    // standard input would wait until the 60-second timeout.
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    // A crashed run keeps -1, so ok() reports failure.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

QByteArray stripLeadingZeros(QByteArray bytes)
{
    // Keeps at least one byte, so {0, 0, 5} becomes {5} and a zero value stays {0} instead of
    // becoming empty.
    while (bytes.size() > 1 && bytes.at(0) == 0)
        bytes.remove(0, 1);
    return bytes;
}

QMap<QString, QByteArray> rsaNumbers(const QByteArray& textOutput)
{
    QMap<QString, QByteArray> numbers;
    const QStringList lines = QString::fromLatin1(textOutput).split('\n');
    static const QRegularExpression exponentLine(R"(^(\w+): \d+ \(0x([0-9a-fA-F]+)\))");
    QString current;
    QByteArray hex;
    auto flush = [&] {
        if (!current.isEmpty())
            numbers[current] = stripLeadingZeros(QByteArray::fromHex(hex));
        current.clear();
        hex.clear();
    };
    for (const QString& line : lines) {
        // An indented line continues the current hex block with its colons dropped; the block is
        // decoded when the next unindented line or the end of input flushes it.
        if (line.startsWith(' ') && !current.isEmpty()) {
            hex += line.trimmed().remove(':').toLatin1();
            continue;
        }
        flush();
        if (auto m = exponentLine.match(line); m.hasMatch()) {
            QString h = m.captured(2);
            // Odd-length hex is padded before decoding, so "(0x3)" becomes "03" and then the
            // single byte 0x03.
            if (h.size() % 2)
                h.prepend('0');
            numbers[m.captured(1) == "Exponent" ? "publicExponent" : m.captured(1)] =
                stripLeadingZeros(QByteArray::fromHex(h.toLatin1()));
        } else if (line.endsWith(':') && !line.startsWith(' ')) {
            current = line.chopped(1);
            if (current == "Modulus")
                current = "modulus";
        }
    }
    flush();
    return numbers;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}
