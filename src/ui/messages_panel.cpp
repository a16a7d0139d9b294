/*
 * Takes printed lines from any thread, sorts them into faults, telegrams and plain information,
 * and lists them in batches. A line goes from Post() into the inbox, which queues Arm() on the
 * panel's thread; the timer started there runs Flush(), which classifies and rewords the batch and
 * lists it through Show() and Render(). The inbox mutex guards the waiting lines, the armed flag
 * and the link to the panel; the rest belongs to the GUI thread. Row n of a list matches entry n
 * of its lines_, so both must change together.
 */
#include "ui/messages_panel.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>

namespace cvpos {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}
bool Contains(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

// A long line in its tool tip is broken into rows of this many characters.
constexpr int kToolTipRow = 120;

const QColor kFaultColour(176, 0, 0);
const QColor kHintColour(0, 70, 160);

const char* KindName(MessageKind k) {
  switch (k) {
    case MessageKind::Fault:
      return "fault";
    case MessageKind::Hint:
      return "hint";
    case MessageKind::Telegram:
      return "telegram";
    case MessageKind::Info:
      break;
  }
  return "info";
}

}  // namespace

bool IsTelegramLine(const std::string& line) {
  // The prefix test comes first, so back() is never called on an empty line.
  return (StartsWith(line, "$TRACK") || StartsWith(line, "$ARUCO")) && line.back() == '#';
}

// Case matters, and some wordings count only at the start: "Invalid id" is a fault, "An Invalid
// id" is Info.
MessageKind ClassifyLine(const std::string& line) {
  if (IsTelegramLine(line)) return MessageKind::Telegram;
  // The program's own wording of a fault or a refusal; a telegram or a report of success
  // contains none of these.
  if (StartsWith(line, "Cannot ") || StartsWith(line, "Invalid ") ||
      StartsWith(line, "Not valid ") || StartsWith(line, "Error ")) {
    return MessageKind::Fault;
  }
  for (const char* part :
       {"not started", "nothing started", ": wait until", "Camera: no picture", "cannot ",
        "Cannot ", "failed", "failure", "already running", "is not known", "not saved"}) {
    if (Contains(line, part)) return MessageKind::Fault;
  }
  return MessageKind::Info;
}

// Only the newest waiting line is compared, so A, A, B, A waits as A twice, B, A, and the order is
// kept. With no panel attached the lines stay here until one takes the inbox.
void MessageInbox::Post(const std::string& text) {
  const QTime now = QTime::currentTime();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_.empty() && pending_.back().text == text) {
    ++pending_.back().count;
    pending_.back().time = now;
  } else {
    pending_.push_back({text, 1, now});
    // Only the newest kKeep can be shown; dropping in halves keeps this cheap.
    if (pending_.size() > 2 * static_cast<size_t>(MessagesPanel::kKeep)) {
      // The 1001st entry drops the oldest 500 and leaves 501, so the costly shift of the vector
      // comes once in about 500 new entries.
      pending_.erase(pending_.begin(), pending_.begin() + MessagesPanel::kKeep);
    }
  }
  // While a flush is due, further lines just join its batch. Flush() clears the flag as it takes
  // the lines, so a burst queues one call.
  if (!panel_ || armed_) return;
  armed_ = true;
  // The lock keeps the panel alive until the call is queued (its destructor takes it too).
  MessagesPanel* p = panel_;
  // Arm() has to run on the panel's thread because a QTimer can only be started from the thread it
  // lives in.
  QMetaObject::invokeMethod(
      p, [p] { p->Arm(); }, Qt::QueuedConnection);
}

