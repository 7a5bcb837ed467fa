// The desktop program on a production line: the settings show the line
// database and series, the customer form the series' next number, read-only.
// Against a PostgreSQL server the fixture starts itself.
#include <QLabel>
#include <QLineEdit>

#include "core/work/line_database.h"
#include "gui/app/main_frame.h"
#include "gui/forms/customer_form_view.h"
#include "gui/forms/set_form_view.h"
#include "gui/work/work_form_view.h"
#include "gui_test_support.h"
#include "pg_server.h"

namespace qzisp::gui::test {
namespace {

// Every test in this suite shares one PostgreSQL server, started once before the first test and
// stopped after the last; when it could not start, each test is skipped with the server's reason
// before GuiTest::SetUp builds a program directory.
class LineForms : public GuiTest {
 protected:
  static void SetUpTestSuite() { qzisp::test::SuiteServer::Start(); }
  static void TearDownTestSuite() { qzisp::test::SuiteServer::Stop(); }
  void SetUp() override {
    if (!qzisp::test::SuiteServer::Get()) GTEST_SKIP() << qzisp::test::SuiteServer::Reason();
    GuiTest::SetUp();
  }
  // The same connection string goes both to LineInit and into the profile's [Line] Database value,
  // so the program reaches the series the test created.
  static std::string Url() { return qzisp::test::SuiteServer::Get()->SocketUrl(); }
};

TEST_F(LineForms, SettingsShowTheLineAndTheCustomerFormTheSeriesNextNumber) {
  NewSeries series;
  series.Name = "LOT42";
  series.Model = "QZ52R710T4";
  // The customer form is expected to show these starting values as 16 hex digits, zero-padded:
  // 0x777 becomes "0000000000000777".
  SetSerialValue(series.Start.Sn, 0x777);
  SetSerialValue(series.Start.Id, 0x42);
  bool created = false;
  std::string error;
  // The created flag is not checked, so the test holds whether LineInit made the series or found
  // it already there.
  ASSERT_TRUE(LineInit(Url(), series, created, error)) << error;

  // Start puts "[Settings]" before these lines, so LANGID and MCU land in [Settings] and the rest
  // opens a [Line] section. LANGID=1033 makes the label English.
  CQZISPApp& app = Start("LANGID=1033\nMCU=QZ52R710T4\n[Line]\nDatabase=" + Url() +
                         "\nSeries=LOT42\nStation=S1\n");
  auto* settings = qobject_cast<CSetFormView*>(app.Views().View(ViewRole::SettingsForm));
  ASSERT_NE(settings, nullptr);
  auto* line = settings->findChild<QLabel*>(QStringLiteral("lineDatabase"));
  ASSERT_NE(line, nullptr);
  // The label masks the password as "***" and, for a socket address, names the host in the query.
  EXPECT_TRUE(line->text().startsWith(
      QStringLiteral("Line database: postgresql://qzisp:***@/postgres?host=")))
      << line->text().toStdString();
  EXPECT_TRUE(line->text().endsWith(QStringLiteral("  series: LOT42")))
      << line->text().toStdString();
  // Besides the mask, the real password must appear nowhere in the label.
  EXPECT_FALSE(line->text().contains(QString::fromLatin1(qzisp::test::PgServer::kPassword)));

  auto* customer = qobject_cast<CCustomerFormView*>(app.Views().View(ViewRole::CustomerForm));
  ASSERT_NE(customer, nullptr);
  // The series is read off the user-interface thread; the forms show it
  // once the database answered.
  ASSERT_TRUE(WaitUntil([&] { return !app.Views().WorkPanel()->Connecting(); }));
  // Waiting on the value itself covers the gap between the connection finishing and the form being
  // filled.
  ASSERT_TRUE(
      WaitUntil([&] { return customer->SnEdit()->text() == QStringLiteral("0000000000000777"); }));
  EXPECT_EQ(customer->SnEdit()->text(), QStringLiteral("0000000000000777"));
  EXPECT_EQ(customer->IdEdit()->text(), QStringLiteral("0000000000000042"));
  // Both numbers come from the series, so the operator may not edit them.
  EXPECT_TRUE(customer->SnEdit()->isReadOnly());
  EXPECT_TRUE(customer->IdEdit()->isReadOnly());
}

TEST_F(LineForms, WithoutALineTheFormsAreAsBefore) {
  CQZISPApp& app = Start("LANGID=1033\nMCU=QZ52R710T4\n");
  auto* settings = qobject_cast<CSetFormView*>(app.Views().View(ViewRole::SettingsForm));
  ASSERT_NE(settings, nullptr);
  // Without a [Line] section the settings form gets no line label at all, and the customer numbers
  // stay editable.
  EXPECT_EQ(settings->findChild<QLabel*>(QStringLiteral("lineDatabase")), nullptr);
  auto* customer = qobject_cast<CCustomerFormView*>(app.Views().View(ViewRole::CustomerForm));
  ASSERT_NE(customer, nullptr);
  EXPECT_FALSE(customer->SnEdit()->isReadOnly());
}

}  // namespace
}  // namespace qzisp::gui::test
