/*
 * Builds the full-screen name entry: an app bar, a heading and prompt, the name field, a save
 * button and a hidden red "required" label. Saving refuses an empty field by showing the label and
 * refuses a name of only spaces with a snack bar. Otherwise it stores the trimmed name and closes
 * the route with that name as the result. Editing the field hides the label again.
 */
#include "ui/screens/onboarding/create_tandrel_started_screen.h"

#include "core/state/names.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/elements.h"
#include "ui/kit/screen_frame.h"
#include "ui/navigation/navigator.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

CreateTandrelStartedScreen::CreateTandrelStartedScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("createTandrelStartedScreen");
    markScreenFrame(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Elements::getStandardAppBar(Elements::backButtonWithIcon(this, true), QStringLiteral("Your Name")));

    auto* body = new QWidget(this);
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(16, 40, 16, 24);
    content->setSpacing(0);
    auto* heading = makeText(QStringLiteral("Let’s get started.").toUpper(), AppStyle::txtMontserratRomanBold25(), body,
                             Qt::AlignLeft | Qt::AlignVCenter, true);
    heading->setObjectName("heading");
    content->addWidget(heading);
    content->addSpacing(32);
    content->addWidget(makeText(QStringLiteral("What is your name?"), AppStyle::txtMontserratRomanSemiBold14(), body));
    content->addSpacing(12);

    CustomTextFormFieldConfig config;
    config.autofocus = true;
    config.hintText = QStringLiteral("Full name");
    m_field = new CustomTextFormField(config, body);
    m_field->setObjectName("fullNameField");
    content->addWidget(m_field);
    content->addStretch(1);

    // The button and the field's submit signal both go through save(), so both paths run the same
    // checks.
    auto* button = Elements::tandrelButton(QStringLiteral("Save Your Name"), this, true, true, [this] { save(); });
    button->setObjectName("saveYourNameButton");
    content->addWidget(button, 0, Qt::AlignHCenter);
    content->addSpacing(8);
    // The label starts hidden, so errorText() returns an empty string until save() shows it.
    m_error = makeText(requiredMessage, TextStyle{DSColors::tandrelRedAtention.lighter(140), 13, 500}, body,
                       Qt::AlignCenter);
    m_error->setObjectName("nameError");
    m_error->hide();
    content->addWidget(m_error);
    column->addWidget(body, 1);

    // Touching the field again takes the complaint away.
    connect(m_field->lineEdit(), &QLineEdit::textEdited, m_error, &QWidget::hide);
    connect(m_field, &CustomTextFormField::submitted, this, [this] { save(); });
}

QString CreateTandrelStartedScreen::errorText() const
{
    return m_error->isVisible() ? m_error->text() : QString();
}

void CreateTandrelStartedScreen::save()
{
    // The field's check: an empty text is refused, shown under the button.
    if (m_field->text().isEmpty()) {
        m_error->show();
        return;
    }
    // Focus is dropped before the blank check, so the keyboard goes away whether the save succeeds
    // or a snack bar follows.
    m_field->lineEdit()->clearFocus();
    // A text of only spaces passes the empty check above but trims to nothing. For example, "   "
    // becomes "" and gets the snack bar rather than the red label.
    const QString name = m_field->text().trimmed();
    if (name.isEmpty()) {
        Elements::showSnackBar(this, requiredMessage);
        return;
    }
    // The name is saved before the route closes, so whoever receives it as the result finds it
    // already stored.
    Utils::saveUserFullName(name);
    Navigator::closeRouteOf(this, name);
}

void CreateTandrelStartedScreen::mousePressEvent(QMouseEvent* event)
{
    // A tap outside the field puts the keyboard away.
    m_field->lineEdit()->clearFocus();
    QWidget::mousePressEvent(event);
}

void CreateTandrelStartedScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Paints the whole widget gray on each paint event, and the child widgets draw over it.
    p.fillRect(rect(), ColorConstant::gray900);
}
