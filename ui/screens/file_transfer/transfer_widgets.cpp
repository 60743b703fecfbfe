/*
 * Shared helpers of the transfer screens: a rich-text heading label whose bold tail is set
 * separately, and the style sheet that their lists apply.
 */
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
    // The tail is HTML-escaped, so a name containing < or & shows literally and is not read as
    // markup.
    heading->setText("FILE TRANSFER<br>WITH <b>" + boldTail.toHtmlEscaped() + "</b>");
}

QString transferListStyleSheet()
{
    return QStringLiteral("QListView { background: transparent; }"
                          "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px; }"
                          "QScrollBar::handle:vertical { background: #55f1f0f1; border-radius: 2px; min-height: 24px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
}
