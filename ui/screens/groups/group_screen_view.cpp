/*
 * Binds a group controller's signals to a view and supplies two widget helpers: a flat text button
 * and multi-line eliding. connect parents a ProgressOwner to the view, so if the view is destroyed
 * while the shared loading dialog it opened still shows, the dialog is dismissed. Every connection
 * uses the view as its context, so none of them fires after the view is gone.
 */
#include "ui/screens/groups/group_screen_view.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/elements.h"
#include "ui/kit/loading_indicator_dialog.h"
#include "ui/screens/groups/group_screen_controller.h"

#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>

namespace {

// Lives with the view: the progress dialog it opened must not outlive it.
class ProgressOwner : public QObject {
public:
    using QObject::QObject;
    // Dismisses only if the last progress signal was a show; a view whose dialog was already
    // dismissed calls nothing.
    ~ProgressOwner() override
    {
        if (showing)
            LoadingIndicatorDialog::instance().dismiss();
    }
    bool showing = false;
};

} // namespace

namespace GroupScreenView {

void connect(QWidget* view, GroupScreenController* controller)
{
    // Parented to the view, so it is deleted along with it.
    auto* progress = new ProgressOwner(view);
    QObject::connect(controller, &GroupScreenController::snackBarRequested, view,
                     [view](const QString& message) { Elements::showSnackBar(view, message); });
    QObject::connect(controller, &GroupScreenController::progressShown, view, [view, progress](const QString& text) {
        progress->showing = true;
        LoadingIndicatorDialog::instance().show(view, text);
    });
    QObject::connect(controller, &GroupScreenController::progressDismissed, view, [progress] {
        progress->showing = false;
        LoadingIndicatorDialog::instance().dismiss();
    });
    QObject::connect(controller, &GroupScreenController::closeRequested, view,
                     [view] { Navigator::closeRouteOf(view); });
}

QPushButton* textAction(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(DSStyles::orangeLabel().font());
    // The style's colour fills the normal text; the pressed background and the disabled colour are
    // fixed in the sheet.
    button->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; padding: 8px 12px; }"
                                  "QPushButton:pressed { background: rgba(255, 255, 255, 24); border-radius: 4px; }"
                                  "QPushButton:disabled { color: rgba(247, 153, 87, 90); }")
                              .arg(DSStyles::orangeLabel().color.name()));
    return button;
}

QString elideLines(const QString& text, const QFont& font, int width, int lines)
{
    // A zero or negative width or line count yields an empty string.
    if (width <= 0 || lines <= 0)
        return QString();
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList out;
    // Earlier lines are laid out by QTextLayout at the given width and trimmed; the loop stops
    // early when the text runs out before `lines`.
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text from its start and elides it to the
        // width. For example, text needing three lines with lines = 2 ends its second line in an
        // ellipsis.
        if (i == lines - 1) {
            out.append(QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        out.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out.join('\n');
}

} // namespace GroupScreenView
