#include "gui/views/progress_bar.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <cstdio>

namespace qzisp::gui {

bool CProgressBar::Kept() const {
  return minimum() < maximum() && !isTextVisible() && orientation() == Qt::Horizontal &&
         width() > 0 && height() > 0;
}

int CProgressBar::FillFor(int value) const {
  const qint64 range = qint64(maximum()) - minimum();
  if (range <= 0) return 0;
  const qint64 done = std::clamp<qint64>(qint64(value) - minimum(), 0, range);
  return static_cast<int>(done * width() / range);
}

void CProgressBar::SetValueLater(int value) {
  if (value == this->value()) return;
  if (!updatesEnabled()) {  // held by a parent: painted when it lets go
    setValue(value);
    return;
  }
  // QProgressBar::setValue paints the bar at once whenever it grows by a
  // chunk; while updates are held it cannot, and letting go marks the bar
  // for the window's next paint, which draws every bar marked meanwhile.
  setUpdatesEnabled(false);
  setValue(value);
  setUpdatesEnabled(true);
}

void CProgressBar::PixelOption(QStyleOptionProgressBar& option) const {
  initStyleOption(&option);
  option.minimum = 0;
  option.maximum = width();
  option.progress = FillFor(value());
}

QString CProgressBar::PictureKey(const QStyleOptionProgressBar& option) const {
  // Built for every paint of every bar: one formatting, one string.
  char key[160];
  std::snprintf(key, sizeof key, "qzisp-bar/%p/%dx%d@%g/%d/%d/%lld/%d/%d",
                static_cast<const void*>(style()), width(), height(), devicePixelRatioF(),
                option.progress, static_cast<int>(option.state),
                static_cast<long long>(option.palette.cacheKey()),
                static_cast<int>(option.invertedAppearance), static_cast<int>(option.direction));
  return QString::fromLatin1(key);
}

void CProgressBar::paintEvent(QPaintEvent* event) {
  if (!Kept()) {
    QProgressBar::paintEvent(event);
    return;
  }
  QStyleOptionProgressBar option;
  PixelOption(option);
  const QString key = PictureKey(option);
  QPixmap picture;
  if (!QPixmapCache::find(key, &picture)) {
    const qreal ratio = devicePixelRatioF();
    picture = QPixmap(size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &p, this);
    p.end();
    QPixmapCache::insert(key, picture);
  }
  QPainter(this).drawPixmap(0, 0, picture);
}

}  // namespace qzisp::gui
