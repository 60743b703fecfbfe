/*
 * Defines text styles as value objects. TextStyle builds a QFont from family, pixel size and
 * weight, the with* methods return altered copies, and applyTo sets a label's font and text
 * colours. The named styles are function-local statics built once on first use, and makeText
 * creates a plain-text label from a style.
 */
#include "ui/kit/app_style.h"

#include "ui/kit/size_utils.h"

#include <QLabel>

QFont TextStyle::font() const
{
    QFont f(fontFamily);
    // Sizes round to whole pixels with a floor of 1, so 13.6 becomes 14 and 0.2 becomes 1.
    f.setPixelSize(std::max(1, int(std::lround(fontSize))));
    f.setWeight(QFont::Weight(fontWeight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

TextStyle TextStyle::withColor(const QColor& c) const
{
    TextStyle s = *this;
    s.color = c;
    return s;
}

TextStyle TextStyle::withSize(double size) const
{
    TextStyle s = *this;
    s.fontSize = size;
    return s;
}

TextStyle TextStyle::withWeight(int weight) const
{
    TextStyle s = *this;
    s.fontWeight = weight;
    return s;
}

void TextStyle::applyTo(QLabel* label) const
{
    label->setFont(font());
    QPalette p = label->palette();
    // Both WindowText and Text get the colour, so the label shows it whichever of the two roles it
    // paints with.
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    label->setPalette(p);
}

const TextStyle& AppStyle::txtParagraph()
{
    // getSize is evaluated only on the first call, and the resulting size is then kept for the
    // life of the program.
    static const TextStyle s{ColorConstant::gray200, getSize(14), 400, DSFonts::montserrat, 1.2142857142857142};
    return s;
}

const TextStyle& AppStyle::txtMontserratRomanBold25()
{
    static const TextStyle s{ColorConstant::gray200, getSize(25), 700};
    return s;
}

const TextStyle& AppStyle::txtMontserratRomanSemiBold14()
{
    static const TextStyle s{ColorConstant::gray200, getSize(14), 600};
    return s;
}

const TextStyle& AppStyle::txtMontserratRomanSemiBold13Gray200()
{
    static const TextStyle s{ColorConstant::gray200, getSize(13), 600};
    return s;
}

const TextStyle& AppStyle::txtMontserratRomanSemiBold13Gray20099()
{
    static const TextStyle s{ColorConstant::gray20099, getSize(14), 600};
    return s;
}

TextStyle DSStyles::standardStyle(std::optional<QColor> color, std::optional<double> fontSize,
                                  std::optional<int> fontWeight)
{
    return TextStyle{color.value_or(Qt::white), fontSize.value_or(14), fontWeight.value_or(400)};
}

const TextStyle& DSStyles::orangeLabel()
{
    static const TextStyle s{QColor::fromRgba(0xFFF79957), 14, 600};
    return s;
}

const TextStyle& DSStyles::codeStyle()
{
    static const TextStyle s{Qt::white, 18, 500, DSFonts::robotoMono};
    return s;
}

QLabel* makeText(const QString& text, const TextStyle& style, QWidget* parent, Qt::Alignment alignment, bool wrap)
{
    auto* label = new QLabel(text, parent);
    style.applyTo(label);
    label->setAlignment(alignment);
    label->setWordWrap(wrap);
    // Plain text format keeps strings that contain markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}
