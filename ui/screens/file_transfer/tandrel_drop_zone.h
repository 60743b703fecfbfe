#pragma once

#include "core/transfers/send_session.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>

// An area that takes files dragged onto it (the profile and group screens wrap their content
// in it). While files are dragged over it an overlay asks for them; dropping hands them on.
class TandrelDropZone : public QWidget {
    Q_OBJECT
public:
    using DropCallback = std::function<void(const QList<PickedFile>& files)>;

    TandrelDropZone(QWidget* child, DropCallback onDrop, QWidget* parent = nullptr);

    bool isHighlighted() const { return m_highlighted; }
    QWidget* child() const { return m_child; }

    // Dropped items as picked files: their path, name and length read from disk. Items that
    // are not local files are left out.
    static QList<PickedFile> pickedFilesFromUrls(const QList<QUrl>& urls);
    // What the screens do with a drop: the sender screen for `target` with the files, on the
    // navigator that holds the navigation shell (or `context`'s).
    static void sendDroppedFiles(QWidget* context, const TransferTarget& target, const QList<PickedFile>& files);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHighlighted(bool on);

    QWidget* m_child;
    QWidget* m_overlay;
    DropCallback m_onDrop;
    bool m_highlighted = false;
};
