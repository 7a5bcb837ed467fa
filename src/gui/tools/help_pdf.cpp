// Renders the user guide (Markdown) into the program's help PDF.
//
//   qzisp_help_pdf GUIDE.md OUT.pdf
#include <QFile>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qzisp_help_pdf GUIDE.md OUT.pdf\n");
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
  doc.print(&writer);
  // print() reports nothing; an empty file means the writer could not write.
  if (QFile(QString::fromLocal8Bit(argv[2])).size() == 0) {
    std::fprintf(stderr, "qzisp_help_pdf: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
