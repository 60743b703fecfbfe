#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

class GroupScreenController;
class QPushButton;

namespace GroupScreenView {

// Carries out what `controller` asks of `view`: snack bars on the view's screen, the shared
// progress dialog (closed again if the view goes while it shows), closing the view's route.
void connect(QWidget* view, GroupScreenController* controller);

// A flat orange text action for app bars ("Invite", "Save", "Add").
QPushButton* textAction(const QString& text, QWidget* parent = nullptr);

// `text` in at most `lines` lines of `width`, the last one cut with an ellipsis.
QString elideLines(const QString& text, const QFont& font, int width, int lines);

} // namespace GroupScreenView
