/*
 * Encodes text with libqrencode and draws it as terminal text, two module rows per line in Unicode
 * half blocks, inside a quiet zone two modules wide.
 */
#include "cli/terminal_qr.h"

#include <qrencode.h>

#include <memory>

namespace Cli {

QString terminalQrCode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest size that fits; the deleter frees the code on
    // every return.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return {};
    constexpr int kQuiet = 2;
    const int width = code->width;
    const int side = width + 2 * kQuiet;
    const auto light = [&](int x, int y) {
        x -= kQuiet;
        y -= kQuiet;
        if (x < 0 || y < 0 || x >= width || y >= width)
            return true;
        // Only bit 0 of each byte marks a dark module.
        return (code->data[y * width + x] & 1) == 0;
    };
    QString out;
    // With width 21, side is 25, giving 13 lines whose last has no bottom row.
    for (int y = 0; y < side; y += 2) {
        for (int x = 0; x < side; ++x) {
            const bool top = light(x, y);
            const bool bottom = y + 1 < side ? light(x, y + 1) : true; // past the end: quiet zone
            out += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(' ');
        }
        out += '\n';
    }
    return out;
}

} // namespace Cli
