/*
 * Draws the conversation in one scroll area: rows are laid out on demand, painted by hand and
 * hit-tested against the same rectangles. The view stands on a row, _anchor, with _anchorDepth
 * pixels of it below the bottom line, so heights can change elsewhere without moving what is in
 * sight. Model signals edit _heights and _exact in step with the rows; onApplied then settles
 * anchor, measuring and scroll bar. Heights start as estimates and become exact in layoutOf or
 * measureSome, and a tree over them turns offsets into rows. After a change of anchor or heights,
 * normalizeAnchor must run before syncScrollBar.
 */
#include "chat/message_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "chat/message_list_model.h"
#include "chat/message_text.h"
#include "chat/reader_directory.h"
#include "components/icons.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/network_image.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app::chat {

namespace look = toolkit::theme::chat;

namespace {

// Room above the oldest and below the newest message.
constexpr int kEdge = 6;
constexpr int kReplyBoxPadding = 8;
constexpr int kReplyPreviewLines = 4;
constexpr int kRowGap = 4;          // between the parts of the line under a bubble
constexpr int kBubbleToRow = 2;     // between a bubble and the line under it
constexpr int kNameGap = 4;         // between a file's preview and its name
constexpr int kReplyButton = 24;
constexpr int kWheelStep = 60;      // pixels per notch of a mouse wheel
constexpr int kKeyStep = 40;

// An empty family stands for the application's font, so the fonts built from this must not be made
// before the QApplication exists; the static ones below are made on first use.
QFont pointFont(const QString& family, int points) {
  QFont font = family.isEmpty() ? QApplication::font() : QFont(family);
  font.setPointSize(points);
  return font;
}

// One font per family for the life of the process. Use the reference before asking for another
// family: adding one may move the values of the hash. The callers here copy the font or build
// their metrics from it at once.
const QFont& textFontOf(const QString& family) {
  static QHash<QString, QFont> fonts;
  auto it = fonts.find(family);
  if (it == fonts.end()) it = fonts.insert(family, pointFont(family, look::kTextPoint));
  return *it;
}

const QFont& replyFont() {
  static const QFont font = pointFont({}, look::kReplyTextPoint);
  return font;
}

const QFont& fileNameFont() {
  static const QFont font = [] {
    QFont f = pointFont({}, look::kFileNamePoint);
    f.setUnderline(true);
    return f;
  }();
  return font;
}

const QFont& timeFont() {
  static const QFont font = pointFont({}, look::kTimePoint);
  return font;
}

// The size is in logical pixels; the device pixel ratio makes the pixmap sharp on dense screens.
// The icons below are rendered once and kept, since each painted row needs them.
QPixmap iconPixmap(const QIcon& icon, int size) {
  return icon.pixmap(QSize(size, size), qApp->devicePixelRatio());
}

const QPixmap& replyIcon() {
  static const QPixmap pixmap = iconPixmap(icons::reply(look::kReplyIcon), look::kReplyIconSize);
  return pixmap;
}
const QPixmap& sentIcon() {
  static const QPixmap pixmap = iconPixmap(icons::check(look::kSentMark), look::kReadMarkSize);
  return pixmap;
}
const QPixmap& readIcon() {
  static const QPixmap pixmap = iconPixmap(icons::doubleCheck(look::kReadMark), look::kReadMarkSize);
  return pixmap;
}
// Keyed by the colour with its alpha, because the icon is drawn in the colour of the file name
// beside it, which differs between own messages, others' messages and reply previews.
QPixmap fileIcon(const QColor& colour) {
  static QHash<QRgb, QPixmap> pixmaps;
  auto it = pixmaps.find(colour.rgba());
  if (it == pixmaps.end()) it = pixmaps.insert(colour.rgba(), iconPixmap(icons::file(colour), look::kFileIconSize));
  return *it;
}

// A bubble: rounded corners but the bottom one on the sender's side, which is square.
QPainterPath bubblePath(const QRect& rect, bool own) {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect), look::kBubbleRadius, look::kBubbleRadius);
  QPainterPath corner;
  const int r = look::kBubbleRadius;
  // QRect::right() and bottom() name the last pixel inside, hence the + 1: a rect 100 wide at 0
  // has right() 99, and with a radius of 12 the square starts at 88 and ends at 100. United with
  // the rounded shape, it fills that one corner.
  corner.addRect(own ? QRectF(rect.right() + 1 - r, rect.bottom() + 1 - r, r, r)
                     : QRectF(rect.left(), rect.bottom() + 1 - r, r, r));
  return path.united(corner);
}

// The lines of `text` wrapped at `width`, at most `maxLines` (the last one elided when cut).
struct WrappedText {
  QStringList lines;
  int width = 0;
};

