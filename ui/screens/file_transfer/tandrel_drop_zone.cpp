/*
 * Wraps a child widget in a drop target for local files. A drag that carries at least one local
 * file URL is accepted and shows a tinted overlay over the whole zone. Leaving or dropping hides
 * the overlay, and a drop turns the URLs into PickedFile values and hands them to the callback.
 * The static helpers let the screens convert URLs themselves and open the sender screen for a
 * target.
 */
#include "ui/screens/file_transfer/tandrel_drop_zone.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/dialogs.h"
#include "ui/screens/file_transfer/file_transfer_sender_screen.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The translucent orange tint with the invitation in the middle.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName("dropOverlay");
        // The overlay ignores the mouse, so clicks go through to the child beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* column = new QVBoxLayout(this);
        column->addStretch(1);
        auto* box = new RoundedPanel(DSColors::dialogBackground, 16, this);
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(24, 20, 24, 20);
        inner->setSpacing(10);
        auto* title = makeText(QStringLiteral("Drop your files here"), TextStyle{ColorConstant::gray200, 18, 600}, box,
                               Qt::AlignCenter);
        title->setObjectName("dropTitle");
        inner->addWidget(title);
        inner->addWidget(makeText(QStringLiteral("Your files transfers will be notified to the users.\n"
                                                 "It can be canceled at any time."),
                                  TextStyle{ColorConstant::gray20099, 13, 400}, box, Qt::AlignCenter, true));
        column->addWidget(box, 0, Qt::AlignHCenter);
        column->addStretch(1);
        column->setContentsMargins(32, 32, 32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QColor tint = ColorConstant::deepOrange600;
        // The orange is drawn at 35% opacity, so the content underneath stays visible.
        tint.setAlphaF(0.35f);
        p.fillRect(rect(), tint);
    }
};

// Returns true when at least one URL is a local file. A null mime, a mime without URLs, or only
// remote URLs all give false.
bool carriesFiles(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

} // namespace

TandrelDropZone::TandrelDropZone(QWidget* child, DropCallback onDrop, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_onDrop(std::move(onDrop))
{
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_child)
        layout->addWidget(m_child);
    // The overlay is created after the child and kept out of the layout. Its geometry is therefore
    // set by hand in setHighlighted and resizeEvent.
    m_overlay = new DropOverlay(this);
    m_overlay->hide();
}

QList<PickedFile> TandrelDropZone::pickedFilesFromUrls(const QList<QUrl>& urls)
{
    QList<PickedFile> files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        // The size is read only for regular files. Directories and paths that do not exist get -1.
        files.append({info.absoluteFilePath(), info.fileName(), info.isFile() ? info.size() : -1});
    }
    return files;
}

void TandrelDropZone::sendDroppedFiles(QWidget* context, const TransferTarget& target, const QList<PickedFile>& files)
{
    FileTransferSenderScreen::open(context, FileTransferSenderArguments{target, files});
}

void TandrelDropZone::setHighlighted(bool on)
{
    m_highlighted = on;
    // The geometry is set again before showing, and raise puts the overlay above the child, which
    // was added earlier.
    m_overlay->setGeometry(rect());
    m_overlay->setVisible(on);
    if (on)
        m_overlay->raise();
}

void TandrelDropZone::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
}

void TandrelDropZone::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag without local files is left unaccepted, so Qt sends this widget no move or drop
    // events for it and the overlay stays hidden.
    if (!carriesFiles(event->mimeData()))
        return;
    event->acceptProposedAction();
    setHighlighted(true);
}

void TandrelDropZone::dragMoveEvent(QDragMoveEvent* event)
{
    if (carriesFiles(event->mimeData()))
        event->acceptProposedAction();
}

void TandrelDropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    QWidget::dragLeaveEvent(event);
    setHighlighted(false);
}

void TandrelDropZone::dropEvent(QDropEvent* event)
{
    // The overlay is hidden before any check, so it also goes away for drops that are then
    // ignored.
    setHighlighted(false);
    if (!carriesFiles(event->mimeData()))
        return;
    event->acceptProposedAction();
    // Only local files are kept. The callback is optional, and without one the drop is accepted
    // and then dropped silently.
    const QList<PickedFile> files = pickedFilesFromUrls(event->mimeData()->urls());
    if (m_onDrop)
        m_onDrop(files);
}
