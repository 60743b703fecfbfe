#pragma once

#include <QImage>
#include <QString>
#include <QVector>
#include <QWidget>

// The modules of a QR code: dark or light, row by row.
struct QrMatrix {
    int size = 0; // modules per side; 0 when the text could not be encoded
    QVector<bool> dark;
    bool isDark(int x, int y) const { return x >= 0 && y >= 0 && x < size && y < size && dark[y * size + x]; }
};

// Encodes `text` (UTF-8, 8-bit mode) at error correction level M.
QrMatrix encodeQrCode(const QString& text);

// A QR code drawn with smooth black modules on white, with an optional image in the centre
// at a fifth of the code's size. A white border of kPadding keeps the quiet zone scanners need.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPadding = 10;

    explicit QrCodeView(int side, QWidget* parent = nullptr);

    void setData(const QString& text);
    QString data() const { return m_text; }
    // An asset path ("assets/images/x.png"); empty for none.
    void setEmbeddedImage(const QString& assetPath);

    // The code as it is drawn, `pixels` wide and high.
    QImage renderImage(int pixels) const;

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCode(class QPainter& p, const QRectF& area) const;

    int m_side;
    QString m_text;
    QrMatrix m_matrix;
    QImage m_embedded;
};