// The text as QTextLayout takes it: it breaks lines only at U+2028, and draws a "\n" as a glyph
// of no width. One character for one, so positions in it are positions in the message.
QString withLineSeparators(QString text) {
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

WrappedText wrap(const QString& text, const QFont& font, int width, int maxLines) {
  WrappedText wrapped;
  QTextLayout layout(withLineSeparators(text), font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  const QFontMetrics metrics(font);
  // The loop ends when the text runs out or when line maxLines - 1 has been cut. With a limit of
  // 4, the line at i == 3 is the last one, elided if text remains after it.
  for (int i = 0;; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // Cut from the original text: the replacement of line breaks is one character for one, so the
    // positions of the layout fit here too.
    QString shown = text.mid(line.textStart(), line.textLength());
    if (i == maxLines - 1 && line.textStart() + line.textLength() < text.size()) {
      // The elided line is made from all the text that is left, not from this line alone, so that
      // the ellipsis appears. simplified() turns the remaining line breaks into spaces, which
      // keeps the result on one line.
      shown = metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
      wrapped.lines << shown;
      wrapped.width = std::max(wrapped.width, metrics.horizontalAdvance(shown));
      break;
    }
    while (shown.endsWith('\n') || shown.endsWith(QChar::LineSeparator)) shown.chop(1);
    wrapped.lines << shown;
    // Rounded up, since a box narrower than the text by a fraction of a pixel could cut its last
    // glyph.
    wrapped.width = std::max(wrapped.width, static_cast<int>(std::ceil(line.naturalTextWidth())));
  }
  layout.endLayout();
  return wrapped;
}

}  // namespace

MessageListLook MessageListLook::standard() {
  // The values are positional and must keep the order in which the fields are declared. Both text
  // colours come in twice, the second time at the end.
  return {look::kOwnBubble, look::kOwnText, look::kOtherBubble, look::kOtherText, look::kOwnText, look::kOtherText};
}

// One message laid out at one width, in the coordinates of its row: (0, 0) is the row's top left
// corner, and the row is as wide as the view.
struct MessageListView::Layout {
  // Held shared, so the layout can still be painted after the model has replaced the row. layoutOf
  // compares this pointer with the model's to tell whether the layout is still current.
  std::shared_ptr<const ListedMessage> message;
  // The answered message shown in the reply preview; null while there is none to show.
  std::shared_ptr<const ListedMessage> reply;
  // The view width this was made for; another width makes the layout stale.
  int width = 0;
  int height = 0;
  QRect bubble;
  // The parts of the reply and of the file stay null when the message has none, and painting and
  // hit testing test for that before they read the answered message or the file's address.
  QRect replyBox;
  QRect replyFile;
  QRect replyFileName;
  QRect replyText;
  // The lines are already cut and elided to the box, so painting puts them one under another
  // without wrapping again.
  WrappedText replyLines;
  QRect file;
  QRect fileName;
  QString fileNameShown;
  QString replyFileNameShown;
  QRect text;
  std::unique_ptr<QTextLayout> textLayout;
  // Positions in the message's text, which are also positions in textLayout.
  QList<TextSpan> links;
  QRect replyButton;
  QRect time;
  QString timeText;
  QRect readMark;
  int readersLeft = 0;  // where the first reader avatar goes
};

// ---- the height tree ----------------------------------------------------------------------

void MessageListView::HeightTree::build(const std::vector<int>& heights) {
  _size = heights.size();
  // A Fenwick tree counted from 1: _sums[i] holds the sum of the last (i & -i) heights up to the
  // i-th, and _sums[0] stays 0. Heights 10, 20, 30, 40 give 10, 30, 30, 100.
  _sums.assign(_size + 1, 0);
  for (std::size_t i = 0; i < _size; ++i) {
    _sums[i + 1] += heights[i];
    // The lowest set bit added to the position gives the next node that covers this one: 1 leads
    // to 2, 2 and 3 lead to 4. By the time a node is reached, the smaller ones have added their
    // share, so one pass is enough.
    const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
    if (parent <= _size) _sums[parent] += _sums[i + 1];
  }
}

// Changes one height in logarithmic time by climbing to the nodes that cover it. With four rows,
// index 2 touches the nodes 3 and 4. The delta is the difference to the old height, not the new
// height.
void MessageListView::HeightTree::add(std::size_t index, std::int64_t delta) {
  for (std::size_t i = index + 1; i <= _size; i += i & (~i + 1)) _sums[i] += delta;
}

// The sum of the first `count` heights, taken by dropping the lowest set bit each time. For 10,
// 20, 30, 40 and a count of 3 it adds node 3 (30) and node 2 (30) and returns 60. A count past the
// end gives the total.
std::int64_t MessageListView::HeightTree::prefix(std::size_t count) const {
  std::int64_t sum = 0;
  for (std::size_t i = std::min(count, _size); i > 0; i -= i & (~i + 1)) sum += _sums[i];
  return sum;
}

// The row that covers the pixel `offset`, found by halving steps. For 10, 20, 30, 40 and offset
// 35: step 4 is too far (100), step 2 is taken (30, 5 left), step 1 is not (30 > 5), so the answer
// is row 2, which covers 30 to 59. An offset on a border belongs to the later row.
std::size_t MessageListView::HeightTree::find(std::int64_t offset) const {
  if (_size == 0) return 0;
  std::size_t position = 0;
  std::size_t step = 1;
  while (step * 2 <= _size) step *= 2;
  for (; step > 0; step /= 2) {
    if (position + step <= _size && _sums[position + step] <= offset) {
      position += step;
      offset -= _sums[position];
    }
  }
  // At or past the total the search ends one beyond the last row; the last row is returned
  // instead.
  return std::min(position, _size - 1);
}

// ---- construction -------------------------------------------------------------------------

MessageListView::MessageListView(MessageListModel& model, ReaderDirectory& readers, toolkit::ImageLoader& images,
                                 MessageListViewOptions options, QWidget* parent)
    : QAbstractScrollArea(parent),
      _model(model),
      _readers(readers),
      _images(images),
      _options(std::move(options)),
      _layouts(kLaidOutCapacity),
      _measureTimer(new QTimer(this)),
      _pictures(16 * 1024) {  // in KiB
  if (!_options.formatTime) _options.formatTime = formatMessageTime;
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::ClickFocus);
  // Without tracking, move events come only while a button is held, and the pointer shape could
  // not follow what lies under it.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(true);
  QPalette surface = viewport()->palette();
  surface.setColor(QPalette::Base, look::kSurface);
  surface.setColor(QPalette::Window, look::kSurface);
  viewport()->setPalette(surface);
  verticalScrollBar()->setSingleStep(kKeyStep);

  _measureTimer->setSingleShot(true);
  // A timer of zero milliseconds fires once the events already waiting have been handled, so
  // measuring takes the idle time. It is single shot: measureSome starts it again while estimates
  // remain.
  _measureTimer->setInterval(0);
  connect(_measureTimer, &QTimer::timeout, this, &MessageListView::measureSome);

  // The slots rely on being called at once, one signal per edit: at each call _heights and _exact
  // must be one edit behind the model, or their indexes no longer mean the same rows.
  connect(&_model, &MessageListModel::reset, this, &MessageListView::onReset);
  connect(&_model, &MessageListModel::inserted, this, &MessageListView::onInserted);
  connect(&_model, &MessageListModel::removed, this, &MessageListView::onRemoved);
  connect(&_model, &MessageListModel::moved, this, &MessageListView::onMoved);
  connect(&_model, &MessageListModel::changed, this, &MessageListView::onChanged);
  connect(&_model, &MessageListModel::applied, this, &MessageListView::onApplied);
  connect(&_model, &MessageListModel::repliedMessageArrived, this, &MessageListView::onRepliedArrived);
  // A repaint is enough here: the line under a bubble reserves room for each reader entry, known
  // or not, so no height changes.
  connect(&_readers, &ReaderDirectory::arrived, viewport(), [this] { viewport()->update(); });
  // Takes over the rows the model may already hold and sets up the arrays and the scroll bar.
  onReset();
}

MessageListView::~MessageListView() = default;

// ---- model changes ------------------------------------------------------------------------

void MessageListView::onReset() {
  const QString anchorId = _anchorId;
  // Asked before anything below is changed, since the answer rests on the old anchor and heights.
  const bool wasAtNewest = isAtNewestEnd();
  const int count = _model.size();
  _heights.assign(static_cast<std::size_t>(count), 0);
  _exact.assign(static_cast<std::size_t>(count), 0);
  const bool widthKnown = layoutWidth() == _measuredWidth;
  int anchor = 0;
  for (int row = 0; row < count; ++row) {
    const QString& id = _model.idAt(row);
    // Heights measured at another width say nothing about this one, so they are used only while
    // the width is the same.
    const auto known = widthKnown ? _measured.constFind(id) : _measured.cend();
    // A known height is taken as a good guess but stays marked inexact, because the record behind
    // the id may have changed with the reset.
    _heights[static_cast<std::size_t>(row)] = known != _measured.cend() ? *known : estimateHeight(row);
    if (!anchorId.isEmpty() && id == anchorId) anchor = row;
  }
  _treeDirty = true;
  // The row that stood at the bottom is found again by its id, so the view keeps its place
  // although the indexes have changed. If that id is gone, row 0 becomes the anchor.
  _anchor = wasAtNewest ? 0 : anchor;
  if (wasAtNewest) _anchorDepth = 0;
  // A reset in the middle of a run of changes keeps the standing noted at the first of them; a
  // reset that starts the run notes its own.
  if (!_inChanges) {
    _inChanges = true;
    _wasAtNewest = wasAtNewest;
  }
  normalizeAnchor();
  scheduleMeasuring();
  syncScrollBar();
  viewport()->update();
}

// Notes, once per snapshot, whether the view stood at the newest end. It has to happen before the
// first change: an insertion at 0 moves the anchor from 0 to 1, and asking afterwards would say
// that the view had been scrolled away.
void MessageListView::beginChanges() {
  if (_inChanges) return;
  _inChanges = true;
  _wasAtNewest = isAtNewestEnd();
}

void MessageListView::onInserted(int index) {
  beginChanges();
  const ListedMessage& message = _model.at(index);
  const auto known = layoutWidth() == _measuredWidth ? _measured.constFind(message.id) : _measured.cend();
  const bool exact = known != _measured.cend();
  // A message measured before at this width, for example one that had left the result and came
  // back, takes that height as exact; others start with an estimate.
  _heights.insert(_heights.begin() + index, exact ? *known : estimateHeight(message));
  _exact.insert(_exact.begin() + index, exact ? 1 : 0);
  _treeDirty = true;
  // Rows before the anchor push it on: with the anchor at 3, an insertion at 0 makes it 4 and the
  // same message stays in place. The first row of an empty list is the exception, as there was no
  // anchor row to push.
  if (index <= _anchor && _model.size() > 1) ++_anchor;
}

void MessageListView::onRemoved(int index) {
  beginChanges();
  _heights.erase(_heights.begin() + index);
  _exact.erase(_exact.begin() + index);
  _treeDirty = true;
  if (index < _anchor) {
    --_anchor;
  } else if (index == _anchor) {
    // The next older row now has this index and becomes the anchor, from its bottom edge. If the
    // oldest row was removed, the index is one too far until normalizeAnchor brings it back into
    // range.
    _anchorDepth = 0;
  }
}

