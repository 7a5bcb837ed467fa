// The code view, the log view, the coloured status field, and how the
// document's notifications and messages reach the UI thread.
#include <QTest>
#include <QTextCursor>

#include <atomic>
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
#include "gui_test_support.h"

namespace qzisp::gui::test {
namespace {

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

  app.Doc().CodeImage[0] ^= 0xFF;
  app.Doc().events().Refresh();
  EXPECT_EQ(view->toPlainText(), EditorText(BuildCodeViewText(app.Doc())));
  EXPECT_EQ(view->textCursor().position(), 0);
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
