#pragma once

// The conversation drawn as bubbles, newest at the bottom. Only the messages in sight are laid out
// and painted; no widget stands for a message. It reads a MessageListModel and keeps in step with
// its row changes.
//
// Where the view stands is kept as an anchor: the message under the bottom edge of the view and how
// far that edge is above the message's bottom. Heights of messages not laid out yet are estimates,
// made exact as messages come into sight and, in idle time, for the rest; whatever becomes exact,
// added or removed out of sight never moves what is shown. The view goes to the newest message only
// when asked (scrollToNewest) and when a message is added while it stands at the newest end.
//
// Invariants: _heights has one entry per row of the model, in its order; _anchor is a row of it
// (0 when it is empty) and 0 <= _anchorDepth < the anchor's height, except at the oldest end, where
// the view never shows room above the oldest message.

#include <QAbstractScrollArea>
#include <QCache>
#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantAnimation>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "chat/listed_message.h"

class QMenu;
class QTimer;

namespace kovrel::toolkit {
class ImageLoad;
class ImageLoader;
}  // namespace kovrel::toolkit

namespace kovrel::app::chat {

class MessageListModel;
class ReaderDirectory;

// The bubbles' colours.
struct MessageListLook {
  QColor ownBubble;
  QColor ownText;
  QColor otherBubble;
  QColor otherText;
  QColor ownFileName;
  QColor otherFileName;

  // Own white with black text, the other's blue with white text; file names in the text colour.
  static MessageListLook standard();
};

struct MessageListViewOptions {
  // Whether links in texts are drawn as links and can be tapped.
  bool links = true;
  std::function<QString(cloud::Timestamp)> formatTime;
  MessageListLook look = MessageListLook::standard();
};

class MessageListView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kLaidOutCapacity = 400;
  static constexpr int kMeasuredPerIdleStep = 250;
  static constexpr qint64 kMeasureSliceNs = 4'000'000;  // the most one idle measuring step takes
  static constexpr int kScrollAnimationMs = 300;

  MessageListView(MessageListModel& model, ReaderDirectory& readers, toolkit::ImageLoader& images,
                  MessageListViewOptions options, QWidget* parent = nullptr);
  ~MessageListView() override;

  void scrollToNewest(bool animated);
  void scrollToOldest();
  // Moves the view by `pixels` towards the oldest message (negative: towards the newest).
  void scrollTowardsOldest(int pixels);
  bool isAtNewestEnd() const { return _anchor == 0 && _anchorDepth == 0; }
  bool isAtOldestEnd() const;
  bool isAnimating() const;
  // Pixels between the newest end and the bottom of the view.
  std::int64_t offsetFromNewest() const;

  // The drawn parts of a message, in the viewport's coordinates, while the message is in sight.
  enum class Part { bubble, replyPreview, filePreview, text, replyButton, time, readMark, readers };
  std::optional<QRect> partRect(int row, Part part) const;
  // The rows in sight, newest first.
  QList<int> visibleRows() const;
  // How many messages are laid out now (those in sight and a few recent ones).
  int laidOutCount() const;
  // Whether every height is measured (no estimate left).
  bool allHeightsExact() const;

  QString selectedText() const;
  void selectAllOf(int row);
  void copySelection() const;

 signals:
  void fileTapped(const QString& url);
  void replyRequested(const kovrel::app::chat::ListedMessage& message);
  void linkTapped(const QString& link);
  // After each drawing: the ids of the messages in sight, newest first. Only these have been built
  // for the screen; the group chat marks them read.
  void messagesShown(const QStringList& ids);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct Layout;
  struct Placed {
    int row;
    int top;  // in the viewport
  };
  enum class Target { none, replyButton, link, file, replyFile, text, reader };
  struct Hit {
    Target target = Target::none;
    int row = -1;
    QString value;     // the link's text, the file's address, the reader's address
    int position = 0;  // in the text, for Target::text and Target::link
  };

  // Sums of the rows' heights, for the place of a row and the row at a place in O(log n).
  class HeightTree {
   public:
    void build(const std::vector<int>& heights);
    void add(std::size_t index, std::int64_t delta);
    // The heights of the rows before `count`.
    std::int64_t prefix(std::size_t count) const;
    std::int64_t total() const { return prefix(_size); }
    // The last row whose prefix is at most `offset`.
    std::size_t find(std::int64_t offset) const;

   private:
    std::vector<std::int64_t> _sums;
    std::size_t _size = 0;
  };

  // Model changes.
  void beginChanges();
  void onReset();
  void onInserted(int index);
  void onRemoved(int index);
  void onMoved(int from, int to);
  void onChanged(int index);
  void onApplied(int added);
  void onRepliedArrived(const QString& id);

  // Laying out.
  int layoutWidth() const;
  int estimateHeight(const ListedMessage& message) const;
  // The same for a row, or the height of a one-line bubble for a row not described yet (the idle
  // measuring puts every row's exact height in its place soon after).
  int estimateHeight(int row) const;
  std::unique_ptr<Layout> makeLayout(int row) const;
  const Layout& layoutOf(int row) const;
  void setHeight(int row, int height) const;
  void rebuildTree() const;
  void measureSome();
  void scheduleMeasuring();
  void invalidateLayouts();

  // Standing.
  std::int64_t maxOffset() const;
  std::vector<Placed> placeRows() const;
  void setOffset(std::int64_t offset);
  void normalizeAnchor();
  void syncScrollBar();
  void stopAnimation();

  // Drawing.
  void paintRow(QPainter& painter, const Layout& layout, int top) const;
  void paintFilePreview(QPainter& painter, const QRect& box, const QRect& nameBox, const QString& url,
                        const QString& fileName, const QString& shownName, const QColor& nameColour) const;
  void paintReaders(QPainter& painter, const Layout& layout) const;
  QPixmap imageOf(const QString& url, const QSize& size, bool circular) const;
  void follow(toolkit::ImageLoad* load) const;
  void refreshPictures();
  struct Avatar {
    QRect box;
    const Reader* reader;
    QString entry;
  };
  std::vector<Avatar> readerAvatars(const Layout& layout) const;

  // Input.
  Hit hitTest(const QPoint& point) const;
  int textPositionAt(const Layout& layout, const QPoint& local) const;

  MessageListModel& _model;
  ReaderDirectory& _readers;
  toolkit::ImageLoader& _images;
  MessageListViewOptions _options;

  mutable std::vector<int> _heights;
  mutable std::vector<std::uint8_t> _exact;
  mutable HeightTree _tree;
  mutable bool _treeDirty = true;
  // Heights measured at _measuredWidth, by message id: they outlive a reset of the rows.
  mutable QHash<QString, int> _measured;
  mutable int _measuredWidth = -1;
  mutable QCache<QString, Layout> _layouts;
  QTimer* _measureTimer;
  int _measureCursor = 0;

  int _anchor = 0;
  int _anchorDepth = 0;
  // The anchor's message, to stand on it again when the rows are replaced whole.
  QString _anchorId;
  // Between a snapshot's first change and its end: whether the view stood at the newest end before.
  bool _inChanges = false;
  bool _wasAtNewest = true;
  bool _syncing = false;
  // Deletes itself when it stops.
  QPointer<QVariantAnimation> _animation;

  // The selection, inside one message's text.
  QString _selectionId;
  int _selectionAnchor = 0;
  int _selectionCursor = 0;
  bool _selecting = false;
  Hit _pressed;

  mutable QCache<QString, QPixmap> _pictures;
  mutable QSet<QString> _followed;
};

}  // namespace kovrel::app::chat