void MessageListView::onMoved(int from, int to) {
  beginChanges();
  // The height moves along with its mark: a move alone does not alter the message, and if its
  // record changed too, the model sends changed next, which clears the mark.
  const int height = _heights[static_cast<std::size_t>(from)];
  const std::uint8_t exact = _exact[static_cast<std::size_t>(from)];
  _heights.erase(_heights.begin() + from);
  _exact.erase(_exact.begin() + from);
  _heights.insert(_heights.begin() + to, height);
  _exact.insert(_exact.begin() + to, exact);
  _treeDirty = true;
  if (_anchor == from) {
    _anchor = to;
  } else {
    // Done as a removal and then an insertion, since `to` counts after the removal. With the
    // anchor at 2, a move from 0 to 3 gives 1, and a move from 4 to 0 gives 3.
    if (from < _anchor) --_anchor;
    if (to <= _anchor) ++_anchor;
  }
}

void MessageListView::onChanged(int index) {
  beginChanges();
  // Laid out again when next needed; a read mark keeps its height, a longer text does not.
  _exact[static_cast<std::size_t>(index)] = 0;
}

void MessageListView::onApplied(int added) {
  // A snapshot without row changes reaches this first, so the standing may still have to be noted
  // here.
  beginChanges();
  // A new message while the view stands at the newest end brings it into sight; everything else
  // (read marks, previews, messages out of sight) leaves the view where it is.
  if (_wasAtNewest && added > 0) {
    stopAnimation();
    _anchor = 0;
    _anchorDepth = 0;
  }
  // The run is over and the arrays match the model again. Laying out starts here and not in the
  // slots for single changes, so a snapshot with many changes settles the view once.
  _inChanges = false;
  normalizeAnchor();
  scheduleMeasuring();
  syncScrollBar();
  viewport()->update();
}

void MessageListView::onRepliedArrived(const QString& id) {
  // A row not described yet has never been measured either.
  for (int row = 0; row < _model.size(); ++row) {
    const ListedMessage* message = _model.described(row);
    // The preview adds height to the rows that answer this message, so they are due for measuring.
    // The rows in sight are laid out afresh at the next paint, as layoutOf sees that their layout
    // has a different reply.
    if (message && message->repliedTo == id) _exact[static_cast<std::size_t>(row)] = 0;
  }
  normalizeAnchor();
  scheduleMeasuring();
  syncScrollBar();
  viewport()->update();
}

// ---- laying out ---------------------------------------------------------------------------

int MessageListView::layoutWidth() const { return std::max(1, viewport()->width()); }

// A cheap guess without wrapping text, so that the scroll bar has a plausible range before rows
// are measured. It adds up the same parts as makeLayout; an error here is corrected by setHeight
// once the row is laid out.
int MessageListView::estimateHeight(const ListedMessage& message) const {
  const int width = layoutWidth();
  const int inner = std::max(1, static_cast<int>(width * look::kMaxBubbleShare) - 2 * look::kBubblePaddingX);
  const QFontMetrics text(textFontOf(message.fontFamily));
  int height = look::kItemSpacing + 2 * look::kBubblePaddingY + kBubbleToRow + look::kRowHeight;
  if (!message.text.isEmpty()) {
    const double average = text.averageCharWidth();
    // The text's length in average characters over the line width, plus one line per break: 200
    // characters of 7 pixels at an inner width of 420 make 3.33, so 4 lines, and 5 with one line
    // break.
    const auto lines = static_cast<int>(std::ceil(message.text.size() * average / inner)) +
                       static_cast<int>(message.text.count('\n'));
    height += std::max(1, lines) * text.lineSpacing();
  }
  if (message.fileUrl) {
    height += (isImageName(message.fileName) ? look::kPreviewImageSide : look::kFileIconSize) + kNameGap +
              QFontMetrics(fileNameFont()).height() + look::kBubbleGap;
  }
  // Counted as a single line, whatever the answered message holds: finding that out could start a
  // fetch for a row that nobody has looked at.
  if (message.repliedTo) height += 2 * kReplyBoxPadding + QFontMetrics(replyFont()).lineSpacing() + look::kBubbleGap;
  return height;
}

int MessageListView::estimateHeight(int row) const {
  // Uses described and not at, so that estimating a long room does not describe all its messages.
  // A row not described yet counts as one line of text in the default font.
  if (const ListedMessage* message = _model.described(row)) return estimateHeight(*message);
  static const int oneLine = look::kItemSpacing + 2 * look::kBubblePaddingY + kBubbleToRow + look::kRowHeight +
                             QFontMetrics(textFontOf(QString())).lineSpacing();
  return oneLine;
}

