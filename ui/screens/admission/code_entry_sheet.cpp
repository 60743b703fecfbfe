#include "ui/screens/admission/code_entry_sheet.h"

#include "ui/kit/app_style.h"
#include "ui/kit/code_text_field.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/elements.h"
#include "ui/kit/screen_frame.h"
#include "ui/screens/scanner/qr_code_scanner.h"

#include <QPointer>
#include <QVBoxLayout>

Route* showCodeEntrySheet(QWidget* context, CodeEntrySheetConfig config)
{
    auto* sheet = new RoundedPanel(DSColors::dialogBackground, 16, nullptr, false);
    sheet->setObjectName("codeEntrySheet");
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 24, 16, 24);
    column->setSpacing(14);
    auto* title = makeText(config.title, TextStyle{Qt::white, 20, 600}, sheet);
    title->setObjectName("codeEntryTitle");
    column->addWidget(title);
    column->addWidget(makeText(config.text, TextStyle{ColorConstant::gray200, 14, 400}, sheet,
                               Qt::AlignLeft | Qt::AlignVCenter, true));
    auto* field = new CodeTextField(true, sheet);
    column->addWidget(field);

    auto shared = std::make_shared<CodeEntrySheetConfig>(std::move(config));
    QPointer<CodeTextField> fieldGuard(field);
    // The opener may be gone by the time the scanner reads a code; the scanner's own frame
    // then carries nothing further.
    QPointer<QWidget> contextGuard(context);
    auto confirm = [sheet, fieldGuard, shared] {
        if (!fieldGuard || !fieldGuard->validate())
            return;
        const QString typed = fieldGuard->text();
        Navigator::closeRouteOf(sheet, typed);
        if (shared->onConfirm)
            shared->onConfirm(typed);
    };
    auto scan = [sheet, shared, contextGuard] {
        Navigator::closeRouteOf(sheet);
        QRCodeScanner::open(contextGuard, [shared](const QString& text) {
            if (shared->onScanned)
                shared->onScanned(text);
        });
    };
    auto* confirmButton = Elements::tandrelButton(QStringLiteral("Confirm"), context, true, true, confirm);
    confirmButton->setObjectName("confirmCodeButton");
    auto* scanButton = Elements::tandrelButton(QStringLiteral("Scan QR code instead"), context, true, false, scan);
    scanButton->setObjectName("scanInsteadButton");
    column->addWidget(confirmButton, 0, Qt::AlignHCenter);
    column->addWidget(scanButton, 0, Qt::AlignHCenter);
    QObject::connect(field, &CustomTextFormField::submitted, sheet, confirm);
    markScreenFrame(sheet);
    return Dialogs::showModalBottomSheet(context, sheet);
}

CodeTextField* openCodeEntryField(QWidget* context)
{
    Navigator* navigator = Navigator::of(context);
    Route* top = navigator ? navigator->currentRoute() : nullptr;
    if (!top || !top->widget() || top->widget()->objectName() != QLatin1String("codeEntrySheet"))
        return nullptr;
    return top->widget()->findChild<CodeTextField*>();
}
