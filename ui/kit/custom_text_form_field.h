#pragma once

#include "ui/kit/app_style.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

struct CustomTextFormFieldConfig {
    // Returns the error to show, or none when the text is fine.
    std::function<std::optional<QString>(const QString&)> validator;
    bool autofocus = false;
    QString hintText;
    QMargins margin;
    std::optional<TextStyle> textStyle;
};

// The filled, rounded, borderless text field of the forms. The line edit is the controller:
// read and set its text through lineEdit() or text()/setText().
class CustomTextFormField : public QWidget {
    Q_OBJECT
public:
    explicit CustomTextFormField(CustomTextFormFieldConfig config = {}, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    QString text() const { return m_edit->text(); }
    void setText(const QString& text) { m_edit->setText(text); }

    // Runs the validator, shows its error under the field (or clears it); true when valid.
    bool validate();
    QString errorText() const { return m_error->isVisible() ? m_error->text() : QString(); }

signals:
    // Enter ("done") in the field.
    void submitted(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    CustomTextFormFieldConfig m_config;
    QLineEdit* m_edit;
    QLabel* m_error;
    bool m_focusedOnce = false;
};
