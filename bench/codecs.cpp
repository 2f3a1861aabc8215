// The PNG codec and its DEFLATE layer side by side with zlib and libpng (the C
// libraries, here only as yardsticks): each benchmark runs both on the same
// data in every iteration and reports both speeds and their ratio
// ("ratio" > 1: ours is faster; "size_ratio" > 1: ours is larger).
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_timing.h"
#include "engine/png/png.h"
#include "engine/png/zlib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 1024 x 1024 picture of the kind a texture pack holds: smooth shading,
// a repeated tile pattern, edges and a little noise.
std::vector<uint32_t> texture_pixels() {
    constexpr uint32_t N = 1024;
    std::vector<uint32_t> p(N * N);
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < N; ++y) {
        for (uint32_t x = 0; x < N; ++x) {
            const bool tile = ((x >> 5) ^ (y >> 5)) & 1;
            const uint32_t n = rng() % 6;
            const uint32_t r = (tile ? x / 4 : 200 - y / 8) + n, g = (x + y) / 8 + n, b = tile ? 40 : y / 4;
            const uint32_t a = (x / 16 + y / 16) % 7 == 0 ? 0 : 255;
            p[y * N + x] = (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16 | a << 24;
        }
    }
    return p;
}

// Text-like bytes: a small vocabulary, numbers and runs.
Bytes text_bytes() {
    static const char* words[] = {"texture ",    "palette ", "twiddled ", "stride ",
                                  "0x00FFFFF8 ", "\n\t",     "vq "};
    std::mt19937 rng(3);
    Bytes b;
    while (b.size() < (4u << 20)) {
        const uint32_t pick = rng() % 12;
        if (pick < 7) {
            b.insert(b.end(), words[pick], words[pick] + std::strlen(words[pick]));
        } else if (pick < 11) {
            const std::string n = std::to_string(rng() % 100000) + " ";
            b.insert(b.end(), n.begin(), n.end());
        } else {
            b.insert(b.end(), rng() % 64, '-');
        }
    }
    return b;
}

// The filtered rows of the picture, as a PNG holds them.
const Bytes& filtered_texture() {
    static const Bytes raw = [] {
        const std::vector<uint32_t> p = texture_pixels();
        const Bytes png = zarn::png::encode(p.data(), 1024, 1024);
        Bytes out;
        // Our writer's IDAT, inflated: the rows with its filter choices.
        const uint32_t length = png[33] << 24 | png[34] << 16 | png[35] << 8 | png[36];
        zarn::png::zlib_decompress(&png[41], length, out, 0, nullptr);
        return out;
    }();
    return raw;
}

const Bytes& text() {
    static const Bytes b = text_bytes();
    return b;
}

Bytes zlib_level(const Bytes& data, int level) {
    uLongf size = compressBound(data.size());
    Bytes out(size);
    compress2(out.data(), &size, data.data(), data.size(), level);
    out.resize(size);
    return out;
}