std::unique_ptr<MessageListView::Layout> MessageListView::makeLayout(int row) const {
  auto layout = std::make_unique<Layout>();
  // Taken as a shared pointer, which also describes the row if this is the first time it is
  // needed.
  layout->message = _model.shared(row);
  const ListedMessage& message = *layout->message;
  const bool own = message.isOwn;
  const int width = layoutWidth();
  layout->width = width;
  // std::clamp needs a lower bound not above the upper one, so the upper bound is raised to the
  // minimum bubble width. In a very narrow view the bubble therefore keeps its minimum width and
  // may reach past the edge.
  const int maxBubble =
      std::clamp(static_cast<int>(width * look::kMaxBubbleShare), look::kMinBubbleWidth,
                 std::max(look::kMinBubbleWidth, width - 2 * look::kListPaddingX));
  const int inner = std::max(1, maxBubble - 2 * look::kBubblePaddingX);

  // Parts are placed in the bubble's content box first, at x = 0, then moved into place.
  int y = 0;
  int contentWidth = 0;
  // Puts space between two parts but none above the first: at y == 0 nothing has been placed yet.
  const auto gap = [&y] {
    if (y > 0) y += look::kBubbleGap;
  };

  // May start a fetch. Until it is answered the layout has no preview, and repliedMessageArrived
  // later leads to a new layout.
  if (message.repliedTo) layout->reply = _model.repliedMessage(*message.repliedTo);
  if (layout->reply) {
    const ListedMessage& answered = *layout->reply;
    const int boxInner = std::max(1, inner - 2 * kReplyBoxPadding);
    // `by` counts from the top of the reply box, not of the bubble. The rectangles set with it are
    // moved by the box's own corner near the end, once that is known.
    int by = kReplyBoxPadding;
    int boxWidth = 0;
    if (answered.fileUrl) {
      const int side = isImageName(answered.fileName) ? look::kPreviewImageSide : look::kFileIconSize;
      const QFontMetrics names(fileNameFont());
      // Elided in the middle, which leaves the file's extension readable.
      layout->replyFileNameShown = names.elidedText(answered.fileName, Qt::ElideMiddle, boxInner);
      const int nameWidth = names.horizontalAdvance(layout->replyFileNameShown);
      layout->replyFile = QRect(kReplyBoxPadding, by, std::min(side, boxInner), std::min(side, boxInner));
      layout->replyFileName = QRect(kReplyBoxPadding, layout->replyFile.bottom() + 1 + kNameGap, nameWidth, names.height());
      by = layout->replyFileName.bottom() + 1;
      boxWidth = std::max(layout->replyFile.width(), nameWidth);
    }
    const QString summary = answered.summary();
    if (!summary.isEmpty()) {
      // The space is wanted only between a file above and the text below; without a file, `by` is
      // still at the padding.
      if (by > kReplyBoxPadding) by += kNameGap;
      layout->replyLines = wrap(summary, replyFont(), boxInner, kReplyPreviewLines);
      const int lineHeight = QFontMetrics(replyFont()).lineSpacing();
      layout->replyText =
          QRect(kReplyBoxPadding, by, layout->replyLines.width, lineHeight * static_cast<int>(layout->replyLines.lines.size()));
      by = layout->replyText.bottom() + 1;
      boxWidth = std::max(boxWidth, layout->replyLines.width);
    }
    // Its width fits the preview for now and counts towards the bubble's; it is widened to the
    // whole content further down.
    layout->replyBox = QRect(0, y, boxWidth + 2 * kReplyBoxPadding, by + kReplyBoxPadding);
    y = layout->replyBox.bottom() + 1;
    contentWidth = std::max(contentWidth, layout->replyBox.width());
  }

  if (message.fileUrl) {
    gap();
    const int side = std::min(inner, isImageName(message.fileName) ? look::kPreviewImageSide : look::kFileIconSize);
    const QFontMetrics names(fileNameFont());
    layout->fileNameShown = names.elidedText(message.fileName, Qt::ElideMiddle, inner);
    const int nameWidth = names.horizontalAdvance(layout->fileNameShown);
    layout->file = QRect(0, y, side, side);
    layout->fileName = QRect(0, layout->file.bottom() + 1 + kNameGap, nameWidth, names.height());
    y = layout->fileName.bottom() + 1;
    contentWidth = std::max({contentWidth, side, nameWidth});
  }

  if (!message.text.isEmpty()) {
    gap();
    layout->textLayout = std::make_unique<QTextLayout>(withLineSeparators(message.text), textFontOf(message.fontFamily));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->textLayout->setTextOption(option);
    // Formats are set before the lines are made, so that the layout is built with them. Spans are
    // found in the original text, whose positions match those of the layout.
    if (_options.links) {
      QList<QTextLayout::FormatRange> formats;
      for (const TextSpan& span : messageTextSpans(message.text)) {
        if (!span.isLink) continue;
        // Kept besides the format, because hitTest needs the ranges to tell which link was
        // pressed.
        layout->links << span;
        QTextCharFormat link;
        link.setForeground(look::kLink);
        link.setFontUnderline(true);
        formats.append({static_cast<int>(span.start), static_cast<int>(span.length), link});
      }
      layout->textLayout->setFormats(formats);
    }
    layout->textLayout->beginLayout();
    qreal height = 0;
    qreal natural = 0;
    for (;;) {
      QTextLine line = layout->textLayout->createLine();
      if (!line.isValid()) break;
      line.setLineWidth(inner);
      // QTextLayout does not stack its lines by itself; without a position they would be drawn
      // over one another.
      line.setPosition(QPointF(0, height));
      height += line.height();
      natural = std::max(natural, line.naturalTextWidth());
    }
    layout->textLayout->endLayout();
    // The bubble shrinks to its longest line instead of taking the full width that was used for
    // wrapping.
    const int textWidth = std::min(inner, static_cast<int>(std::ceil(natural)));
    layout->text = QRect(0, y, textWidth, static_cast<int>(std::ceil(height)));
    y = layout->text.bottom() + 1;
    contentWidth = std::max(contentWidth, textWidth);
  }

  // A reply preview spans the bubble.
  if (!layout->replyBox.isNull()) layout->replyBox.setWidth(contentWidth);

  const int bubbleWidth = std::max(look::kMinBubbleWidth, contentWidth + 2 * look::kBubblePaddingX);
  const int bubbleHeight = std::max(y, 0) + 2 * look::kBubblePaddingY;
  // Own messages stand at the right: in a view 800 wide, with a padding of 16 and a bubble of 300,
  // left is 484. Other messages start at the padding.
  const int left = own ? width - look::kListPaddingX - bubbleWidth : look::kListPaddingX;
  const int top = look::kItemSpacing / 2;
  layout->bubble = QRect(left, top, bubbleWidth, bubbleHeight);
  const QPoint content(left + look::kBubblePaddingX, top + look::kBubblePaddingY);
  // The order of the two loops matters: the parts inside the reply box are moved by the box's
  // corner, which must already be at its place in the row.
  for (QRect* part : {&layout->replyBox, &layout->file, &layout->fileName, &layout->text}) {
    if (!part->isNull()) part->translate(content);
  }
  for (QRect* part : {&layout->replyFile, &layout->replyFileName, &layout->replyText}) {
    if (!part->isNull()) part->translate(layout->replyBox.topLeft());
  }

  // The line under the bubble, on the sender's side: reply, time, read mark, readers.
  const int rowTop = layout->bubble.bottom() + 1 + kBubbleToRow;
  if (message.timestamp) layout->timeText = _options.formatTime(*message.timestamp);
  const QFontMetrics times(timeFont());
  const int timeWidth = times.horizontalAdvance(layout->timeText);
  const bool marked = message.readMark != ReadMark::none;
  // Counts each entry of the message, also those the directory does not know yet, in step with
  // readerAvatars, which leaves their places empty.
  const int readersWidth = static_cast<int>(message.readers.size()) * (2 * look::kReaderRadius + 2);
  const int rowWidth = kReplyButton + kRowGap + timeWidth + (marked ? kRowGap + look::kReadMarkSize : 0) +
                       (readersWidth > 0 ? kRowGap + readersWidth : 0);
  // Own messages align the line with the bubble's right edge, which is what rowWidth is needed
  // for; the others start at its left edge.
  int x = own ? layout->bubble.right() + 1 - rowWidth : layout->bubble.left();
  layout->replyButton = QRect(x, rowTop, kReplyButton, look::kRowHeight);
  x += kReplyButton + kRowGap;
  layout->time = QRect(x, rowTop, timeWidth, look::kRowHeight);
  x += timeWidth;
  if (marked) {
    x += kRowGap;
    layout->readMark = QRect(x, rowTop + (look::kRowHeight - look::kReadMarkSize) / 2, look::kReadMarkSize,
                             look::kReadMarkSize);
    x += look::kReadMarkSize;
  }
  // Where the avatars begin, set even when there are no readers; readerAvatars then returns
  // nothing.
  layout->readersLeft = x + kRowGap;
  // The rest of the spacing, after its half above the bubble: a spacing of 7 splits into 3 above
  // and 4 below, so no pixel is lost to the division.
  layout->height = rowTop + look::kRowHeight + look::kItemSpacing - look::kItemSpacing / 2;
  return layout;
}

// The layout from the cache, or a new one when the record, the width or the answered message has
// changed. The cache owns it: use the reference before another row is laid out, since adding a
// layout may drop older ones.
const MessageListView::Layout& MessageListView::layoutOf(int row) const {
  const auto& message = _model.shared(row);
  Layout* layout = _layouts.object(message->id);
  // Comparing pointers is enough, as the model makes a new message object for a changed record. A
  // reply that was null and has since arrived differs in the same way.
  const bool current = layout && layout->message == message && layout->width == layoutWidth() &&
                       (!message->repliedTo || layout->reply == _model.repliedMessage(*message->repliedTo));
  if (!current) {
    auto made = makeLayout(row);
    layout = made.get();
    _layouts.insert(message->id, made.release());
  }
  // Done for a cached layout as well: a reset or a change may have marked the row inexact while
  // its layout was still good.
  setHeight(row, layout->height);
  return *layout;
}

void MessageListView::setHeight(int row, int height) const {
  const auto index = static_cast<std::size_t>(row);
  // The heights by id all belong to one width. At the first height for a new width the old ones
  // are dropped, so that the two are not mixed.
  if (_measuredWidth != layoutWidth()) {
    _measured.clear();
    _measuredWidth = layoutWidth();
  }
  _measured.insert(_model.at(row).id, height);
  _exact[index] = 1;
  const int delta = height - _heights[index];
  if (delta == 0) return;
  _heights[index] = height;
  // A tree that is due for rebuilding takes the new height from _heights then; adding the
  // difference now would be work for nothing. Otherwise the one node path is updated, which keeps
  // measuring a row cheap.
  if (!_treeDirty) _tree.add(index, delta);
}

// Insertions and removals shift all later indexes, which the tree cannot follow, so they mark it
// dirty. It is rebuilt once when a sum is next needed, however many changes came before.
void MessageListView::rebuildTree() const {
  if (!_treeDirty) return;
  _tree.build(_heights);
  _treeDirty = false;
}

bool MessageListView::allHeightsExact() const {
  return std::all_of(_exact.begin(), _exact.end(), [](std::uint8_t exact) { return exact != 0; });
}

