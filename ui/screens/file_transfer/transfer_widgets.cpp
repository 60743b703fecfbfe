#include "ui/screens/file_transfer/transfer_widgets.h"

#include "ui/kit/app_style.h"

QLabel* makeTransferHeading(QWidget* parent)
{
    auto* heading = makeText(QString(), AppStyle::txtMontserratRomanSemiBold14(), parent, Qt::AlignLeft | Qt::AlignTop);
    heading->setTextFormat(Qt::RichText);
    heading->setObjectName("transferHeading");
    return heading;
}

void setTransferHeading(QLabel* heading, const QString& boldTail)
{
    heading->setText("FILE TRANSFER<br>WITH <b>" + boldTail.toHtmlEscaped() + "</b>");
}