Bytes libpng_file(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    Bytes out(PNG_IMAGE_PNG_SIZE_MAX(image));
    png_alloc_size_t size = out.size();
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

struct Pair {
    double ours_ns = 0, peer_ns = 0;
    // The thread's CPU time of f, in nanoseconds.
    template <typename F>
    static double time(F&& f) {
        const double t0 = zarn::bench::thread_seconds();
        f();
        return (zarn::bench::thread_seconds() - t0) * 1e9;
    }
    void report(benchmark::State& state, double bytes, const char* peer) const {
        const double n = static_cast<double>(state.iterations());
        state.counters["ours_MB/s"] = bytes * n / ours_ns * 1e3;
        state.counters[std::string(peer) + "_MB/s"] = bytes * n / peer_ns * 1e3;
        state.counters["ratio"] = peer_ns / ours_ns;
    }
};

void inflate_vs_zlib(benchmark::State& state, const Bytes& data) {
    const Bytes z = zlib_level(data, 6);
    Bytes ours, theirs(data.size());
    Pair pair;
    for (auto _ : state) {
        pair.ours_ns +=
            Pair::time([&] { zarn::png::zlib_decompress(z.data(), z.size(), ours, data.size(), nullptr); });
        pair.peer_ns += Pair::time([&] {
            uLongf size = theirs.size();
            uncompress(theirs.data(), &size, z.data(), z.size());
        });
    }
    if (ours != data || theirs != data) state.SkipWithError("the outputs differ");
    pair.report(state, static_cast<double>(data.size()), "zlib");
}

void BM_InflateTexture(benchmark::State& state) {
    inflate_vs_zlib(state, filtered_texture());
}
BENCHMARK(BM_InflateTexture)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

void BM_InflateText(benchmark::State& state) {
    inflate_vs_zlib(state, text());
}
BENCHMARK(BM_InflateText)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

void compress_vs_zlib(benchmark::State& state, const Bytes& data) {
    Bytes ours, theirs;
    Pair pair;
    for (auto _ : state) {
        pair.ours_ns += Pair::time([&] { ours = zarn::png::zlib_compress(data.data(), data.size()); });
        pair.peer_ns += Pair::time([&] { theirs = zlib_level(data, 6); });
    }
    pair.report(state, static_cast<double>(data.size()), "zlib6");
    state.counters["size_ratio"] = static_cast<double>(ours.size()) / static_cast<double>(theirs.size());
}

void BM_CompressTexture(benchmark::State& state) {
    compress_vs_zlib(state, filtered_texture());
}
BENCHMARK(BM_CompressTexture)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

void BM_CompressText(benchmark::State& state) {
    compress_vs_zlib(state, text());
}
BENCHMARK(BM_CompressText)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

// Decoding one file, ours against libpng's simplified reader. With `fresh`
// each side decodes into new memory every time, as a caller that keeps
// nothing does; otherwise both decode into the memory of the time before.
void decode_vs_libpng(benchmark::State& state, const Bytes& file, bool fresh = false) {
    zarn::png::Image ours;
    Bytes theirs;
    Pair pair;
    for (auto _ : state) {
        pair.ours_ns += Pair::time([&] {
            if (fresh) ours = zarn::png::Image{};
            zarn::png::decode(file.data(), file.size(), ours, nullptr);
        });
        pair.peer_ns += Pair::time([&] {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            png_image_begin_read_from_memory(&image, file.data(), file.size());
            image.format = PNG_FORMAT_RGBA;
            if (fresh) theirs = Bytes();
            theirs.resize(PNG_IMAGE_SIZE(image));
            png_image_finish_read(&image, nullptr, theirs.data(), 0, nullptr);
        });
    }
    if (theirs.size() != ours.rgba.size() * 4 ||
        std::memcmp(theirs.data(), ours.rgba.data(), theirs.size()) != 0) {
        state.SkipWithError("the pixels differ");
    }
    pair.report(state, static_cast<double>(ours.rgba.size() * 4), "libpng");
}

void BM_DecodeLibpngFile(benchmark::State& state) {
    static const Bytes file = libpng_file(texture_pixels(), 1024, 1024);
    decode_vs_libpng(state, file);
}
BENCHMARK(BM_DecodeLibpngFile)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", zarn::bench::smallest);

void BM_DecodeOurFile(benchmark::State& state) {
    static const Bytes file = [] {
        const std::vector<uint32_t> p = texture_pixels();
        return zarn::png::encode(p.data(), 1024, 1024);
    }();
    decode_vs_libpng(state, file);
}
BENCHMARK(BM_DecodeOurFile)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

// A photograph-like picture: smooth shading under sensor noise, opaque.
std::vector<uint32_t> photo_pixels(uint32_t width, uint32_t height) {
    std::vector<uint32_t> p(size_t(width) * height);
    std::mt19937 rng(17);
    std::normal_distribution<float> noise(0, 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const float base = 128 + 60 * std::sin(float(x) / 37) * std::cos(float(y) / 23) +
                               30 * std::sin(float(x + y) / 11);
            auto channel = [&](float offset) {
                return uint32_t(std::clamp(base * offset + noise(rng), 0.0f, 255.0f));
            };
            p[size_t(y) * width + x] = channel(1.0f) | channel(0.8f) << 8 | channel(0.6f) << 16 | 0xFF000000u;
        }
    return p;
}

// A screenshot of the interface: a shaded backdrop, flat panels with borders,
// and lines of small glyph-like marks, anti-aliased at their edges.
std::vector<uint32_t> screenshot_pixels(uint32_t width, uint32_t height) {
    std::vector<uint32_t> p(size_t(width) * height);
    std::mt19937 rng(23);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            p[size_t(y) * width + x] = (20 + y / 16) << 16 | 0x0C0800u | 0xFF000000u;
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour) {
        for (uint32_t y = y0; y < std::min(y1, height); ++y)
            for (uint32_t x = x0; x < std::min(x1, width); ++x) p[size_t(y) * width + x] = colour;
    };
    for (uint32_t row = 0; row < 12; ++row) {
        const uint32_t top = 60 + row * 52;
        fill(100, top, width - 100, top + 44, row == 3 ? 0xFF6A4A30u : 0xFF302820u);
        fill(100, top + 43, width - 100, top + 44, 0xFF807060u);
        for (uint32_t x = 120; x < width / 2; x += 9) {
            if (rng() % 7 == 0) continue;
            for (uint32_t gy = 0; gy < 14; ++gy)
                for (uint32_t gx = 0; gx < 7; ++gx) {
                    const uint32_t level = rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : rng() % 256;
                    if (level) p[size_t(top + 15 + gy) * width + x + gx] = level * 0x010101u | 0xFF000000u;
                }
        }
    }
    return p;
}

