#pragma once
// The messages panel `messages`: every line the program prints, with the time it was printed
// (hh:mm:ss), newest at the bottom. Faults and refusals carry a warning icon and dark red text;
// the operator's instructions an information icon. A line printed again right after itself is
// folded into the one before with a count ("×3"). The last 500 lines are kept.
//
// Telegrams are listed only while "Show telegrams" is on (a telegram a second, or a hundred,
// would bury everything else); the newest is always handed on for the status line. Faults are
// handed on too, to stay pinned until the operator has read them (PinnedFaults).
//
// Lines come from any thread (the frame loop prints too). They wait in an inbox and are shown
// together at most every 100 ms, so a flood of lines costs the window one update per batch.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QListWidget>
#include <QTime>
#include <QTimer>

namespace cvpos {

enum class MessageKind { Info, Fault, Hint, Telegram };

// Telegrams ("$TRACK...#", "$ARUCO...#") are Telegram. Faults and refusals ("Cannot ...",
// "... not started", "...: wait until ...", "Invalid ...", "Not valid ...", "Camera: no
// picture ...", "... failed ...") are Fault; anything else Info.
MessageKind ClassifyLine(const std::string& line);

// The line is a position telegram as SendData prints it.
bool IsTelegramLine(const std::string& line);

// What the operator does while the region selector is open.
inline constexpr const char* kRegionSelectionHint =
    "Draw a box around the object, then press Enter or Space; Esc or c cancels";

class MessagesPanel;

// Where printed lines wait for the panel: made before the window exists, so the lines printed
// before it (the socket's) are shown too. Thread-safe; keeps at most 2 x 500 lines unshown.
class MessageInbox {
 public:
  void Post(const std::string& line);

 private:
  friend class MessagesPanel;
  struct Waiting {
    std::string text;
    int count = 1;
    QTime time;
  };
  std::mutex mutex_;
  MessagesPanel* panel_ = nullptr;
  // Lines waiting to be shown, repeats already folded.
  std::vector<Waiting> pending_;
  // A flush is on its way.
  bool armed_ = false;
};

class MessagesPanel : public QListWidget {
 public:
  // Lines kept; older ones are dropped.
  static constexpr int kKeep = 500;
  // Longest wait of a posted line before it is shown.
  static constexpr int kFlushMs = 100;
  // Characters of a line shown in the list; the whole line is in the item's tool tip.
  static constexpr int kShownChars = 300;

  explicit MessagesPanel(QWidget* parent = nullptr);
  ~MessagesPanel() override;

  // Queues a printed line; any thread.
  void Post(const std::string& line);
  // Post() as a function that stays safe to call after the panel is gone (for App's line
  // listeners, which live as long as the printer).
  std::function<void(const std::string&)> Poster() const;
  // Takes its lines from `inbox` from now on, those waiting there first.
  void Attach(std::shared_ptr<MessageInbox> inbox);

  // An instruction for the operator, shown at once and not printed; GUI thread.
  void ShowHint(const std::string& text);

  // Shows every queued line now; GUI thread (the timer calls it otherwise).
  void Flush();

  // Lists telegrams from now on (on), or takes the listed ones out and lists no more (off, the
  // start). GUI thread.
  void SetTelegramsShown(bool on);
  bool telegramsShown() const { return telegramsShown_; }
  // The newest telegram seen, shown or not; empty before the first.
  const std::string& lastTelegram() const { return lastTelegram_; }

  struct Line {
    std::string text;
    int count = 1;
    MessageKind kind = MessageKind::Info;
    // Time of the latest of the folded lines.
    QTime time;
  };
  // The lines shown, oldest first.
  const std::deque<Line>& lines() const { return lines_; }

  // Shows `top` (the unread faults) inside the panel, above its lines: it takes the panel's
  // room, never the window's. Lays it out again when it is shown or hidden (LayoutTop).
  void PinAbove(QWidget* top);
  void LayoutTop();

  // Called on the GUI thread for every telegram (shown or not) and every fault, in order.
  std::function<void(const std::string&)> onTelegram;
  std::function<void(const Line&)> onFault;
  // Gives the panel's wording of a printed line ("Error update tracker" names the tracker);
  // an empty answer keeps the line as printed. Standard output is not affected. GUI thread.
  std::function<std::string(const std::string&)> rewrite;

 private:
  friend class MessageInbox;
  void Show(const Line& line);
  void Render(int row);
  void Arm();

  std::shared_ptr<MessageInbox> inbox_;
  QTimer flushTimer_;
  void resizeEvent(QResizeEvent* e) override;

  std::deque<Line> lines_;
  QWidget* top_ = nullptr;
  bool telegramsShown_ = false;
  std::string lastTelegram_;
};

// The faults not yet read, at the top of the messages: each stays until the operator clicks it (or
// selects it and presses Enter); a fault that comes again folds into its line with a count.
// Hidden while empty.
class PinnedFaults : public QListWidget {
 public:
  // Lines kept; a fault beyond them drops the oldest.
  static constexpr int kKeep = 20;
  // Rows shown before it scrolls.
  static constexpr int kRows = 3;

  explicit PinnedFaults(QWidget* parent = nullptr);
  void Pin(const MessagesPanel::Line& line);
  // Marks the fault in `row` read: it goes.
  void MarkRead(int row);
  // The faults not yet read, oldest first, as shown.
  QStringList Texts() const;
  // Called after a fault came or went (the list may have been shown or hidden).
  std::function<void()> onChange;

 private:
  void Refresh();
  std::deque<MessagesPanel::Line> lines_;
};

}  // namespace cvpos
