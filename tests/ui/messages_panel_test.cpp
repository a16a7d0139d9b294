// The messages panel: which lines are faults, folding of repeats, the cap, long lines, lines
// from other threads and floods of them.

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextDocument>

#include <atomic>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "ui/messages_panel.h"

namespace cvpos {
namespace {

// Feeds lines to a MessagesPanel as a printing program would and reads back what the list then
// holds. Post only queues a line, also through the callable from Poster on another thread; the
// panel lists it at the next Flush, called by the test or by the panel's own timer. A flush folds
// repeats, applies the cap and hands telegrams and faults to the callbacks. Tests that count on
// the timer have to run the event loop themselves, so a QApplication must exist.
TEST(ClassifyLine, FaultsAndRefusalsByTheirWording) {
  // The rows mark the borders between kinds: a line that begins with $TRACK counts as a telegram
  // only with its closing #, and without it falls back to Info.
  const struct {
    const char* line;
    MessageKind kind;
  } cases[] = {
      {"Cannot send data UDP", MessageKind::Fault},
      {"Cannot open camera", MessageKind::Fault},
      {"Not valid port input", MessageKind::Fault},
      {"Invalid entry id", MessageKind::Fault},
      {"Invalid aruco dictionary \"7x7\": using 4x4_100", MessageKind::Fault},
      {"Aruco Start: ./Calibration/cameraMatrix.txt: cannot be read; marker mode not started",
       MessageKind::Fault},
      {"Start Tracker: wait until the region selection has ended", MessageKind::Fault},
      {"Start Tracker: no region selected; nothing started", MessageKind::Fault},
      {"Camera: no picture from camera device 0 (waiting for it to return)", MessageKind::Fault},
      {"Camera: cannot read a picture from file a.avi", MessageKind::Fault},
      {"Tracker CSRT: update failed: empty frame", MessageKind::Fault},
      {"Program: Socket Created", MessageKind::Info},
      {"Program: Socket Connected", MessageKind::Info},
      {"$TRACKX-12.00Y4.00Z0.00W100E000#", MessageKind::Telegram},
      {"$ARUCOX1.00Y2.00Z85.00RO0.00PI1.00YA2.00E0#", MessageKind::Telegram},
      {"$TRACK without its end", MessageKind::Info},
      {"Error update tracker", MessageKind::Fault},
      {"Camera: pictures from demo scene arriving", MessageKind::Info},
      {"Camera: showing demo", MessageKind::Info},
  };
  // EXPECT_EQ goes on after a mismatch, and the line is streamed so that a failing row can be told
  // from the others.
  for (const auto& c : cases) EXPECT_EQ(ClassifyLine(c.line), c.kind) << c.line;
}

class MessagesTest : public ::testing::Test {
 protected:
  MessagesPanel panel;
  // Builds a new list from the items at each call, top to bottom, so a result kept from before a
  // flush is out of date.
  QStringList Items() const {
    QStringList out;
    for (int i = 0; i < panel.count(); ++i) out << panel.item(i)->text();
    return out;
  }
};

TEST_F(MessagesTest, RepeatsFoldIntoOneLineWithACount) {
  // Three equal lines, a different one, then the first text again: the runs are 3, 1 and 1 long,
  // which gives three items.
  for (const char* l : {"Cannot send data UDP", "Cannot send data UDP", "Cannot send data UDP",
                        "Program: Socket Connected", "Cannot send data UDP"}) {
    panel.Post(l);
  }
  panel.Flush();
  ASSERT_EQ(panel.count(), 3);
  // A time and two blanks stand before the text, so the other checks compare only the end of an
  // item.
  const QRegularExpression timed("^\\d\\d:\\d\\d:\\d\\d  ");
  EXPECT_TRUE(timed.match(Items()[0]).hasMatch()) << Items()[0].toStdString();
  EXPECT_TRUE(Items()[0].endsWith("Cannot send data UDP  \u00d73")) << Items()[0].toStdString();
  EXPECT_TRUE(Items()[1].endsWith("Program: Socket Connected"));
  EXPECT_TRUE(Items()[2].endsWith("Cannot send data UDP"))
      << "only a line right after itself folds";
  // A repeat that arrives in a later batch still folds into the line shown.
  panel.Post("Cannot send data UDP");
  // The last item stood for one post; the late repeat raises its count to 2 in both the item's
  // text and lines(), and the number of items stays 3.
  panel.Flush();
  ASSERT_EQ(panel.count(), 3);
  EXPECT_TRUE(Items()[2].endsWith("\u00d72"));
  EXPECT_EQ(panel.lines().back().count, 2);
}

TEST_F(MessagesTest, TelegramsAreListedOnlyWhileShownAndTheLastIsAlwaysHandedOn) {
  std::vector<std::string> handed;
  // The callback refers to a local of this test, while the panel belongs to the fixture and
  // outlives it, so nothing may flush the panel after the body returns.
  panel.onTelegram = [&handed](const std::string& t) { handed.push_back(t); };
  const char* t1 = "$ARUCOX1.00Y2.00Z85.00RO0.00PI1.00YA2.00E0#";
  const char* t2 = "$ARUCOX1.10Y2.00Z85.00RO0.00PI1.00YA2.00E1#";
  // Off at the start: a fault between telegrams is not lost among them.
  EXPECT_FALSE(panel.telegramsShown());
  // While telegrams are not shown, t2 does not stand between the two faults, so they are
  // neighbours and fold to a count of 2.
  for (const char* l : {t1, "Cannot send data UDP", t2, "Cannot send data UDP"}) panel.Post(l);
  panel.Flush();
  ASSERT_EQ(Items().size(), 1);
  EXPECT_TRUE(Items()[0].endsWith("Cannot send data UDP  \u00d72"));
  EXPECT_EQ(handed, (std::vector<std::string>{t1, t2}));
  EXPECT_EQ(panel.lastTelegram(), t2);

  panel.SetTelegramsShown(true);
  panel.Post(t1);
  panel.Post("Program: Socket Connected");
  panel.Post(t2);
  panel.Flush();
  // The fault item from before plus three new lines make 4; the telegrams posted while the switch
  // was off are not listed afterwards.
  ASSERT_EQ(panel.count(), 4);
  EXPECT_TRUE(Items()[1].endsWith(t1));
  EXPECT_EQ(panel.item(1)->data(Qt::UserRole).toString(), "telegram");
  EXPECT_TRUE(Items()[3].endsWith(t2));

  // Switched off, the listed telegrams go; the other lines stay in order.
  panel.SetTelegramsShown(false);
  // The switch works on the list at once, with no flush, and lines() shrinks along with the items.
  ASSERT_EQ(panel.count(), 2);
  EXPECT_TRUE(Items()[0].endsWith("Cannot send data UDP  \u00d72"));
  EXPECT_TRUE(Items()[1].endsWith("Program: Socket Connected"));
  EXPECT_EQ(panel.lines().size(), 2u);
}

TEST_F(MessagesTest, FaultsArePinnedUntilReadAndFoldWhenTheyComeAgain) {
  PinnedFaults pinned;
  // The panel folds only neighbours, so the two UDP faults, with another line between them, reach
  // the pinned list separately. That list does its own folding and gives the count of 2 checked
  // below.
  panel.onFault = [&pinned](const MessagesPanel::Line& l) { pinned.Pin(l); };
  EXPECT_TRUE(pinned.isHidden()) << "nothing to read: no room taken";
  panel.Post("Not valid port input");
  panel.Post("Program: Socket Connected");
  panel.Post("Cannot send data UDP");
  panel.Post("Program: Socket Connected");
  panel.Post("Cannot send data UDP");
  panel.Flush();
  // Many more lines later the faults are still there to read.
  for (int i = 0; i < MessagesPanel::kKeep + 10; ++i) panel.Post("line " + std::to_string(i));
  // The numbered lines all differ, so none fold, and at 10 more than the cap they push the five
  // earlier lines out of the panel. Only the pinned list can still hold the faults.
  panel.Flush();
  QStringList texts = pinned.Texts();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0].endsWith("Not valid port input"));
  EXPECT_TRUE(texts[1].endsWith("Cannot send data UDP  \u00d72")) << texts[1].toStdString();
  EXPECT_FALSE(pinned.isHidden());
  EXPECT_EQ(pinned.item(0)->data(Qt::UserRole).toString(), "fault");

