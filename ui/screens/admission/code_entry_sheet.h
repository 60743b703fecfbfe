#pragma once

#include "ui/navigation/navigator.h"

#include <QString>
#include <QWidget>

#include <functional>

class CodeTextField;

// The sheet that asks for the pairing code shown on a new device: a title, a text, the code
// field (focused), "Confirm" and "Scan QR code instead". Each admitting screen gives its own
// wording; see core/membership/admission.h for what the code becomes.
struct CodeEntrySheetConfig {
    QString title;
    QString text;
    // "Confirm" with a code typed: the sheet has closed; the code as typed (dashes included).
    std::function<void(const QString& typedCode)> onConfirm;
    // A scanned Tandrel text: the sheet closed, the scanner opened, read and closed.
    std::function<void(const QString& scannedText)> onScanned;
};

// Rises from the bottom of the navigator holding `context`. An empty field keeps the sheet
// open and says "Code is required".
Route* showCodeEntrySheet(QWidget* context, CodeEntrySheetConfig config);

// The code field of the sheet on top of `context`'s navigator, null when none is open.
CodeTextField* openCodeEntryField(QWidget* context);
