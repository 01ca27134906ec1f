// Draws the dialog's artwork once: a logo per brand (250 x 31, 24 bits per pixel) and the
// window icon (a handful of flat colours) at the sizes desktops ask for, 16 to 256 pixels
// square: the dialog uses 16 and 32, menus and application grids the larger ones, each
// drawn at its size rather than scaled from another. The PNGs are committed
// under app/qt/resources/; rerun this after changing a drawing:
//   QT_QPA_PLATFORM=offscreen vandrel_artwork app/qt/resources
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

namespace {

constexpr int kLogoWidth = 250;
constexpr int kLogoHeight = 31;

struct Brand {
    const char* fileName;
    const char* name;
    QColor ink;
    QColor accent;
    bool mountain;  // Morvanlek: a peak; Zevrin: a wing
};

QImage DrawLogo(const Brand& brand) {
    QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath mark;
    if (brand.mountain) {
        mark.moveTo(3, 28);
        mark.lineTo(17, 5);
        mark.lineTo(24, 16);
        mark.lineTo(29, 9);
        mark.lineTo(41, 28);
        mark.closeSubpath();
    } else {
        mark.moveTo(3, 24);
        mark.cubicTo(14, 4, 30, 3, 42, 6);
        mark.cubicTo(30, 10, 20, 16, 15, 27);
        mark.closeSubpath();
    }
    painter.fillPath(mark, brand.accent);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    painter.setFont(font);
    painter.setPen(brand.ink);
    painter.drawText(QRect(50, 0, kLogoWidth - 50, kLogoHeight - 2),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(brand.name).toUpper());

    painter.setPen(QPen(brand.accent, 2));
    painter.drawLine(50, kLogoHeight - 3, kLogoWidth - 4, kLogoHeight - 3);
    return image;
}

// A blue chip with a white arrow pointing up: "new firmware goes in".
QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const qreal unit = size / 16.0;
    painter.scale(unit, unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 128));
    painter.drawRect(QRectF(1, 1, 14, 14));
    painter.setBrush(QColor(0, 128, 255));
    painter.drawRect(QRectF(2, 2, 12, 12));
    painter.setBrush(Qt::white);
    QPainterPath arrow;
    arrow.moveTo(8, 3);
    arrow.lineTo(13, 8);
    arrow.lineTo(10, 8);
    arrow.lineTo(10, 13);
    arrow.lineTo(6, 13);
    arrow.lineTo(6, 8);
    arrow.lineTo(3, 8);
    arrow.closeSubpath();
    painter.drawPath(arrow);
    return image;
}

bool Save(const QImage& image, const QString& directory, const QString& name) {
    const QString path = directory + QLatin1Char('/') + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    const Brand brands[] = {
        {"zevrin-logo.png", "Zevrin", QColor(0, 40, 110), QColor(0, 128, 255), false},
        {"morvanlek-logo.png", "Morvanlek", QColor(40, 60, 30), QColor(220, 110, 20), true},
    };
    bool ok = true;
    for (const Brand& brand : brands) {
        ok = Save(DrawLogo(brand), directory, QString::fromLatin1(brand.fileName)) && ok;
    }
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        ok = Save(DrawIcon(size), directory, QStringLiteral("icon-%1.png").arg(size)) && ok;
    }
    return ok ? 0 : 1;
}
