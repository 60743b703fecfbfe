#pragma once

#include <QWidget>

class CustomTextFormField;
class QLabel;

// The name entry, opened as a full-screen dialog when no user name is stored. It closes with
// the saved name as its route's result.
class CreateTandrelStartedScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("/create_tandrel_started_screen");
    static inline const QString requiredMessage = QStringLiteral("Full name is required");

    explicit CreateTandrelStartedScreen(QWidget* parent = nullptr);

    CustomTextFormField* field() const { return m_field; }
    // The red text under the button; empty while hidden.
    QString errorText() const;

    // "Save Your Name".
    void save();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CustomTextFormField* m_field;
    QLabel* m_error;
};