// A file of libpng's writer: colour type `type` (2: RGB, 6: RGBA), every row
// with `filter` (libpng's PNG_FILTER_* bits; 0 lets libpng choose).
Bytes libpng_written(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, int type,
                     int filter) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (filter) png_set_filter(png, 0, filter);
    png_write_info(png, info);
    const size_t channels = type == 2 ? 3 : 4;
    Bytes row(size_t(width) * channels);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(&row[x * channels], &pixels[size_t(y) * width + x], channels);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A photograph saved as RGB with Paeth on every row, the 3-byte pixels whose
// reconstruction runs one pixel after the other.
void BM_DecodePhotoPaeth(benchmark::State& state) {
    static const Bytes file =
        libpng_written(photo_pixels(1024, 768), 1024, 768, PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH);
    decode_vs_libpng(state, file);
}
BENCHMARK(BM_DecodePhotoPaeth)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", zarn::bench::smallest);

// Small and middle-sized files, each decoded into new memory on both sides:
// a 256 x 256 icon, the photograph at 640 x 480 with libpng's own filter
// choice, and a 512 x 512 RGBA texture.
void BM_DecodeSmallFiles(benchmark::State& state) {
    static const Bytes icon = [] {
        std::vector<uint32_t> p = texture_pixels();
        std::vector<uint32_t> small(256 * 256);
        for (uint32_t y = 0; y < 256; ++y) std::memcpy(&small[y * 256], &p[y * 1024], 256 * 4);
        return libpng_written(small, 256, 256, PNG_COLOR_TYPE_RGBA, 0);
    }();
    static const Bytes photo = libpng_written(photo_pixels(640, 480), 640, 480, PNG_COLOR_TYPE_RGB, 0);
    static const Bytes texture = [] {
        std::vector<uint32_t> p = texture_pixels();
        std::vector<uint32_t> half(512 * 512);
        for (uint32_t y = 0; y < 512; ++y) std::memcpy(&half[y * 512], &p[y * 1024 + 256], 512 * 4);
        return libpng_written(half, 512, 512, PNG_COLOR_TYPE_RGBA, 0);
    }();
    const Bytes* files[3] = {&icon, &photo, &texture};
    decode_vs_libpng(state, *files[state.range(0)], true);
}
BENCHMARK(BM_DecodeSmallFiles)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", zarn::bench::smallest);

// Encoding: ours (fixed codes, fast) against libpng at its default level.
void BM_EncodeTexture(benchmark::State& state) {
    const std::vector<uint32_t> p = texture_pixels();
    Bytes ours, theirs;
    Pair pair;
    for (auto _ : state) {
        pair.ours_ns += Pair::time([&] { ours = zarn::png::encode(p.data(), 1024, 1024); });
        pair.peer_ns += Pair::time([&] { theirs = libpng_file(p, 1024, 1024); });
    }
    pair.report(state, 4.0 * 1024 * 1024, "libpng");
    state.counters["size_ratio"] = static_cast<double>(ours.size()) / static_cast<double>(theirs.size());
}
BENCHMARK(BM_EncodeTexture)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

// Screenshots, as the launcher's screenshot run and the overlay write them:
// the interface at 1280 x 720 and a photograph-like game frame at 640 x 480.
void BM_EncodeScreenshot(benchmark::State& state) {
    const auto width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    const std::vector<uint32_t> p =
        state.range(2) ? photo_pixels(width, height) : screenshot_pixels(width, height);
    Bytes ours, theirs;
    Pair pair;
    for (auto _ : state) {
        pair.ours_ns += Pair::time([&] { ours = zarn::png::encode(p.data(), width, height); });
        pair.peer_ns += Pair::time([&] { theirs = libpng_file(p, width, height); });
    }
    pair.report(state, 4.0 * width * height, "libpng");
    state.counters["size_ratio"] = static_cast<double>(ours.size()) / static_cast<double>(theirs.size());
}
BENCHMARK(BM_EncodeScreenshot)
    ->Args({1280, 720, 0})
    ->Args({640, 480, 1})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", zarn::bench::smallest);

}  // namespace
