#pragma once

#include "ui/kit/custom_text_form_field.h"

// The pairing-code field: takes letters and digits only, at most twelve, and shows them in
// three groups of four joined by "-" as they are typed or pasted; hint "XXXX-XXXX-XXXX";
// an empty field fails its check with "Code is required".
class CodeTextField : public CustomTextFormField {
    Q_OBJECT
public:
    explicit CodeTextField(bool autofocus = true, QWidget* parent = nullptr);

private:
    void reformat(const QString& typed);
};
