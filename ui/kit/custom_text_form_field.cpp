/*
 * Builds the form field as a column: a borderless, rounded line edit styled through a stylesheet,
 * with a hidden error label below it. validate runs the configured check and shows or hides its
 * message. Enter emits submitted, and autofocus takes focus once, on the first show.
 */
#include "ui/kit/custom_text_form_field.h"

#include "ui/kit/color_constant.h"
#include "ui/kit/size_utils.h"

#include <QTimer>
#include <QVBoxLayout>

namespace {
// Produces a stylesheet colour with an integer alpha; for example, QColor(255, 0, 0, 128) gives
// "rgba(255, 0, 0, 128)".
QString rgba(const QColor& c)
{
    return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
const QColor kHintGrey(0x9E, 0x9E, 0x9E);
const QColor kErrorRed(0xFF, 0x6B, 0x6B);
} // namespace

CustomTextFormField::CustomTextFormField(CustomTextFormFieldConfig config, QWidget* parent)
    : QWidget(parent)
    , m_config(std::move(config))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(m_config.margin);
    layout->setSpacing(4);

    m_edit = new QLineEdit(this);
    const TextStyle style = m_config.textStyle.value_or(TextStyle{ColorConstant::gray200, 14, 400});
    m_edit->setFont(style.font());
    m_edit->setPlaceholderText(m_config.hintText);
    m_edit->setFrame(false);
    m_edit->setMinimumHeight(44);
    // The radius is capped at 22, half of the 44-pixel minimum height.
    const int radius = int(getHorizontalSize(25));
    m_edit->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: none; border-radius: %3px;"
                                  " padding: 8px 16px; selection-background-color: %4; }")
                              .arg(rgba(ColorConstant::blueGray40033), rgba(style.color))
                              .arg(std::min(radius, 22))
                              .arg(rgba(ColorConstant::deepOrange600Cc)));
    QPalette palette = m_edit->palette();
    // The placeholder colour goes through the palette, because the stylesheet sets none.
    palette.setColor(QPalette::PlaceholderText, kHintGrey);
    m_edit->setPalette(palette);
    layout->addWidget(m_edit);

    m_error = makeText(QString(), TextStyle{kErrorRed, 12, 400}, this);
    m_error->setContentsMargins(16, 0, 16, 0);
    m_error->hide();
    layout->addWidget(m_error);

    connect(m_edit, &QLineEdit::returnPressed, this, [this] { emit submitted(m_edit->text()); });
}

bool CustomTextFormField::validate()
{
    std::optional<QString> error;
    // With no validator, the text always passes and any old error is hidden.
    if (m_config.validator)
        error = m_config.validator(m_edit->text());
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    return !error.has_value();
}

void CustomTextFormField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_config.autofocus && !m_focusedOnce) {
        m_focusedOnce = true;
        // Deferred with a zero timer so focus is set after the show has finished; using m_edit as
        // context drops the call if the edit is destroyed first.
        QTimer::singleShot(0, m_edit, [edit = m_edit] { edit->setFocus(Qt::OtherFocusReason); });
    }
}
