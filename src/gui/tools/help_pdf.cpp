// Renders a guide (Markdown) into one of the program's help PDFs.
//
//   qzisp_help_pdf GUIDE.md OUT.pdf [PICTURE_DIR]
//
// Pictures the guide names (![caption](window.png)) are read from
// PICTURE_DIR and drawn at most as wide as the page's text.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

// The text width of an A4 page with 18 mm margins, in the document's
// pixels (96 to the inch): a picture wider than this is scaled down.
constexpr double kTextWidth = 640;

// Every picture of the document drawn from dir, no wider than the text.
// false, naming it, when a picture cannot be read: a guide without its
// pictures is not made.
bool PlacePictures(QTextDocument& doc, const QString& dir) {
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
      QTextImageFormat format = fragment.charFormat().toImageFormat();
      const QString path = dir + u'/' + QUrl(format.name()).path();
      const QImage image(path);
      if (image.isNull()) {
        std::fprintf(stderr, "qzisp_help_pdf: cannot read the picture %s\n", qPrintable(path));
        return false;
      }
      doc.addResource(QTextDocument::ImageResource, QUrl(format.name()), image);
      const double width = std::min<double>(image.width(), kTextWidth);
      format.setWidth(width);
      format.setHeight(width * image.height() / image.width());
      QTextCursor cursor(&doc);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.setCharFormat(format);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: qzisp_help_pdf GUIDE.md OUT.pdf [PICTURE_DIR]\n");
    return 2;
  }
  // Fonts need a GUI application; no display is involved.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "qzisp_help_pdf: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString markdown = QString::fromUtf8(in.readAll());

  QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
  writer.setTitle(QStringLiteral("QZ-ISP"));
  writer.setCreator(QStringLiteral("qzisp_help_pdf"));
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);

  QTextDocument doc;
  QFont font(QStringLiteral("DejaVu Sans"), 10);
  doc.setDefaultFont(font);
  doc.setMarkdown(markdown);
  if (argc == 4 && !PlacePictures(doc, QString::fromLocal8Bit(argv[3]))) return 1;
  doc.print(&writer);
  // print() reports nothing; an empty file means the writer could not write.
  if (QFile(QString::fromLocal8Bit(argv[2])).size() == 0) {
    std::fprintf(stderr, "qzisp_help_pdf: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
