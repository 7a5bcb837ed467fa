// The code view, the log view, the coloured status field, and how the
// document's notifications and messages reach the UI thread.
#include <QProgressBar>
#include <QTest>
#include <QTextCursor>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/image/code_view_text.h"
#include "core/image/qzisp_doc.h"
#include "gui/app/gui_prompt.h"
#include "gui/app/main_frame.h"
#include "gui/app/view_events.h"
#include "gui/app/view_registry.h"
#include "gui/views/code_edit_view.h"
#include "gui/views/color_static.h"
#include "gui/views/log_edit_view.h"
#include "gui/views/progress_bar.h"
#include "gui_test_support.h"

namespace qzisp::gui::test {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  PaintCounter(QWidget* w, int& count) : count_(count) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count_;
    return false;
  }

 private:
  int& count_;
};

// Serves the UI thread's events until done is set.
void ServeUntil(const std::atomic<bool>& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(EditorText, CrLfBecomesTheEditorsLineEnd) {
  EXPECT_EQ(EditorText("a\r\nb\r\n"), "a\nb\n");
  EXPECT_EQ(EditorText("a\rb\n"), "a\nb\n");
  EXPECT_EQ(EditorText(""), "");
}

using CodeViewTest = GuiTest;

TEST_F(CodeViewTest, ShowsTheDocumentsTextWithTheCaretAtTheStart) {
  CQZISPApp& app = Start("LANGID=1033\n");
  CCodeEditView* view = app.Views().CodeView();
  EXPECT_TRUE(view->isReadOnly());
  EXPECT_TRUE(view->font().fixedPitch());
  EXPECT_EQ(view->font().pointSize(), 11);

  WriteFile(Path("fw.hex"), kSampleHex);
  ASSERT_TRUE(app.Doc().OpenImageFile(Path("fw.hex")));
  const QString text = view->toPlainText();
  EXPECT_EQ(text, EditorText(BuildCodeViewText(app.Doc())));
  EXPECT_TRUE(text.contains("File name：fw.hex\n"));
  // 0x3000 bytes of ROM: 768 code rows, the last at 002FF0.
  EXPECT_TRUE(text.contains("\n002FF0: 00")) << text.size();
  EXPECT_FALSE(text.contains("\n003000:"));
  EXPECT_EQ(view->textCursor().position(), 0);
}

TEST_F(CodeViewTest, OptionLoadShowsTheEmptyDumpInChinese) {
  CQZISPApp& app = Start("LANGID=1033\n");
  app.Doc().events().OptionLoad();
  const QString text = app.Views().CodeView()->toPlainText();
  EXPECT_EQ(text, EditorText(BuildEmptyDumpText(app.Doc().RomSize)));
  EXPECT_TRUE(text.startsWith("\n文件名称：\n"));
  EXPECT_EQ(app.Views().CodeView()->textCursor().position(), 0);
}

TEST_F(CodeViewTest, RefreshFromAWorkerThreadRunsOnTheUiThread) {
  CQZISPApp& app = Start();
  app.Views().CodeView()->clear();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    app.Doc().events().Refresh();
    done = true;
  });
  ServeUntil(done);
  worker.join();
  // The worker only posts the refresh (it never waits for the user-interface
  // thread): the view shows the document once the UI thread has served it.
  const QString expected = EditorText(BuildCodeViewText(app.Doc()));
  EXPECT_TRUE(WaitUntil([&] { return app.Views().CodeView()->toPlainText() == expected; }, 10000))
      << app.Views().CodeView()->toPlainText().toStdString();
}

// A refresh that brings the text on show (a batch refreshes after every
// chip) leaves the view as the reader left it; one that brings another text
// shows it from the start.
TEST_F(CodeViewTest, ARefreshOfTheSameTextKeepsTheCaretAndANewTextShows) {
  CQZISPApp& app = Start("LANGID=1033\n");
  CCodeEditView* view = app.Views().CodeView();
  WriteFile(Path("fw.hex"), kSampleHex);
  ASSERT_TRUE(app.Doc().OpenImageFile(Path("fw.hex")));
  QTextCursor cursor = view->textCursor();
  cursor.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, 40);
  view->setTextCursor(cursor);
  const int placed = view->textCursor().position();
  ASSERT_GT(placed, 0);

  app.Doc().events().Refresh();
  EXPECT_EQ(view->textCursor().position(), placed);

  // Every change the text shows is shown, however small a part of the dump
  // or the information block it is; a byte the dump does not show changes
  // nothing.
  CQZISPDoc& doc = app.Doc();
  doc.EepromDataLength = 20;  // two rows, the second shown whole
  app.Doc().events().Refresh();
  const struct {
    const char* what;
    std::function<void()> change;
    bool shown;
  } kChanges[] = {
      {"first code byte", [&] { doc.CodeImage[0] ^= 0xFF; }, true},
      {"last code byte of the ROM", [&] { doc.CodeImage[doc.RomSize - 1] ^= 0xFF; }, true},
      {"code byte past the ROM", [&] { doc.CodeImage[doc.RomSize] ^= 0xFF; }, false},
      {"EEPROM byte", [&] { doc.EepromData[3] ^= 0xFF; }, true},
      {"EEPROM byte in the last row, past the data", [&] { doc.EepromData[30] ^= 0xFF; }, true},
      {"EEPROM byte past the last row", [&] { doc.EepromData[40] ^= 0xFF; }, false},
      {"more EEPROM data", [&] { doc.EepromDataLength = 40; }, true},
      {"code length", [&] { doc.CodeLength += 1; }, true},
      {"language", [&] { doc.LangId = kLangChinese; }, true},
  };
  for (const auto& c : kChanges) {
    QTextCursor at = view->textCursor();
    at.setPosition(placed);
    view->setTextCursor(at);
    const QString before = view->toPlainText();
    c.change();
    app.Doc().events().Refresh();
    EXPECT_EQ(view->toPlainText(), EditorText(BuildCodeViewText(doc))) << c.what;
    EXPECT_EQ(view->toPlainText() != before, c.shown) << c.what;
    EXPECT_EQ(view->textCursor().position(), c.shown ? 0 : placed) << c.what;
  }
}

