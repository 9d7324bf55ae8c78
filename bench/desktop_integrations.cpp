// The CPU-bound steps of the desktop integrations: the installer's signature
// check (both algorithms) before anything is written, and the screenshot's
// crop, PNG file and data URL for a full-HD window.
#include <benchmark/benchmark.h>

#include "cpp/integrations/integration_fixture.hpp"
#include "cpp/support/temp_dir.hpp"
#include "integrations/minisign.hpp"
#include "platform/atomic_file.hpp"
#include "platform/screen_capture.hpp"
#include "platform/secret_box.hpp"

namespace {
using namespace pellomar;

// Builds an installer of range(0) MiB of 'x' bytes: with Arg(64), 64 << 20 = 67,108,864 bytes. It
// then signs it once with a fresh key pair, and `prehashed` chooses between the two signature
// algorithms. Only the verification inside the loop is timed, and SetBytesProcessed turns the runs
// into a throughput over the installer's size.
void verify_installer(benchmark::State& bench, bool prehashed) {
  test::MinisignPair key;
  const std::string installer(static_cast<std::size_t>(bench.range(0)) << 20, 'x');
  const std::string pub = key.public_key_setting(), sig = key.signature_setting(installer, prehashed);
  for (auto _ : bench) {
    auto verified = integrations::verify_with_encoded_files(pub, sig, installer);
    // A refused verification marks the run as failed and reports the error text instead of a time.
    if (!verified) bench.SkipWithError(verified.error().c_str());
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(installer.size()));
}
void BM_VerifyPrehashed(benchmark::State& s) { verify_installer(s, true); }
void BM_VerifyWholeFile(benchmark::State& s) { verify_installer(s, false); }
BENCHMARK(BM_VerifyPrehashed)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyWholeFile)->Arg(64)->Unit(benchmark::kMillisecond);

// Times one screenshot pass over a synthetic full-HD RGBA frame: crop, PNG written to a temporary
// folder, the file read back under a 64 MiB cap, then base64.
void BM_ScreenshotEncode(benchmark::State& bench) {
  test::TempDir dir;
  platform::RgbaImage monitor;
  monitor.width = 1920;
  monitor.height = 1080;
  monitor.pixels.resize(std::size_t{1920} * 1080 * 4);
  // Byte i gets i*7/3 truncated to 8 bits, so the first four bytes are 0, 2, 4 and 7, giving the
  // encoder data that changes from byte to byte.
  for (std::size_t i = 0; i < monitor.pixels.size(); ++i) monitor.pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  for (auto _ : bench) {
    auto crop = platform::crop_image(monitor, 15, 8, 1890, 1024);
    std::string error;
    platform::write_png(crop, dir / "shot.png", error);
    std::error_code ec;
    auto bytes = platform::read_file(dir / "shot.png", ec, std::size_t{64} << 20);
    // DoNotOptimize keeps the base64 text from being discarded as unused.
    benchmark::DoNotOptimize(platform::base64_encode(*bytes));
  }
}
BENCHMARK(BM_ScreenshotEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
