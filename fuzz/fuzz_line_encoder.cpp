// Property fuzzer of the PWG line encoder. Line mode: any line (grey or
// colour, up to the widest supported page) encodes to exactly the record the
// run rules give, which decodes back to the line, with no 0x80 run byte and
// within the record bound. Page mode: the page layer's records decode to the
// page (turned and grey as asked), repeat counts add up to the height, and
// identical neighbouring lines are always merged.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "pwg_encoder.h"
#include "pwg_reference.h"

namespace {

constexpr std::size_t kMaxWidth = 7200;

class CollectSink final : public RecordSink {
 public:
  bool PutRecord(std::span<const std::uint8_t> record) override {
    records.emplace_back(record.begin(), record.end());
    return true;
  }
  std::vector<std::vector<std::uint8_t>> records;
};

// A line of `bytes` bytes: the given bytes repeated, so that small inputs
// also reach the widest lines.
std::vector<std::uint8_t> Tile(std::span<const std::uint8_t> seed, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = seed.empty() ? 0 : seed[i % seed.size()];
  return out;
}

void CheckLine(FuzzedDataProvider& fdp) {
  const bool grey = fdp.ConsumeBool();
  const std::size_t bpp = grey ? 1 : 3;
  const auto countByte = fdp.ConsumeIntegral<std::uint8_t>();
  const bool wide = fdp.ConsumeBool();
  const std::size_t wideWidth = fdp.ConsumeIntegralInRange<std::size_t>(0, kMaxWidth);
  const std::vector<std::uint8_t> rest = fdp.ConsumeRemainingBytes<std::uint8_t>();
  const std::size_t width = wide ? wideWidth : std::min(rest.size() / bpp, kMaxWidth);
  const std::vector<std::uint8_t> line = Tile(rest, width * bpp);

  LineEncoder encoder;
  encoder.nBytesPerPixel = static_cast<std::int32_t>(bpp);
  encoder.nBytesPerLine = static_cast<std::int32_t>(width * bpp);
  encoder.nLineCount = countByte + 1;
  const int length = EncodeLine(&encoder, line.data());
  FUZZ_CHECK(length >= 1);
  FUZZ_CHECK(encoder.nOutBufSize >= std::max<std::size_t>(2 * width * bpp, 65536));
  const std::span<const std::uint8_t> record(encoder.outBuf.data(), static_cast<std::size_t>(length));

  FUZZ_CHECK(record[0] == countByte);
  const std::vector<std::uint8_t> expected = pwgref::EncodeReference(line.data(), width, bpp, countByte);
  FUZZ_CHECK(std::equal(record.begin(), record.end(), expected.begin(), expected.end()));

  std::vector<std::uint8_t> decoded;
  std::size_t used = 0;
  FUZZ_CHECK(pwgref::DecodeRuns(record.subspan(1), width, bpp, &decoded, &used));
  FUZZ_CHECK(used == record.size() - 1);
  FUZZ_CHECK(decoded == line);

  // Bound: a colour record never exceeds the all-literal line, 1 + 3 n +
  // ceil(n / 128); a grey one never exceeds 1 + 2 n. The widest colour record
  // fits the pending-record store of 32400 bytes.
  const std::size_t bound = grey ? 1 + 2 * width : 1 + 3 * width + (width + 127) / 128;
  FUZZ_CHECK(record.size() <= bound);
  FUZZ_CHECK(record.size() <= 32400);

  // The buffer is reused: a second line through the same encoder agrees.
  const std::vector<std::uint8_t> copy(record.begin(), record.end());
  FUZZ_CHECK(EncodeLine(&encoder, line.data()) == length);
  FUZZ_CHECK(std::equal(copy.begin(), copy.end(), encoder.outBuf.begin()));
}

void CheckPage(FuzzedDataProvider& fdp) {
  const bool grey = fdp.ConsumeBool();
  const bool backSide = fdp.ConsumeBool();
  const int width = fdp.ConsumeIntegralInRange<int>(0, 40);
  const int height = fdp.ConsumeIntegralInRange<int>(0, 600);
  const std::vector<std::uint8_t> seed = fdp.ConsumeRemainingBytes<std::uint8_t>();
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);

  // Rows are drawn from four patterns, chosen by the seed bytes in turn, so
  // that runs of identical rows (and of rows equal only in grey) are common.
  std::vector<std::uint8_t> raster(rowBytes * static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r) {
    const std::size_t pattern = seed.empty() ? 0 : seed[static_cast<std::size_t>(r) % seed.size()] & 3;
    for (std::size_t j = 0; j < rowBytes; ++j) {
      raster[r * rowBytes + j] = seed.empty() ? 0 : seed[(pattern * rowBytes + j * 7 + pattern) % seed.size()];
    }
  }

  CollectSink sink;
  const EncodeResult result = EncodePageLines(raster, width, height, grey, backSide, sink);
  FUZZ_CHECK(result == EncodeResult::kOk);

  const std::size_t bpp = grey ? 1 : 3;
  int line = 0;
  std::vector<std::uint8_t> previous;
  int previousCount = 0;
  for (const auto& record : sink.records) {
    FUZZ_CHECK(!record.empty());
    const int count = record[0] + 1;
    std::vector<std::uint8_t> decoded;
    std::size_t used = 0;
    FUZZ_CHECK(pwgref::DecodeRuns(std::span(record).subspan(1), static_cast<std::size_t>(width), bpp,
                                  &decoded, &used));
    FUZZ_CHECK(used == record.size() - 1);
    FUZZ_CHECK(line + count <= height);
    for (int k = 0; k < count; ++k, ++line) {
      const int r = backSide ? height - 1 - line : line;
      FUZZ_CHECK(decoded == pwgref::EmittedLine(raster.data() + static_cast<std::size_t>(r) * rowBytes,
                                                static_cast<std::size_t>(width), grey, backSide));
    }
    // Lines that could have joined the previous record did.
    FUZZ_CHECK(!(previousCount > 0 && previousCount < 256 && decoded == previous));
    const auto expected = pwgref::EncodeReference(decoded.data(), static_cast<std::size_t>(width), bpp, record[0]);
    FUZZ_CHECK(expected == record);
    previous = decoded;
    previousCount = count;
  }
  FUZZ_CHECK(line == height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  if (fdp.ConsumeBool()) {
    CheckPage(fdp);
  } else {
    CheckLine(fdp);
  }
  return 0;
}