void MessageListView::scheduleMeasuring() {
  if (!_measureTimer->isActive() && !allHeightsExact()) _measureTimer->start();
}

void MessageListView::measureSome() {
  // From the newest on: the messages nearest to what people read first get exact first. A step
  // ends after a few milliseconds, so that input, painting and arriving snapshots never wait long.
  QElapsedTimer slice;
  slice.start();
  int measured = 0;
  bool paused = false;
  // Goes on where the last step stopped. Rows that became inexact before the cursor in the
  // meantime are found in the next round, which starts at 0.
  for (int row = _measureCursor; row < _model.size(); ++row) {
    // At least one row is measured per step, even if it takes longer than the slice; otherwise a
    // slow row could hold up the measuring for good.
    if (measured >= kMeasuredPerIdleStep || (measured > 0 && slice.nsecsElapsed() >= kMeasureSliceNs)) {
      paused = true;
      break;
    }
    _measureCursor = row;
    if (_exact[static_cast<std::size_t>(row)]) continue;
    // A row with a cached layout goes through layoutOf, which also checks its reply and refreshes
    // it if need be.
    const Layout* cached = _layouts.object(_model.at(row).id);
    if (cached && cached->message == _model.shared(row) && cached->width == layoutWidth()) {
      layoutOf(row);
    } else {
      // The layout is thrown away after its height is read. Putting it in the cache would push out
      // the layouts of the rows in sight while the whole room is being measured.
      setHeight(row, makeLayout(row)->height);
    }
    ++measured;
  }
  // The round reached the oldest row; the next one looks at all rows again.
  if (!paused) _measureCursor = 0;
  normalizeAnchor();
  syncScrollBar();
  if (!allHeightsExact()) _measureTimer->start();
}

void MessageListView::invalidateLayouts() {
  _layouts.clear();
  _measured.clear();
  // Set here, so that setHeight does not take the next height for the first one at a new width.
  _measuredWidth = layoutWidth();
  for (int row = 0; row < _model.size(); ++row) {
    // Estimated afresh at the new width, so the scroll bar is roughly right at once; the marks
    // cleared below have the rows measured again.
    _heights[static_cast<std::size_t>(row)] = estimateHeight(row);
    _exact[static_cast<std::size_t>(row)] = 0;
  }
  _treeDirty = true;
  _measureCursor = 0;
  scheduleMeasuring();
}

// ---- standing -----------------------------------------------------------------------------

std::int64_t MessageListView::offsetFromNewest() const {
  if (_model.empty()) return 0;
  rebuildTree();
  // The rows newer than the anchor plus the part of the anchor that lies below the bottom line.
  // With heights 50, 80, 60, an anchor of 1 and a depth of 30, the offset is 80. At the newest end
  // it is 0.
  return _tree.prefix(static_cast<std::size_t>(_anchor)) + _anchorDepth;
}

std::int64_t MessageListView::maxOffset() const {
  rebuildTree();
  // Where the oldest message has its edge room above it: 1000 pixels of rows in a view 400 high
  // give 1000 + 12 - 400 = 612. A conversation shorter than the view gives 0, so it cannot be
  // scrolled and rests at the bottom.
  return std::max<std::int64_t>(0, _tree.total() + 2 * kEdge - viewport()->height());
}

bool MessageListView::isAtOldestEnd() const { return offsetFromNewest() >= maxOffset(); }

bool MessageListView::isAnimating() const {
  return _animation && _animation->state() == QAbstractAnimation::Running;
}

// Brings the anchor back to its rules: a valid row, a depth from 0 up to less than the row's
// height (the oldest row aside), and an offset within maxOffset. Callers may set a depth that is
// negative or larger than the row and leave the walking to this.
void MessageListView::normalizeAnchor() {
  const int count = _model.size();
  if (count == 0) {
    _anchor = 0;
    _anchorDepth = 0;
    _anchorId.clear();
    return;
  }
  _anchor = std::clamp(_anchor, 0, count - 1);
  // Walking measures what it passes, so that the rows in sight stand on exact heights.
  while (_anchorDepth < 0 && _anchor > 0) {
    --_anchor;
    // A negative depth steps to newer rows: anchor 5 with depth -10 becomes anchor 4 with depth 50
    // if row 4 is 60 high. At row 0 what is left is cut to 0, which is the newest end.
    _anchorDepth += layoutOf(_anchor).height;
  }
  if (_anchorDepth < 0) _anchorDepth = 0;
  while (_anchor < count - 1 && _anchorDepth >= layoutOf(_anchor).height) {
    // The other way: depth 130 on a row 80 high becomes depth 50 on the next older row.
    _anchorDepth -= layoutOf(_anchor).height;
    ++_anchor;
  }
  // Never room above the oldest message.
  rebuildTree();
  const std::int64_t limit = maxOffset();
  // The sum is compared after the walk, since measuring may have changed the heights and with them
  // the limit.
  if (_tree.prefix(static_cast<std::size_t>(_anchor)) + _anchorDepth > limit) {
    const std::size_t row = _tree.find(limit);
    _anchor = static_cast<int>(row);
    _anchorDepth = static_cast<int>(limit - _tree.prefix(row));
  }
  // Remembered for the next reset, when the indexes no longer tell which message stood at the
  // bottom.
  _anchorId = _model.at(_anchor).id;
}

void MessageListView::setOffset(std::int64_t offset) {
  rebuildTree();
  offset = std::clamp<std::int64_t>(offset, 0, maxOffset());
  if (_model.empty()) return;
  // The tree finds the row without walking through those in between, which matters for jumps by
  // the scroll bar. What remains of the offset is the depth in that row.
  const std::size_t row = _tree.find(offset);
  _anchor = static_cast<int>(row);
  _anchorDepth = static_cast<int>(offset - _tree.prefix(row));
  normalizeAnchor();
  syncScrollBar();
  viewport()->update();
}

void MessageListView::scrollTowardsOldest(int pixels) {
  stopAnimation();
  // Moves the depth and not an absolute offset: estimates that turn exact on the way then do not
  // make the rows in sight jump. Negative pixels go towards the newest message.
  _anchorDepth += pixels;
  normalizeAnchor();
  syncScrollBar();
  viewport()->update();
}

void MessageListView::scrollToOldest() {
  stopAnimation();
  setOffset(maxOffset());
}

