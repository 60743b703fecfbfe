#pragma once

#include "ui/kit/color_constant.h"
#include "ui/kit/fonts.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

class QLabel;

// A text style: family, pixel size, weight (100-900) and colour.
struct TextStyle {
    TextStyle(QColor color = Qt::white, double fontSize = 14, int fontWeight = 400,
              QString fontFamily = DSFonts::montserrat, std::optional<double> height = std::nullopt)
        : color(color)
        , fontSize(fontSize)
        , fontWeight(fontWeight)
        , fontFamily(std::move(fontFamily))
        , height(height)
    {
    }

    QColor color = Qt::white;
    double fontSize = 14;
    int fontWeight = 400;
    QString fontFamily = DSFonts::montserrat;
    std::optional<double> height; // line height as a multiple of the size

    QFont font() const;
    TextStyle withColor(const QColor& c) const;
    TextStyle withSize(double size) const;
    TextStyle withWeight(int weight) const;
    // Sets the label's font and text colour.
    void applyTo(QLabel* label) const;
};

// Text styles of the generated screens; sizes go through getSize, fixed at first use.
struct AppStyle {
    static const TextStyle& txtParagraph();
    static const TextStyle& txtMontserratRomanBold25();
    static const TextStyle& txtMontserratRomanSemiBold14();
    static const TextStyle& txtMontserratRomanSemiBold13Gray200();
    static const TextStyle& txtMontserratRomanSemiBold13Gray20099();
};

struct DSStyles {
    static TextStyle standardStyle(std::optional<QColor> color = std::nullopt, std::optional<double> fontSize = std::nullopt,
                                   std::optional<int> fontWeight = std::nullopt);
    static const TextStyle& orangeLabel();
    static const TextStyle& codeStyle();
};

// A plain fill.
struct BoxDecoration {
    QColor color;
    double borderRadius = 0;
};

struct AppDecoration {
    static BoxDecoration txtFillDeeporange60033() { return {ColorConstant::deepOrange60033}; }
    static BoxDecoration grey20() { return {ColorConstant::grey20}; }
    static BoxDecoration fillBluegray40033() { return {ColorConstant::blueGray40033}; }
};

// A label in the given style (word-wrapped when `wrap`).
QLabel* makeText(const QString& text, const TextStyle& style, QWidget* parent = nullptr,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter, bool wrap = false);
