#pragma once

#include <QString>

namespace Cli {

// The QR code of `text` drawn with Unicode half blocks, two rows of modules per line, light
// modules and the quiet zone as blocks (a dark terminal shows it dark on light). Empty when
// the text cannot be encoded.
QString terminalQrCode(const QString& text);

} // namespace Cli
