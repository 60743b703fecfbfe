#pragma once

#include <QColor>
#include <QString>

// The named colours of the screens.
struct ColorConstant {
    // "#" is dropped; six hex digits get the opaque alpha "ff" in front; the rest is read as
    // an ARGB number. Throws TandrelError on a text that is not hexadecimal.
    static QColor fromHex(const QString& hexString);

    static inline const QColor gray900 = fromHex("#1e192c");     // screen background
    static inline const QColor gray200 = fromHex("#f1f0f1");     // normal text
    static inline const QColor gray20099 = fromHex("#99f1f0f1");
    static inline const QColor blueGray900 = fromHex("#342f40"); // bars
    static inline const QColor blueGray40033 = fromHex("#338a8793"); // field fill
    static inline const QColor deepOrange300 = fromHex("#f79957"); // accent
    static inline const QColor deepOrange600 = fromHex("#ef5228");
    static inline const QColor deepOrange60033 = fromHex("#33ef5228");
    static inline const QColor deepOrange600Cc = fromHex("#ccef5228");
    static inline const QColor orange80 = fromHex("#EF5228");
    static inline const QColor orange50 = fromHex("#951B00");
    static inline const QColor whiteA700 = fromHex("#ffffff");
    static inline const QColor grey20 = QColor::fromRgba(0x338A8793);
};

// Further colours of the design system.
struct DSColors {
    static inline const QColor textFieldSearchBackgroundColor = QColor::fromRgba(0x338A8793);
    static inline const QColor tandrelGray20099 = QColor::fromRgba(0x99F1F0F1);
    static inline const QColor hintTextColor = QColor::fromRgba(0x66F1F0F1);
    static inline const QColor tandrelRedAtention = QColor::fromRgba(0xFFC31111);
    static inline const QColor whiteAt60Percent = QColor::fromRgbF(1, 1, 1, 0.6f);
    static inline const QColor darkBlueAt40Percent = QColor::fromRgbF(0x1E / 255.0f, 0x19 / 255.0f, 0x2C / 255.0f, 0.7f);
    // Backgrounds of dialogs and sheets, and of the standard app bars.
    static inline const QColor dialogBackground = QColor::fromRgba(0xFF272232);
    static inline const QColor appBarBackground = QColor::fromRgba(0xFF342F40);
};