TEST(LogView, ClearEmptiesButClearWithALineEndIsText) {
  CLogEditView log;
  log.AppendLog("10:00:00 <--> run\r\n");
  log.AppendLog("CLEAR");
  EXPECT_EQ(log.toPlainText(), "");
  log.AppendLog("CLEAR\r\n");
  EXPECT_EQ(log.toPlainText(), "CLEAR\n");
  EXPECT_FALSE(log.isReadOnly());
}

TEST(LogView, LinesGoWhereTheCaretWasLeft) {
  CLogEditView log;
  log.show();
  log.AppendLog("first\r\n");
  log.AppendLog("second\r\n");
  // The operator clicks into the first line after "fir" and types.
  QTextCursor c = log.textCursor();
  c.setPosition(3);
  log.setTextCursor(c);
  log.setFocus();
  QTest::keyClicks(&log, "[x]");
  log.AppendLog("new\r\n");
  EXPECT_EQ(log.toPlainText(), "fir[x]new\nst\nsecond\n");
  EXPECT_FALSE(log.textCursor().hasSelection());
}

TEST(LogView, UndoTakesBackTypingButNeverLogLines) {
  CLogEditView log;
  log.show();
  log.AppendLog("first\r\n");
  log.setFocus();
  QTest::keyClicks(&log, "ab");
  log.AppendLog("second\r\n");
  for (int i = 0; i < 5; ++i) log.undo();
  EXPECT_EQ(log.toPlainText(), "first\nabsecond\n");
  log.AppendLog("third\r\n");
  QTest::keyClicks(&log, "x");
  log.undo();
  EXPECT_EQ(log.toPlainText(), "first\nabsecond\nthird\n");
}

TEST(LogView, ASelectionIsKeptAndNotReplaced) {
  CLogEditView log;
  log.AppendLog("abcdef");
  QTextCursor c = log.textCursor();
  c.setPosition(1);
  c.setPosition(4, QTextCursor::KeepAnchor);
  log.setTextCursor(c);
  log.AppendLog("X");
  EXPECT_EQ(log.toPlainText(), "abcdXef");
  EXPECT_FALSE(log.textCursor().hasSelection());
}

// A log nobody looks at takes its lines as a shown one does: at the caret,
// in order, the caret after them.
TEST(LogView, AHiddenLogTakesItsLinesAsAShownOne) {
  for (const bool shown : {true, false}) {
    CLogEditView log;
    if (shown) log.show();
    log.AppendLog("first\r\n");
    QTextCursor c = log.textCursor();
    c.setPosition(3);
    log.setTextCursor(c);
    log.AppendLog("A");
    log.AppendLog("B\r\n");
    log.AppendLog("C");
    EXPECT_EQ(log.toPlainText(), "firAB\nCst\n") << shown;
    EXPECT_EQ(log.textCursor().position(), 7) << shown;
    EXPECT_FALSE(log.textCursor().hasSelection()) << shown;
  }
}

