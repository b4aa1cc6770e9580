#include "domain_admin/sliding_images_page.h"

#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "domain_admin/admin_functions.h"
#include "domain_admin/admin_portal_page.h"
#include "domain_admin/portal_parts.h"
#include "kovrel/cloud/client/storage.h"
#include "kovrel/toolkit/image_carousel.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;

QString SlidingImagesPage::captionOf(int index) {
  const auto& sections = AdminPortalPage::sections();
  return index >= 0 && index < int(sections.size()) ? QString::fromUtf8(sections[size_t(index)].label) : QString();
}

QString SlidingImagesPage::sectionKeyOf(int index) {
  const auto& sections = AdminPortalPage::sections();
  return index >= 0 && index < int(sections.size()) ? QString::fromLatin1(sections[size_t(index)].key) : QString();
}

SlidingImagesPage::SlidingImagesPage(const AppContext& context, OnNavigate onNavigate, QWidget* parent)
    : QWidget(parent), _context(context), _onNavigate(std::move(onNavigate)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(look::kSpacing);
  column->addWidget(new portal::TitleBar(portal::TitleBar::Style::section, QString(), this));

  _carousel = new toolkit::ImageCarousel(_context.services.lookup<toolkit::ImageLoader>(), this, portal::clockOf(_context.timers), _context.timers);
  _carousel->setMaximumWidth(look::admin::kCarouselMaxWidth);
  connect(_carousel, &toolkit::ImageCarousel::slideTapped, this, [this](int index) {
    const QString key = sectionKeyOf(index);
    if (!key.isEmpty() && _onNavigate) _onNavigate(key);
  });
  column->addWidget(_carousel, 1, Qt::AlignHCenter | Qt::AlignTop);

  _fetchImageUrls();
}

SlidingImagesPage::~SlidingImagesPage() = default;

QCoro::Task<void> SlidingImagesPage::_fetchImageUrls() {
  QPointer<SlidingImagesPage> self(this);
  cloud::client::Storage& storage = _context.storage;
  try {
    cloud::client::ListResult listing = co_await storage.listAll(QString::fromLatin1(portal::kSlideFolder));
    std::sort(listing.items.begin(), listing.items.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    // All asked at once; every one is awaited, so none is left running when one fails.
    std::vector<QCoro::Task<QString>> asks;
    asks.reserve(listing.items.size());
    for (const auto& item : listing.items) asks.push_back(storage.ref(item.path).getDownloadURL());
    QStringList addresses;
    std::exception_ptr failure;
    for (auto& ask : asks) {
      try {
        addresses << co_await std::move(ask);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    if (!self) co_return;
    _imageUrls = addresses;
    QList<toolkit::CarouselSlide> slides;
    for (int i = 0; i < addresses.size(); ++i) slides.append({addresses[i], captionOf(i)});
    _carousel->setSlides(slides);
    if (!slides.isEmpty()) emit slidesShown();
  } catch (const std::exception& error) {
    portal::console(QStringLiteral("Error fetching image URLs: ") + portal::errorText(error));
  }
}

}  // namespace kovrel::app
