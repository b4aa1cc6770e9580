// A 4096 x 4096 JPEG, the largest picture the loader accepts: its decode (the work of a decoder
// thread, measured through the local-file check, which runs the same decode), and what the first
// paint of a NetworkImage showing it costs the UI thread (a large reduction is smoothed on a
// decoder thread; the first paint draws it unsmoothed). Run with QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/network_image.h"

using kovrel::toolkit::ImageFit;
using kovrel::toolkit::ImageLoader;
using kovrel::toolkit::NetworkImage;

namespace {

QImage largest() {
  QImage image(4096, 4096, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 4096, 4096);
  gradient.setColorAt(0, Qt::darkBlue);
  gradient.setColorAt(1, Qt::yellow);
  painter.fillRect(image.rect(), gradient);
  for (int i = 0; i < 4096; i += 64) painter.drawLine(0, i, 4096, 4096 - i);
  return image;
}

void decodeLargestJpeg(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("largest.jpg"));
  largest().save(path, "JPEG", 90);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ImageLoader::checkLocalFile(path));
  }
}

void firstPaintOfLargest(benchmark::State& state) {
  ImageLoader loader;
  const QPixmap picture = QPixmap::fromImage(largest());
  const QSize size(int(state.range(0)), int(state.range(1)));
  QImage frame(size, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    state.PauseTiming();
    // Drawn through the same scaling as a loaded picture: the fallback of an empty address.
    auto image = std::make_unique<NetworkImage>(loader);
    image->setFit(ImageFit::cover);
    image->setFallback(picture);
    image->resize(size);
    state.ResumeTiming();
    image->render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
}

}  // namespace

BENCHMARK(decodeLargestJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(firstPaintOfLargest)->Args({1280, 720})->Args({40, 40})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