void MessageListView::scrollToNewest(bool animated) {
  stopAnimation();
  const std::int64_t from = offsetFromNewest();
  // Nothing to animate when the view is hidden or already there, so it is simply placed at the
  // newest message.
  if (!animated || from == 0 || !isVisible()) {
    _anchor = 0;
    _anchorDepth = 0;
    normalizeAnchor();
    syncScrollBar();
    viewport()->update();
    return;
  }
  auto* animation = new QVariantAnimation(this);
  _animation = animation;
  animation->setDuration(kScrollAnimationMs);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animation->setStartValue(static_cast<double>(from));
  animation->setEndValue(0.0);
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // The offset runs from where the view stood down to 0 and is applied like any other offset, so
    // the scroll bar follows.
    setOffset(static_cast<std::int64_t>(std::llround(value.toDouble())));
  });
  connect(animation, &QVariantAnimation::finished, this, [this] {
    // The last step is set directly, so the end does not depend on rounding or on heights that
    // changed during the animation.
    _anchor = 0;
    _anchorDepth = 0;
    normalizeAnchor();
    syncScrollBar();
    viewport()->update();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageListView::stopAnimation() {
  if (QVariantAnimation* animation = _animation.data()) {
    // Forgotten first, so that isAnimating is false from here on. Stopping it also has it deleted,
    // by the policy it was started with.
    _animation.clear();
    animation->stop();
  }
}

void MessageListView::syncScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const std::int64_t limit = maxOffset();
  // The bar counts in int while offsets are 64 bits wide, so a very tall room is capped.
  const int maximum = static_cast<int>(std::min<std::int64_t>(limit, std::numeric_limits<int>::max()));
  // Changing the range or the value makes the scroll area call scrollContentsBy. The flag keeps
  // that from being taken for the user's doing, which would stop a running animation and set the
  // offset a second time.
  _syncing = true;
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setRange(0, maximum);
  // The bar runs the other way from the offset: 0 is the oldest end, the maximum the newest. With
  // a limit of 612 and an offset of 80 the value is 532.
  bar->setValue(static_cast<int>(std::max<std::int64_t>(0, maximum - offsetFromNewest())));
  _syncing = false;
}

void MessageListView::scrollContentsBy(int /*dx*/, int /*dy*/) {
  if (_syncing) return;
  stopAnimation();
  QScrollBar* bar = verticalScrollBar();
  // Reached when the bar was moved by other means than syncScrollBar, for example by dragging it;
  // its value is turned back into an offset from the newest end.
  setOffset(static_cast<std::int64_t>(bar->maximum()) - bar->value());
}

std::vector<MessageListView::Placed> MessageListView::placeRows() const {
  std::vector<Placed> placed;
  const int count = _model.size();
  if (count == 0) return placed;
  const int height = viewport()->height();
  // The line the newest message rests on. In a view 400 high it is at 394, and an anchor row 80
  // high with depth 30 reaches from 344 to 424.
  const int rowsBottom = height - kEdge;
  // Below the anchor, in the room under the newest message.
  int top = rowsBottom + _anchorDepth;
  std::vector<Placed> below;
  // With a small depth the next newer row still shows in the strip under this line: at depth 0 it
  // starts at 394 and six pixels of it are in sight.
  for (int row = _anchor - 1; row >= 0 && top < height; --row) {
    below.push_back({row, top});
    top += layoutOf(row).height;
  }
  // Collected from the anchor downwards, so it is turned round; the result as a whole runs from
  // the newest row to the oldest, from bottom to top.
  std::reverse(below.begin(), below.end());
  placed = std::move(below);
  int bottom = rowsBottom + _anchorDepth;
  // Older rows are stacked upwards until the top of the view is passed, so the work depends on the
  // size of the view and not on the length of the room.
  for (int row = _anchor; row < count && bottom > 0; ++row) {
    const int rowHeight = layoutOf(row).height;
    placed.push_back({row, bottom - rowHeight});
    bottom -= rowHeight;
  }
  return placed;
}

QList<int> MessageListView::visibleRows() const {
  QList<int> rows;
  for (const Placed& placed : placeRows()) {
    const int rowHeight = layoutOf(placed.row).height;
    if (placed.top < viewport()->height() && placed.top + rowHeight > 0) rows << placed.row;
  }
  return rows;
}

int MessageListView::laidOutCount() const { return static_cast<int>(_layouts.size()); }

std::optional<QRect> MessageListView::partRect(int row, Part part) const {
  for (const Placed& placed : placeRows()) {
    if (placed.row != row) continue;
    const Layout& layout = layoutOf(row);
    QRect rect;
    switch (part) {
      case Part::bubble:
        rect = layout.bubble;
        break;
      case Part::replyPreview:
        rect = layout.replyBox;
        break;
      case Part::filePreview:
        rect = layout.file;
        break;
      case Part::text:
        rect = layout.text;
        break;
      case Part::replyButton:
        rect = layout.replyButton;
        break;
      case Part::time:
        rect = layout.time;
        break;
      case Part::readMark:
        rect = layout.readMark;
        break;
      case Part::readers: {
        const auto avatars = readerAvatars(layout);
        // From the first known reader to the last, with the gaps of unknown ones between them
        // included.
        if (!avatars.empty()) rect = avatars.front().box.united(avatars.back().box);
        break;
      }
    }
    // A message without this part gives nothing, like a row that is not placed. Otherwise the
    // rectangle is moved from row to viewport coordinates.
    if (rect.isNull()) return std::nullopt;
    return rect.translated(0, placed.top);
  }
  return std::nullopt;
}

// ---- drawing ------------------------------------------------------------------------------

void MessageListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A change of height alone leaves the layouts valid. The anchor stays in both cases, so the
  // message at the bottom keeps its place while the window is resized.
  if (layoutWidth() != _measuredWidth) invalidateLayouts();
  normalizeAnchor();
  syncScrollBar();
}

void MessageListView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QStringList shown;
  for (const Placed& placed : placeRows()) {
    const Layout& layout = layoutOf(placed.row);
    paintRow(painter, layout, placed.top);
    // Ids are collected from what was really drawn in sight, newest first. The signal goes out
    // with each paint that shows a row, so its receivers must expect the same ids again.
    if (placed.top < viewport()->height() && placed.top + layout.height > 0) shown << layout.message->id;
  }
  if (!shown.isEmpty()) emit messagesShown(shown);
}