MessagesPanel::MessagesPanel(QWidget* parent)
    : QListWidget(parent), inbox_(std::make_shared<MessageInbox>()) {
  inbox_->panel_ = this;
  flushTimer_.setSingleShot(true);
  flushTimer_.setInterval(kFlushMs);
  QObject::connect(&flushTimer_, &QTimer::timeout, this, [this] {
    // Nothing may leave a timer's slot; a failure here cannot be printed either (the line would
    // come back here), so the batch is dropped.
    try {
      Flush();
    } catch (const std::exception&) {
    }
  });
  setUniformItemSizes(true);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setIconSize(QSize(16, 16));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

MessagesPanel::~MessagesPanel() {
  std::lock_guard<std::mutex> lock(inbox_->mutex_);
  inbox_->panel_ = nullptr;
}

void MessagesPanel::Arm() {
  if (!flushTimer_.isActive()) flushTimer_.start();
}

// The old inbox is emptied and let go before the new one is linked. Functions handed out by
// Poster() before this call keep writing to the old inbox, so take them afterwards.
void MessagesPanel::Attach(std::shared_ptr<MessageInbox> inbox) {
  Flush();
  {
    // The inner scope frees this mutex before inbox_ is replaced, which may destroy the old inbox
    // and its mutex.
    std::lock_guard<std::mutex> lock(inbox_->mutex_);
    inbox_->panel_ = nullptr;
  }
  inbox_ = std::move(inbox);
  std::lock_guard<std::mutex> lock(inbox_->mutex_);
  inbox_->panel_ = this;
  // Lines may be waiting already with no further one to come, so the flush is started by hand and
  // marked as under way.
  inbox_->armed_ = true;
  Arm();
}

void MessagesPanel::Post(const std::string& line) {
  inbox_->Post(line);
}

std::function<void(const std::string&)> MessagesPanel::Poster() const {
  std::shared_ptr<MessageInbox> inbox = inbox_;
  return [inbox](const std::string& line) { inbox->Post(line); };
}

void MessagesPanel::ShowHint(const std::string& text) {
  Flush();  // the hint comes after everything printed before it
  Line line;
  line.text = text;
  line.kind = MessageKind::Hint;
  line.time = QTime::currentTime();
  Show(line);
  scrollToBottom();
}

void MessagesPanel::Flush() {
  std::vector<MessageInbox::Waiting> waiting;
  {
    std::lock_guard<std::mutex> lock(inbox_->mutex_);
    // Swapping keeps the lock short: printing threads are not held up by widget work, and a
    // handler called below can post without a deadlock.
    waiting.swap(inbox_->pending_);
    inbox_->armed_ = false;
  }
  if (waiting.empty()) return;
  std::vector<Line> batch;
  batch.reserve(waiting.size());
  for (MessageInbox::Waiting& w : waiting) {
    Line line;
    line.text = std::move(w.text);
    line.count = w.count;
    line.time = w.time;
    batch.push_back(std::move(line));
  }
  if (batch.size() > static_cast<size_t>(kKeep)) {
    batch.erase(batch.begin(), batch.end() - kKeep);
  }
  QScrollBar* bar = verticalScrollBar();
  // An operator who scrolled up to read keeps his place; otherwise the newest stays in view.
  const bool follow = bar->value() >= bar->maximum() - 2;
  setUpdatesEnabled(false);
  for (Line& line : batch) {
    // Judged by the printed wording, before rewrite changes it; onFault and the list get the new
    // wording.
    line.kind = ClassifyLine(line.text);
    if (line.kind == MessageKind::Telegram) {
      lastTelegram_ = line.text;
      if (onTelegram) onTelegram(line.text);
      if (!telegramsShown_) continue;
    }
    if (rewrite) {
      std::string own = rewrite(line.text);
      if (!own.empty()) line.text = std::move(own);
    }
    if (line.kind == MessageKind::Fault && onFault) onFault(line);
    Show(line);
  }
  setUpdatesEnabled(true);
  if (follow) scrollToBottom();
}

void MessagesPanel::PinAbove(QWidget* top) {
  top_ = top;
  top_->setParent(this);
  LayoutTop();
}

void MessagesPanel::LayoutTop() {
  if (!top_) return;
  const int fw = frameWidth();
  int h = 0;
  if (!top_->isHidden()) {
    // Up to half the panel, within what the list of faults asks for.
    h = std::clamp((height() - 2 * fw) / 2, top_->minimumHeight(), top_->maximumHeight());
  }
  setViewportMargins(0, h, 0, 0);
  const QRect lines = viewport()->geometry();
  top_->setGeometry(lines.x(), fw, lines.width(), h);
}

void MessagesPanel::resizeEvent(QResizeEvent* e) {
  QListWidget::resizeEvent(e);
  LayoutTop();
}

void MessagesPanel::SetTelegramsShown(bool on) {
  if (on == telegramsShown_) return;
  Flush();  // what came before the switch is sorted by the old setting
  telegramsShown_ = on;
  if (on) return;
  // Runs from the end upwards, so a removal does not shift rows still to be visited. takeItem()
  // gives up ownership, hence the delete.
  for (int row = static_cast<int>(lines_.size()) - 1; row >= 0; --row) {
    if (lines_[static_cast<size_t>(row)].kind != MessageKind::Telegram) continue;
    lines_.erase(lines_.begin() + row);
    delete takeItem(row);
  }
  // Lines that only a telegram kept apart are neighbours now; they stay two lines.
  scrollToBottom();
}

// Folds into the last line if text and kind agree: a count of 2 followed by 3 shows ×5 with the
// later time.
void MessagesPanel::Show(const Line& line) {
  if (!lines_.empty() && lines_.back().text == line.text && lines_.back().kind == line.kind) {
    lines_.back().count += line.count;
    lines_.back().time = line.time;
    Render(count() - 1);
    return;
  }
  lines_.push_back(line);
  addItem(new QListWidgetItem());
  Render(count() - 1);
  while (static_cast<int>(lines_.size()) > kKeep) {
    lines_.pop_front();
    delete takeItem(0);
  }
}

void MessagesPanel::Render(int row) {
  QListWidgetItem* it = item(row);
  const Line& line = lines_[static_cast<size_t>(row)];
  const QString full = QString::fromStdString(line.text);
  QString shown = full.size() > kShownChars ? full.left(kShownChars) + QChar(0x2026) : full;
  QString text = line.time.toString("hh:mm:ss") + "  " + shown;
  if (line.count > 1) text += QString("  ") + QChar(0x00D7) + QString::number(line.count);
  it->setText(text);
  it->setData(Qt::UserRole, QString(KindName(line.kind)));
  it->setData(Qt::UserRole + 1, full);
  if (full.size() > kShownChars) {
    QString rows;
    for (int i = 0; i < full.size(); i += kToolTipRow) {
      if (i > 0) rows += '\n';
      rows += full.mid(i, kToolTipRow);
    }
    // Escapes the text, so a line holding < or & is not taken as markup, and keeps the row breaks.
    it->setToolTip(Qt::convertFromPlainText(rows, Qt::WhiteSpacePre));
  } else {
    it->setToolTip(QString());
  }
  // Keeps the text aligned with lines that have an icon. Built on first use, since a QPixmap needs
  // the running application object.
  static const QIcon kBlank = [] {
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    return QIcon(blank);
  }();
  switch (line.kind) {
    case MessageKind::Fault:
      it->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
      it->setForeground(kFaultColour);
      it->setData(Qt::AccessibleTextRole, "Fault: " + text);
      break;
    case MessageKind::Hint:
      it->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
      it->setForeground(kHintColour);
      it->setData(Qt::AccessibleTextRole, "Instruction: " + text);
      break;
    case MessageKind::Info:
    case MessageKind::Telegram:
      it->setIcon(kBlank);
      break;
  }
}

PinnedFaults::PinnedFaults(QWidget* parent) : QListWidget(parent) {
  setUniformItemSizes(true);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setIconSize(QSize(16, 16));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Up to kRows, down to one where the screen is small.
  setMinimumHeight(fontMetrics().lineSpacing() + 2 * frameWidth() + 6);
  setMaximumHeight(fontMetrics().lineSpacing() * kRows + 2 * frameWidth() + 8);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
  QObject::connect(this, &QListWidget::itemClicked, this,
                   [this](QListWidgetItem* it) { MarkRead(row(it)); });
  QObject::connect(this, &QListWidget::itemActivated, this,
                   [this](QListWidgetItem* it) { MarkRead(row(it)); });
  hide();
}

// Looks through all unread faults, not just the last, and a repeat keeps its place: A, B, A gives
// A with a count of 2, then B.
void PinnedFaults::Pin(const MessagesPanel::Line& line) {
  auto same = std::find_if(lines_.begin(), lines_.end(),
                           [&line](const MessagesPanel::Line& l) { return l.text == line.text; });
  if (same != lines_.end()) {
    same->count += line.count;
    same->time = line.time;
  } else {
    lines_.push_back(line);
    while (static_cast<int>(lines_.size()) > kKeep) lines_.pop_front();
  }
  Refresh();
}

void PinnedFaults::MarkRead(int row) {
  // Row numbers equal indexes in lines_ because Refresh() rebuilds in the same order; -1, Qt's
  // answer for an unknown item, is ignored.
  if (row < 0 || row >= static_cast<int>(lines_.size())) return;
  lines_.erase(lines_.begin() + row);
  Refresh();
}

QStringList PinnedFaults::Texts() const {
  QStringList out;
  for (int i = 0; i < count(); ++i) out << item(i)->text();
  return out;
}

// Builds the rows afresh, which deletes the old items, so no item pointer may be kept across a
// call.
void PinnedFaults::Refresh() {
  clear();
  for (const MessagesPanel::Line& line : lines_) {
    QString text = line.time.toString("hh:mm:ss") + "  " + QString::fromStdString(line.text);
    if (line.count > 1) text += QString("  ") + QChar(0x00D7) + QString::number(line.count);
    auto* it = new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxWarning), text);
    it->setForeground(kFaultColour);
    it->setData(Qt::UserRole, QString("fault"));
    it->setData(Qt::AccessibleTextRole, "Unread fault: " + text);
    it->setToolTip("Click (or press Enter) to mark it read");
    addItem(it);
  }
  setVisible(!lines_.empty());
  scrollToBottom();
  // Comes last, so a handler that lays out the panel sees the new visibility.
  if (onChange) onChange();
}

}  // namespace cvpos