  // Read (clicked or Enter): it goes; the last one read hides the list.
  pinned.MarkRead(0);
  // Taking row 0 away moves the second fault up, which is why the next step uses row 0 again.
  ASSERT_EQ(pinned.Texts().size(), 1);
  EXPECT_TRUE(pinned.Texts()[0].endsWith("Cannot send data UDP  \u00d72"));
  pinned.setCurrentRow(0);
  // Sends the signal that a click or Enter would cause. The item is gone afterwards, so a pointer
  // to it must not be kept.
  emit pinned.itemActivated(pinned.item(0));
  EXPECT_EQ(pinned.count(), 0);
  EXPECT_TRUE(pinned.isHidden());
  pinned.MarkRead(3);  // nothing there: nothing happens
  EXPECT_EQ(pinned.count(), 0);
}

TEST_F(MessagesTest, FaultsCarryAnIconAndAColourAndSayItInWords) {
  panel.Post("Program: Socket Created");
  panel.Post("Not valid port input");
  panel.Flush();
  QListWidgetItem* info = panel.item(0);
  QListWidgetItem* fault = panel.item(1);
  EXPECT_EQ(fault->data(Qt::UserRole).toString(), "fault");
  EXPECT_EQ(info->data(Qt::UserRole).toString(), "info");
  EXPECT_NE(fault->foreground().color(), info->foreground().color());
  // Not by colour alone: a warning icon, and the word for assistive tools.
  EXPECT_FALSE(fault->icon().isNull());
  // Info lines may have an icon too, so it is not enough that the fault has one: the keys must
  // differ.
  EXPECT_NE(fault->icon().cacheKey(), info->icon().cacheKey());
  EXPECT_TRUE(fault->data(Qt::AccessibleTextRole).toString().startsWith("Fault: "));
}

