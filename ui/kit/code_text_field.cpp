/*
 * Turns the form field into the pairing-code entry. Each user edit is passed through
 * Admission::formatCodeInput, and when that changes the text it is replaced. The cursor is then
 * placed after the same number of code characters as before. An empty field fails validation.
 */
#include "ui/kit/code_text_field.h"

#include "core/membership/admission.h"
#include "ui/kit/color_constant.h"

namespace {
CustomTextFormFieldConfig codeFieldConfig(bool autofocus)
{
    CustomTextFormFieldConfig config;
    config.autofocus = autofocus;
    config.hintText = Admission::kCodeHint;
    config.textStyle = TextStyle{ColorConstant::gray200, 16, 500, DSFonts::robotoMono};
    config.validator = [](const QString& text) -> std::optional<QString> {
        if (text.isEmpty())
            return QStringLiteral("Code is required");
        return std::nullopt;
    };
    return config;
}

// Counts the code characters in a piece of input: the input is formatted, then every '-' is
// removed before counting.
int codeCharactersIn(QStringView text)
{
    return int(Admission::formatCodeInput(text.toString()).remove(QLatin1Char('-')).size());
}
} // namespace

CodeTextField::CodeTextField(bool autofocus, QWidget* parent)
    : CustomTextFormField(codeFieldConfig(autofocus), parent)
{
    setObjectName("codeField");
    lineEdit()->setMaxLength(Admission::kCodeMask.size() * 4); // room for a pasted code with spaces
    // textEdited fires only on user edits, not on setText, so reformat does not trigger itself.
    connect(lineEdit(), &QLineEdit::textEdited, this, &CodeTextField::reformat);
}

void CodeTextField::reformat(const QString& typed)
{
    const QString formatted = Admission::formatCodeInput(typed);
    if (formatted == typed)
        return;
    // The cursor keeps its place among the letters and digits.
    const int before = codeCharactersIn(QStringView(typed).left(lineEdit()->cursorPosition()));
    lineEdit()->setText(formatted);
    lineEdit()->setCursorPosition(qMin(Admission::formattedCursorPosition(before), int(formatted.size())));
}