void MessageListView::paintRow(QPainter& painter, const Layout& layout, int top) const {
  const ListedMessage& message = *layout.message;
  const MessageListLook& colours = _options.look;
  const bool own = message.isOwn;
  const QColor fill = own ? colours.ownBubble : colours.otherBubble;
  // A colour of the message's own goes before the colour of its side.
  const QColor ink = message.textColour.value_or(own ? colours.ownText : colours.otherText);

  painter.save();
  // From here on the rectangles of the layout can be used as they are; restore() at the end undoes
  // the shift for the next row.
  painter.translate(0, top);

  const QPainterPath bubble = bubblePath(layout.bubble, own);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look::kBubbleShadow);
  // The shadow is the same shape one pixel lower; the bubble painted over it leaves just its lower
  // edge showing.
  painter.drawPath(bubble.translated(0, 1));
  painter.setBrush(fill);
  painter.drawPath(bubble);

  if (!layout.replyBox.isNull()) {
    painter.setBrush(look::kReplyBox);
    painter.drawRoundedRect(layout.replyBox, look::kReplyBoxRadius, look::kReplyBoxRadius);
    // Not null here: makeLayout sets the reply box only when it has the answered message, and
    // replyFile only when that has a file.
    const ListedMessage& answered = *layout.reply;
    if (!layout.replyFile.isNull()) {
      paintFilePreview(painter, layout.replyFile, layout.replyFileName, *answered.fileUrl, answered.fileName,
                       layout.replyFileNameShown, look::kReplyText);
    }
    if (!layout.replyText.isNull()) {
      painter.setFont(replyFont());
      painter.setPen(look::kReplyText);
      const int lineHeight = QFontMetrics(replyFont()).lineSpacing();
      int y = layout.replyText.top();
      for (const QString& line : layout.replyLines.lines) {
        painter.drawText(QRect(layout.replyText.left(), y, layout.replyText.width() + 2, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineHeight;
      }
    }
  }

  if (!layout.file.isNull()) {
    paintFilePreview(painter, layout.file, layout.fileName, *message.fileUrl, message.fileName, layout.fileNameShown,
                     own ? colours.ownFileName : colours.otherFileName);
  }

  if (layout.textLayout) {
    QList<QTextLayout::FormatRange> selections;
    if (_selectionId == message.id && _selectionAnchor != _selectionCursor) {
      QTextCharFormat selected;
      selected.setBackground(look::kSelection);
      // The selection may have been drawn backwards: from 9 to 4 it starts at 4 and is 5 long.
      selections.append({std::min(_selectionAnchor, _selectionCursor), std::abs(_selectionCursor - _selectionAnchor),
                         selected});
    }
    painter.setPen(ink);
    layout.textLayout->draw(&painter, layout.text.topLeft(), selections);
  }

  // The line under the bubble.
  painter.drawPixmap(QRect(layout.replyButton.center().x() - look::kReplyIconSize / 2,
                           layout.replyButton.center().y() - look::kReplyIconSize / 2, look::kReplyIconSize,
                           look::kReplyIconSize),
                     replyIcon());
  painter.setFont(timeFont());
  painter.setPen(look::kTimeText);
  painter.drawText(layout.time, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, layout.timeText);
  if (message.readMark != ReadMark::none) {
    painter.drawPixmap(layout.readMark, message.readMark == ReadMark::read ? readIcon() : sentIcon());
  }
  paintReaders(painter, layout);
  painter.restore();
}

void MessageListView::paintFilePreview(QPainter& painter, const QRect& box, const QRect& nameBox, const QString& url,
                                       const QString& fileName, const QString& shownName,
                                       const QColor& nameColour) const {
  // A name that is not an image's gets an icon, and its file is not loaded for the preview.
  if (!isImageName(fileName)) {
    painter.drawPixmap(box, fileIcon(nameColour));
  } else {
    const QPixmap picture = imageOf(url, box.size(), false);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(box), look::kReplyBoxRadius, look::kReplyBoxRadius);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(box, look::kImageBackdrop);
    const toolkit::ImageLoad* load = _images.load(url);
    if (!picture.isNull()) {
      painter.drawPixmap(box, picture);
    } else if (load->state() == toolkit::ImageLoad::State::failed) {
      painter.setPen(nameColour);
      painter.setFont(replyFont());
      painter.drawText(box.adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap,
                       QString::fromLatin1(toolkit::kImageErrorText));
    } else {
      // Loading: a ring that fills with the bytes that came, when their total is known.
      const QRectF ring(box.center().x() - 14, box.center().y() - 14, 28, 28);
      painter.setPen(QPen(nameColour, 3));
      painter.setBrush(Qt::NoBrush);
      const qint64 total = load->bytesTotal();
      // drawArc counts in sixteenths of a degree. 50 of 200 bytes give 360 * 16 * 50 / 200 = 1440,
      // a quarter circle; multiplying first keeps the integer division from giving 0. With no
      // known total the arc is a fixed quarter.
      const int span = total > 0 ? static_cast<int>(360 * 16 * load->bytesReceived() / total) : 90 * 16;
      // Starts at the top and, being negative, runs clockwise. At least 16 degrees are drawn, so
      // that the ring can be seen before the first bytes arrive.
      painter.drawArc(ring, 90 * 16, -std::max(span, 16 * 16));
    }
    painter.restore();
  }
  painter.setFont(fileNameFont());
  painter.setPen(nameColour);
  painter.drawText(nameBox.adjusted(0, 0, 2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName);
}

// Used for painting, for hit testing and for partRect, so what is drawn and what reacts to the
// pointer agree. The entries point to readers held by the directory, so the list is made anew each
// time and not kept.
std::vector<MessageListView::Avatar> MessageListView::readerAvatars(const Layout& layout) const {
  std::vector<Avatar> avatars;
  int x = layout.readersLeft;
  const int side = 2 * look::kReaderRadius;
  const int y = layout.replyButton.top() + (look::kRowHeight - side) / 2;
  for (const QString& entry : layout.message->readers) {
    // Every entry keeps its place, so the line does not shift as records arrive.
    if (const Reader* reader = _readers.find(entry)) avatars.push_back({QRect(x, y, side, side), reader, entry});
    x += side + 2;
  }
  return avatars;
}

void MessageListView::paintReaders(QPainter& painter, const Layout& layout) const {
  QFont initials = timeFont();
  initials.setBold(true);
  for (const Avatar& avatar : readerAvatars(layout)) {
    const QPixmap picture =
        avatar.reader->profileImage.isEmpty() ? QPixmap() : imageOf(avatar.reader->profileImage, avatar.box.size(), true);
    if (!picture.isNull()) {
      painter.drawPixmap(avatar.box, picture);
      continue;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(look::kReaderFill);
    painter.drawEllipse(avatar.box);
    painter.setPen(look::kReaderText);
    painter.setFont(initials);
    // Stands in until the picture is there, or for good when there is none: the first character of
    // the entry, so "anna" shows an A.
    painter.drawText(avatar.box, Qt::AlignCenter, avatar.entry.left(1).toUpper());
  }
}

// The picture cut to `size`, or a null pixmap while it loads and after it failed; the callers draw
// something else then. An unfinished load is followed, so its end brings a repaint and with it the
// next call.
QPixmap MessageListView::imageOf(const QString& url, const QSize& size, bool circular) const {
  toolkit::ImageLoad* load = _images.load(url);
  if (!load->isFinished()) {
    follow(load);
    return {};
  }
  if (load->state() != toolkit::ImageLoad::State::ready) return {};
  // One entry per address, size and shape, as the same picture can be needed both as a square
  // preview and as a round avatar.
  const QString key = url + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') +
                      QString::number(size.height()) + (circular ? QStringLiteral("o") : QString());
  if (QPixmap* cached = _pictures.object(key)) return *cached;
  const qreal ratio = devicePixelRatioF();
  // Scaled in device pixels, so that the picture is as sharp as the screen allows.
  const QSize pixels = (QSizeF(size) * ratio).toSize();
  // Filled and cut to the box, centred.
  const QImage scaled = load->image().scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // The scaled image covers the box and sticks out on one side: 400 x 200 for a box of 100 x 100
  // becomes 200 x 100, and 50 pixels are cut off left and right.
  const QImage cropped =
      scaled.copy((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2, pixels.width(),
                  pixels.height());
  QPixmap pixmap(pixels);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (circular) {
      QPainterPath circle;
      circle.addEllipse(QRectF(QPointF(0, 0), QSizeF(pixels)));
      painter.setClipPath(circle);
    }
    painter.drawImage(0, 0, cropped);
  }
  // Set after the painting, which counted in device pixels; with the ratio set earlier the painter
  // would have scaled the image once more.
  pixmap.setDevicePixelRatio(ratio);
  // The cost is the size in KiB at four bytes per pixel: 200 x 200 cost 156. The minimum of 1
  // keeps small avatars from counting as nothing. The local pixmap is returned, since the cache
  // owns its copy and may drop it.
  _pictures.insert(key, new QPixmap(pixmap), std::max<qint64>(1, static_cast<qint64>(pixels.width()) * pixels.height() * 4 / 1024));
  return pixmap;
}

void MessageListView::follow(toolkit::ImageLoad* load) const {
  auto* self = const_cast<MessageListView*>(this);
  // Each paint during a load comes through here; a unique connection keeps them from piling up. Qt
  // can recognise a repeated connection for member functions but not for lambdas, which is why
  // refreshPictures exists.
  connect(load, &toolkit::ImageLoad::finished, self, &MessageListView::refreshPictures, Qt::UniqueConnection);
  connect(load, &toolkit::ImageLoad::progress, self, &MessageListView::refreshPictures, Qt::UniqueConnection);
}

void MessageListView::refreshPictures() { viewport()->update(); }

// ---- input --------------------------------------------------------------------------------

int MessageListView::textPositionAt(const Layout& layout, const QPoint& local) const {
  if (!layout.textLayout) return 0;
  const QPointF inText = local - layout.text.topLeft();
  const QTextLayout& text = *layout.textLayout;
  for (int i = 0; i < text.lineCount(); ++i) {
    const QTextLine line = text.lineAt(i);
    // The first line whose lower edge is below the point takes it, and the last line takes what
    // lies under the text. Dragging out of a bubble thus still gives a position in the message.
    if (inText.y() < line.y() + line.height() || i == text.lineCount() - 1) {
      if (inText.y() < line.y() && i == 0) return 0;
      return line.xToCursor(inText.x());
    }
  }
  return static_cast<int>(layout.message->text.size());
}

MessageListView::Hit MessageListView::hitTest(const QPoint& point) const {
  for (const Placed& placed : placeRows()) {
    const Layout& layout = layoutOf(placed.row);
    // Rows do not overlap, so at most one holds the point; the others are passed over before their
    // parts are looked at.
    if (point.y() < placed.top || point.y() >= placed.top + layout.height) continue;
    const QPoint local(point.x(), point.y() - placed.top);
    const ListedMessage& message = *layout.message;
    Hit hit;
    hit.row = placed.row;
    // The parts are tried one by one and the first that holds the point wins. A point in the row
    // but on none of them, such as the padding of the bubble, gives an empty Hit without a row.
    if (layout.replyButton.contains(local)) {
      hit.target = Target::replyButton;
      return hit;
    }
    for (const Avatar& avatar : readerAvatars(layout)) {
      if (avatar.box.contains(local)) {
        hit.target = Target::reader;
        hit.value = avatar.reader->email;
        return hit;
      }
    }
    if (!layout.replyFile.isNull() && layout.replyFile.united(layout.replyFileName).contains(local)) {
      hit.target = Target::replyFile;
      hit.value = *layout.reply->fileUrl;
      return hit;
    }
    if (!layout.file.isNull() && layout.file.united(layout.fileName).contains(local)) {
      hit.target = Target::file;
      hit.value = *message.fileUrl;
      return hit;
    }
    if (layout.textLayout && layout.text.adjusted(0, 0, 1, 1).contains(local)) {
      // Set before links are looked for, so a hit on a link has a position too; the double click
      // needs it to find the word.
      hit.position = textPositionAt(layout, local);
      hit.target = Target::text;
      const QPointF inText = local - layout.text.topLeft();
      for (int i = 0; i < layout.textLayout->lineCount(); ++i) {
        const QTextLine line = layout.textLayout->lineAt(i);
        if (inText.y() < line.y() || inText.y() >= line.y() + line.height()) continue;
        // To the right of a short line there is no character, though the text's rectangle goes on;
        // without this a link at the end of the line would react there.
        if (inText.x() > line.naturalTextWidth()) break;
        // The character under the point, not the nearest gap between two characters that a
        // selection uses: on the right half of a link's last letter that gap would already lie
        // behind the link.
        const int under = line.xToCursor(inText.x(), QTextLine::CursorOnCharacter);
        for (const TextSpan& link : layout.links) {
          if (under >= link.start && under < link.start + link.length) {
            hit.target = Target::link;
            hit.value = message.text.mid(link.start, link.length);
            return hit;
          }
        }
      }
      return hit;
    }
    return Hit{};
  }
  return Hit{};
}

void MessageListView::wheelEvent(QWheelEvent* event) {
  // Touchpads report pixels, which are taken as they are. A wheel reports 120 per notch, so a
  // notch moves 60 pixels and a quarter of one 15. Positive values go towards the oldest message.
  const int pixels = !event->pixelDelta().isNull() ? event->pixelDelta().y()
                                                    : event->angleDelta().y() * kWheelStep / 120;
  if (pixels != 0) scrollTowardsOldest(pixels);
  event->accept();
}

void MessageListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  // Kept until the button is released, when it decides whether this was a click.
  _pressed = hitTest(event->position().toPoint());
  // A press on plain text starts a selection, with both ends at the same place, which counts as
  // empty. Any other target, links included, drops the selection there was.
  if (_pressed.target == Target::text) {
    _selectionId = _model.at(_pressed.row).id;
    _selectionAnchor = _pressed.position;
    _selectionCursor = _pressed.position;
    _selecting = true;
  } else if (!_selectionId.isEmpty()) {
    _selectionId.clear();
  }
  viewport()->update();
  event->accept();
}

void MessageListView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (_selecting && (event->buttons() & Qt::LeftButton)) {
    for (const Placed& placed : placeRows()) {
      const Layout& layout = layoutOf(placed.row);
      // The selection stays within the message it began in, so the point is measured against that
      // row even when the pointer is over another one. If the row has been scrolled out, the end
      // stays where it was.
      if (layout.message->id != _selectionId) continue;
      _selectionCursor = textPositionAt(layout, QPoint(point.x(), point.y() - placed.top));
      viewport()->update();
      break;
    }
    return;
  }
  const Hit hit = hitTest(point);
  switch (hit.target) {
    case Target::replyButton:
    case Target::link:
    case Target::file:
    case Target::replyFile:
      viewport()->setCursor(Qt::PointingHandCursor);
      break;
    case Target::text:
      viewport()->setCursor(Qt::IBeamCursor);
      break;
    default:
      viewport()->unsetCursor();
  }
}