TEST_F(MessagesTest, KeepsTheNewest500NewestAtTheBottom) {
  for (int i = 0; i < 700; ++i) panel.Post("line " + std::to_string(i));
  panel.Flush();
  for (int i = 700; i < 760; ++i) panel.Post("line " + std::to_string(i));
  panel.Flush();
  // The first batch alone is over the cap and the second arrives at a full list. Of 760 lines the
  // newest 500 stay, so the oldest left is 760 - 500 = 260.
  ASSERT_EQ(panel.count(), MessagesPanel::kKeep);
  EXPECT_TRUE(Items().front().endsWith("  line 260"));
  EXPECT_TRUE(Items().back().endsWith("  line 759"));
  EXPECT_EQ(panel.lines().size(), static_cast<size_t>(MessagesPanel::kKeep));
}

TEST_F(MessagesTest, AHugeLineIsShownShortWithTheWholeTextInItsToolTip) {
  std::string huge;
  // The angle brackets matter: if the tool tip did not escape them, setHtml would take each part
  // for a tag and the text would be lost.
  for (int i = 0; huge.size() < 10000; ++i) huge += "<part " + std::to_string(i) + "> ";
  panel.Post(huge);
  panel.Flush();
  ASSERT_EQ(panel.count(), 1);
  QListWidgetItem* it = panel.item(0);
  // The margin of 20 leaves room for the time, its two blanks and the ellipsis.
  EXPECT_LT(it->text().size(), MessagesPanel::kShownChars + 20);
  EXPECT_TRUE(it->text().endsWith(QChar(0x2026)));
  QTextDocument tip;
  tip.setHtml(it->toolTip());
  // Line breaks in the tool tip are ignored; the posted text has none, so equality still shows
  // that no other character was lost.
  EXPECT_EQ(tip.toPlainText().remove('\n').toStdString(), huge);
  // A short line needs no tool tip.
  panel.Post("short");
  panel.Flush();
  EXPECT_TRUE(panel.item(1)->toolTip().isEmpty());
}

TEST_F(MessagesTest, PostedLinesWaitForTheNextBatch) {
  panel.Post("Program: Socket Created");
  EXPECT_EQ(panel.count(), 0) << "a post shows nothing by itself";
  QElapsedTimer t;
  t.start();
  // The timer can fire only while events are processed; the limit of 5 s turns a timer that never
  // fires into a failure instead of a hang.
  while (panel.count() == 0 && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(panel.count(), 1) << "the flush timer never showed the line";
}

TEST_F(MessagesTest, AFloodFromAnotherThreadIsFoldedAndCapped) {
  // The other thread uses only this callable; the panel's items are read on the GUI thread alone.
  auto post = panel.Poster();
  std::atomic<bool> done{false};
  std::thread flood([&] {
    for (int i = 0; i < 20000; ++i) post("Camera: no picture from camera device 0");
    for (int i = 0; i < 3000; ++i) post("line " + std::to_string(i));
    done = true;
  });
  // The GUI thread keeps running events meanwhile, as the window's loop does.
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // The thread refers to locals of this test and must be joined before they go; destroying a
  // thread still joinable would end the program.
  flood.join();
  QElapsedTimer t;
  t.start();
  // Waits for the very last line, since the flood may be shown over several batches. The count is
  // tested first because back() needs a list that is not empty.
  while ((panel.count() == 0 || !Items().back().endsWith("line 2999")) && t.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(panel.count(), MessagesPanel::kKeep);
  EXPECT_TRUE(Items().back().endsWith("  line 2999"));
  // The last 500 of the 3000 numbered lines are 2500 to 2999, so the folded camera line has left
  // the list too.
  EXPECT_TRUE(Items().front().endsWith("  line 2500"));
}

TEST_F(MessagesTest, FloodOfOneLineFoldsToOneEntry) {
  auto post = panel.Poster();
  std::thread flood([&] {
    for (int i = 0; i < 20000; ++i) post("Cannot send data UDP");
  });
  // Joined before any event is processed, so every post has been made by the time the loop below
  // looks for an item.
  flood.join();
  QElapsedTimer t;
  t.start();
  while (panel.count() == 0 && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(panel.count(), 1);
  // An exact count shows that no post was lost between the threads.
  EXPECT_EQ(panel.lines().front().count, 20000);
  EXPECT_TRUE(Items().front().endsWith("\u00d720000"));
}

TEST_F(MessagesTest, HintIsShownAtOnceAfterWhatWasPrintedBefore) {
  panel.Post("Program: Socket Created");
  panel.ShowHint(kRegionSelectionHint);
  // No Flush is called here: ShowHint brings out the waiting line first, so the hint stands below
  // what was printed before it.
  ASSERT_EQ(panel.count(), 2);
  EXPECT_TRUE(Items()[1].endsWith(kRegionSelectionHint));
  EXPECT_EQ(panel.item(1)->data(Qt::UserRole).toString(), "hint");
}

}  // namespace
}  // namespace cvpos