// A running task's lines for a log nobody looks at wait, and go in
// together, in order, when asked for, when the log is shown, or a moment
// later by themselves. A clear drops what waits; waiting pieces that spell
// "CLEAR" together are text.
TEST(LogView, LinesForAHiddenLogWaitAndGoInTogether) {
  CLogEditView log;
  log.AppendLog("first\r\n");
  log.AppendLogLater("CLE");
  log.AppendLogLater("AR\r\n");
  EXPECT_EQ(log.toPlainText(), "first\n");
  log.AppendLog("then\r\n");  // after what waits
  EXPECT_EQ(log.toPlainText(), "first\nCLEAR\nthen\n");

  log.AppendLogLater("lost\r\n");
  log.AppendLogLater("CLEAR");
  log.AppendLogLater("kept\r\n");
  log.FlushPending();
  EXPECT_EQ(log.toPlainText(), "kept\n");

  log.AppendLogLater("shown\r\n");
  log.show();
  EXPECT_EQ(log.toPlainText(), "kept\nshown\n");
  log.AppendLogLater("at once\r\n");  // a shown log takes its lines at once
  EXPECT_EQ(log.toPlainText(), "kept\nshown\nat once\n");

  log.hide();
  log.AppendLogLater("later\r\n");
  EXPECT_TRUE(WaitUntil([&] { return log.toPlainText().endsWith("later\n"); }));
}

// Whether the pixels of two pictures of the same size differ by more than
// the rounding of drawing through a transparent picture.
bool LookAlike(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) > 2 || std::abs(p.green() - q.green()) > 2 ||
          std::abs(p.blue() - q.blue()) > 2)
        return false;
    }
  return true;
}

// The kept pictures look as the style draws the bar: empty, full whatever
// the range, and every fill that is a whole number of pixels; one value
// after another on the same bar shows each in turn.
TEST(ProgressBar, KeptPicturesLookAsTheStyleDrawsTheBar) {
  struct Case {
    int maximum, value;
  };
  const Case cases[] = {{80, 0}, {80, 1}, {80, 37}, {80, 79}, {80, 80}, {384, 0}, {384, 384}};
  CProgressBar kept;
  for (const Case& c : cases) {
    QProgressBar plain;
    for (QProgressBar* b : {&plain, static_cast<QProgressBar*>(&kept)}) {
      b->setTextVisible(false);
      b->resize(80, 20);
      b->setRange(0, c.maximum);
    }
    plain.setValue(c.value);
    kept.SetValueLater(c.value);
    EXPECT_EQ(kept.value(), c.value);
    EXPECT_TRUE(LookAlike(kept.grab().toImage(), plain.grab().toImage()))
        << c.value << " of " << c.maximum;
  }
  // The nearest pixel below: 383 of 384 is not drawn full.
  kept.SetValueLater(383);
  EXPECT_EQ(kept.FillFor(kept.value()), 79);
}

// A value set on a shown bar is drawn with the window's next paint, not by
// a paint of its own at once.
TEST(ProgressBar, AValueIsPaintedWithTheWindowsNextPaint) {
  QWidget window;
  window.resize(200, 40);
  auto* bar = new CProgressBar(&window);
  bar->setTextVisible(false);
  bar->setGeometry(10, 10, 100, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  int paints = 0;
  PaintCounter counter(bar, paints);
  bar->SetValueLater(50);
  EXPECT_EQ(paints, 0);
  EXPECT_EQ(bar->value(), 50);
  for (int i = 0; i < 100 && paints == 0; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_GE(paints, 1);
}

TEST(ColorStatic, PaintsItsBrushBehindItsText) {
  CColorStatic field;
  field.resize(80, 20);
  field.SetBrush(QColor(0, 155, 0));
  field.SetBackColor(QColor(0, 155, 0));
  field.SetTextColor(Qt::white);
  field.setText(" ");
  const QImage image = field.grab().toImage();
  EXPECT_EQ(image.pixelColor(70, 10), QColor(0, 155, 0));
  EXPECT_EQ(field.TextColor(), QColor(Qt::white));
}

// Records where and what the prompt showed instead of opening dialogs.
class ThreadCheckingPrompt : public GuiPrompt {
 public:
  std::vector<QString> shown;
  bool onUiThread = true;
  bool answer = true;

 protected:
  void ShowMessage(const QString& text) override { Record(text); }
  bool ShowQuestion(const QString& text) override {
    Record(text);
    return answer;
  }

 private:
  void Record(const QString& text) {
    onUiThread = onUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    shown.push_back(text);
  }
};

TEST(GuiPrompt, CallsFromAWorkerAreShownOnTheUiThread) {
  ThreadCheckingPrompt prompt;
  std::atomic<bool> done{false};
  bool yes = false;
  std::thread worker([&] {
    prompt.Message("打开COM3失败.");
    yes = prompt.AskYesNo("continue?");
    done = true;
  });
  ServeUntil(done);
  worker.join();
  EXPECT_TRUE(prompt.onUiThread);
  EXPECT_EQ(prompt.shown, std::vector<QString>({"打开COM3失败.", "continue?"}));
  EXPECT_TRUE(yes);
}

TEST(GuiPrompt, FiltersBecomeQtFilters) {
  EXPECT_EQ(GuiPrompt::QtFilter("BIN Files (*.bin)|*.bin|HEX Files (*.hex)|*.hex||"),
            "BIN Files (*.bin);;HEX Files (*.hex)");
  EXPECT_EQ(GuiPrompt::QtFilter(""), "");
}

}  // namespace
}  // namespace qzisp::gui::test