void MessageListView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  _selecting = false;
  const Hit released = hitTest(event->position().toPoint());
  const Hit pressed = std::exchange(_pressed, Hit{});
  // A click counts when press and release hit the same target in the same row with the same value,
  // so sliding from one link to another does nothing. Plain text has no action: a press there was
  // for selecting.
  if (released.target != pressed.target || released.row != pressed.row || released.value != pressed.value) return;
  switch (released.target) {
    case Target::replyButton:
      emit replyRequested(_model.at(released.row));
      break;
    case Target::link:
      emit linkTapped(released.value);
      break;
    case Target::file:
    case Target::replyFile:
      emit fileTapped(released.value);
      break;
    default:
      break;
  }
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const Hit hit = hitTest(event->position().toPoint());
  if (hit.target != Target::text && hit.target != Target::link) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  const QString& text = _model.at(hit.row).text;
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(hit.position);
  // In "hello world" at position 8 the boundaries are 6 and 11, which selects "world". At 6 the
  // position is a boundary itself and is the start; going back from there would take in the space.
  const qsizetype start = words.isAtBoundary() ? hit.position : words.toPreviousBoundary();
  // The search backwards has moved the finder, so it is set again before looking forwards.
  words.setPosition(hit.position);
  const qsizetype end = words.toNextBoundary();
  _selectionId = _model.at(hit.row).id;
  _selectionAnchor = static_cast<int>(std::max<qsizetype>(0, start));
  // -1 means that there is no boundary after the position; the end of the text is taken.
  _selectionCursor = static_cast<int>(end < 0 ? text.size() : end);
  viewport()->update();
}

QString MessageListView::selectedText() const {
  if (_selectionId.isEmpty() || _selectionAnchor == _selectionCursor) return {};
  // Looked up by id, because the row may have moved since, or gone; a message that has left the
  // result gives no text.
  const ListedMessage* message = _model.find(_selectionId);
  if (!message) return {};
  const int start = std::min(_selectionAnchor, _selectionCursor);
  return message->text.mid(start, std::abs(_selectionCursor - _selectionAnchor));
}

void MessageListView::selectAllOf(int row) {
  _selectionId = _model.at(row).id;
  _selectionAnchor = 0;
  _selectionCursor = static_cast<int>(_model.at(row).text.size());
  viewport()->update();
}

void MessageListView::copySelection() const {
  const QString text = selectedText();
  // Without a selection the clipboard keeps what it holds.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copySelection();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Up:
      scrollTowardsOldest(kKeyStep);
      return;
    case Qt::Key_Down:
      scrollTowardsOldest(-kKeyStep);
      return;
    case Qt::Key_PageUp:
      // One step less than a full page, so that a strip stays in sight: a view 600 high moves by
      // 560.
      scrollTowardsOldest(viewport()->height() - kKeyStep);
      return;
    case Qt::Key_PageDown:
      scrollTowardsOldest(-(viewport()->height() - kKeyStep));
      return;
    case Qt::Key_Home:
      scrollToOldest();
      return;
    case Qt::Key_End:
      scrollToNewest(false);
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);
  }
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
  const Hit hit = hitTest(event->pos());
  if (hit.row < 0 || _model.at(hit.row).text.isEmpty()) return;
  const int row = hit.row;
  // Only a selection in the message under the pointer counts. With none, or with one in another
  // message, Copy selects this message whole and copies that.
  const bool hasSelection = _selectionId == _model.at(row).id && !selectedText().isEmpty();
  QMenu menu(this);
  menu.addAction(QStringLiteral("Copy"), this, [this, row, hasSelection] {
    if (!hasSelection) selectAllOf(row);
    copySelection();
  });
  menu.exec(event->globalPos());
}

bool MessageListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const Hit hit = hitTest(help->pos());
    if (hit.target == Target::replyButton) {
      QToolTip::showText(help->globalPos(), QStringLiteral("Reply to this message"), viewport());
    } else if (hit.target == Target::reader) {
      QToolTip::showText(help->globalPos(), hit.value, viewport());
    } else {
      // Over anything else a tooltip still showing is taken down, and the ignored event tells Qt
      // that none was shown.
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace kovrel::app::chat
