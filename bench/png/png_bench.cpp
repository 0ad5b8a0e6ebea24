// Decodes PNG files to 8-bit RGBA with this decoder, libpng and libspng in the same run.
// Throughput counts RGBA bytes produced. Before timing, each file's three results are
// compared, so that a decoder that takes a short cut shows up as a failure rather than as
// a fast time.
//
// The files: those of the benchmark image folder (bench/make_images.py), and images made
// here of every colour type and bit depth that folder lacks, sub-byte depths among them (a
// 1-bit 4096 x 4096 page, 2- and 4-bit palettes), with the per-row filter choice of common
// encoders (the least sum of absolute differences; None for palette and sub-byte images).
//
// Each file is decoded into a fresh output vector ("fresh/"), as a loader that keeps
// nothing does, and into the vector of the previous decode ("reused/"), as a program that
// loads one texture after another into one buffer does.
//
// Memory: by default the heap keeps what is freed between iterations (the outputs of 32 MiB
// and more are mapped and unmapped each time all the same), so that the timings compare
// decoding rather than how often glibc hands pages back to the kernel: on virtual machines
// a page fault can cost tens of microseconds. --fresh_memory leaves glibc's defaults, so
// that every decode pays for the memory it touches; "faults" counts the page faults per
// decode.
//
// Peak memory: before the timings, every colour type and depth at 6000 x 6000, without
// and with 2 bytes of slack after the scanlines (as some writers leave), and interlaced,
// is decoded once by this decoder in a child process; the table gives the peak of the bytes
// it allocated and the rise of the peak resident set, each over the RGBA size, beside the
// file itself. --no_memory skips the table.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "image/png_decoder.h"
#include "tests/image/allocation_counter.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct MemoryReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->size - r->pos) png_error(png, "read past the end");
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

void failQuietly(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void warnQuietly(png_structp, png_const_charp) {}

// libpng with the transforms that give 8-bit RGBA (16-bit samples cut to the high byte).
bool decodeLibpng(const Bytes& file, Bytes& out) {
    MemoryReader reader{file.data(), file.size(), 0};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failQuietly, warnQuietly);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t width = png_get_image_width(png, info);
    const std::size_t height = png_get_image_height(png, info);
    out.resize(width * height * 4);
    rows.resize(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = out.data() + y * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool decodeSpng(const Bytes& file, Bytes& out) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) return false;
    bool ok = spng_set_png_buffer(ctx, file.data(), file.size()) == 0;
    std::size_t size = 0;
    ok = ok && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        out.resize(size);
        ok = spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

bool decodeOurs(const Bytes& file, Bytes& out) {
    std::uint32_t width = 0, height = 0;
    return quorv::decodePngImage(out, width, height, file.data(), file.size(), true) == 0;
}

// ---- Images made here -----------------------------------------------------------------

unsigned noise(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2147483647u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return (h ^ (h >> 16)) & 0xFF;
}

struct Kind {
    const char* name;
    std::uint32_t width, height;
    unsigned colourType, depth;
    bool interlaced;
};

unsigned channelsOf(unsigned colourType) {
    return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

// One sample of the image: smooth gradients with fine grain for photo-like kinds, bands
// and blobs for palette kinds, lines of "text" on a page for 1-bit greyscale.
unsigned sampleAt(const Kind& k, std::uint32_t x, std::uint32_t y, unsigned c) {
    const unsigned maxValue = (1u << k.depth) - 1;
    if (k.colourType == 3) {
        unsigned band = ((x / 24) + (y / 40)) & 63;
        const long dx = long(x) - long(k.width / 2), dy = long(y) - long(k.height / 3);
        if (dx * dx + dy * dy < long(k.height / 4) * long(k.height / 4))
            band = 64 + ((x + y) / 16 & 15);
        if (noise(x, y, 2) < 24) band += 1;
        return band % (maxValue + 1);
    }
    if (k.depth == 1) {
        const long line = (long(y) - 96) / 24, within = (long(y) - 96) % 24;
        const bool text = y > 96 && within > 4 && within < 18 && y + 96 < k.height && x > 64 &&
                          x + 64 + std::uint32_t(line * 97 % (k.width / 3)) < k.width;
        return text && noise(x / 5, std::uint32_t(line), 7) < 215 && noise(x, y, 8) < 110 ? 0 : 1;
    }
    const bool alpha = (k.colourType == 4 && c == 1) || (k.colourType == 6 && c == 3);
    std::uint64_t v;
    if (alpha) {
        v = maxValue - std::uint64_t(x + y) * (maxValue / 4) / (k.width + k.height);
    } else {
        // x * maxValue / width in fixed point: a division per sample makes large images slow
        const std::uint64_t gx =
            (std::uint64_t(x) * ((std::uint64_t(maxValue) << 20) / k.width)) >> 20;
        const std::uint64_t gy =
            (std::uint64_t(y) * ((std::uint64_t(maxValue) << 20) / k.height)) >> 20;
        v = (c == 0 ? gx : c == 1 ? gy : (gx + gy) / 2) + (noise(x, y, c + 1) * maxValue >> 13);
        if (k.depth < 8 && noise(x / 3, y / 3, 9) < 40) v = maxValue - v % (maxValue + 1);
    }
    return unsigned(v % (maxValue + 1));
}

// The rows of (a pass of) the image, packed as the file stores them.
Bytes packedRows(const Kind& k, std::uint32_t x0, std::uint32_t y0, std::uint32_t dx,
                 std::uint32_t dy, std::size_t& rowBytes, std::size_t& rows) {
    const unsigned channels = channelsOf(k.colourType);
    const std::size_t w = (k.width + dx - 1 - x0) / dx;
    rows = (k.height + dy - 1 - y0) / dy;
    rowBytes = (w * channels * k.depth + 7) / 8;
    Bytes out(rowBytes * rows, 0);
    if (w == 0) rows = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        unsigned char* row = out.data() + r * rowBytes;
        std::size_t bit = 0;
        for (std::size_t i = 0; i < w; ++i) {
            for (unsigned c = 0; c < channels; ++c, bit += k.depth) {
                const unsigned v =
                    sampleAt(k, std::uint32_t(x0 + i * dx), std::uint32_t(y0 + r * dy), c);
                if (k.depth == 16) {
                    row[bit / 8] = (unsigned char)(v >> 8);
                    row[bit / 8 + 1] = (unsigned char)v;
                } else {
                    row[bit / 8] |= (unsigned char)(v << (8 - k.depth - bit % 8));
                }
            }
        }
    }
    return out;
}

unsigned char paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (unsigned char)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Appends the filtered rows: the filter of least sum of absolute differences per row, or
// None or Up throughout.
void filterRows(const Bytes& raw, std::size_t rowBytes, std::size_t rows, unsigned pixelBytes,
                bool choose, bool upOnly, Bytes& out) {
    out.reserve(out.size() + rows * (rowBytes + 1));
    Bytes candidate(rowBytes);
    Bytes best(rowBytes);
    const Bytes zeros(rowBytes, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        const unsigned char* x = raw.data() + r * rowBytes;
        const unsigned char* up = r == 0 ? zeros.data() : x - rowBytes;
        unsigned bestType = 0;
        std::uint64_t bestCost = ~std::uint64_t(0);
        for (unsigned type = upOnly ? 2 : 0; type < (choose ? 5u : upOnly ? 3u : 1u); ++type) {
            std::uint64_t cost = 0;
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int a = i >= pixelBytes ? x[i - pixelBytes] : 0;
                const int b = up[i];
                const int c = i >= pixelBytes ? up[i - pixelBytes] : 0;
                const int pred = type == 0   ? 0
                                 : type == 1 ? a
                                 : type == 2 ? b
                                 : type == 3 ? (a + b) / 2
                                             : paeth(a, b, c);
                candidate[i] = (unsigned char)(x[i] - pred);
                cost += std::abs(int((signed char)candidate[i]));
            }
            if (cost < bestCost) {
                bestCost = cost;
                bestType = type;
                best.swap(candidate);
            }
        }
        out.push_back((unsigned char)bestType);
        out.insert(out.end(), best.begin(), best.end());
    }
}

void putBe32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((unsigned char)(v >> s));
}

void addChunk(Bytes& png, const char* type, const Bytes& data) {
    putBe32(png, std::uint32_t(data.size()));
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBe32(png, std::uint32_t(crc32(0, png.data() + typeAt, uInt(png.size() - typeAt))));
}

enum class Filters { kChosen, kUp };

// The scanlines of the kind.
Bytes makeScanlines(const Kind& k, Filters filters) {
    static const std::uint32_t adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                              {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                              {0, 1, 1, 2}};
    const unsigned pixelBytes = std::max(1u, channelsOf(k.colourType) * k.depth / 8);
    const bool choose = filters == Filters::kChosen && k.colourType != 3 && k.depth >= 8;
    Bytes scan;
    for (int p = 0; p < (k.interlaced ? 7 : 1); ++p) {
        const std::uint32_t* a = adam7[k.interlaced ? p : 6];
        std::size_t rowBytes = 0, rows = 0;
        const Bytes raw = k.interlaced ? packedRows(k, a[0], a[1], a[2], a[3], rowBytes, rows)
                                       : packedRows(k, 0, 0, 1, 1, rowBytes, rows);
        filterRows(raw, rowBytes, rows, pixelBytes, choose, filters == Filters::kUp, scan);
    }
    return scan;
}

// A whole file of the kind: `scan`, then `slack` zero bytes, compressed at `level`.
Bytes makePng(const Kind& k, const Bytes& scan, std::size_t slack, int level) {
    z_stream zs{};
    deflateInit(&zs, level);
    Bytes z(deflateBound(&zs, uLong(scan.size() + slack)));
    const Bytes zeros(slack, 0);
    zs.next_out = z.data();
    zs.avail_out = uInt(z.size());
    zs.next_in = const_cast<unsigned char*>(scan.data());
    zs.avail_in = uInt(scan.size());
    deflate(&zs, Z_NO_FLUSH);
    zs.next_in = const_cast<unsigned char*>(zeros.data());
    zs.avail_in = uInt(slack);
    deflate(&zs, Z_FINISH);
    z.resize(zs.total_out);
    deflateEnd(&zs);

    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    putBe32(ihdr, k.width);
    putBe32(ihdr, k.height);
    ihdr.insert(ihdr.end(), {(unsigned char)k.depth, (unsigned char)k.colourType, 0, 0,
                             (unsigned char)(k.interlaced ? 1 : 0)});
    addChunk(png, "IHDR", ihdr);
    if (k.colourType == 3) {
        Bytes plte;
        for (unsigned e = 0; e < (1u << k.depth); ++e) {
            plte.insert(plte.end(), {(unsigned char)(e * 37), (unsigned char)(e * 91),
                                     (unsigned char)(e * 53 + 17)});
        }
        addChunk(png, "PLTE", plte);
    }
    for (std::size_t i = 0; i < z.size(); i += 65536) {
        addChunk(png, "IDAT", Bytes(z.begin() + i, z.begin() + std::min(z.size(), i + 65536)));
    }
    addChunk(png, "IEND", {});
    return png;
}

// Every colour type and depth the benchmark folder lacks.
const std::vector<Kind> kMadeKinds = {
    {"page_g1", 4096, 4096, 0, 1, false},          {"grey_g2", 2048, 2048, 0, 2, false},
    {"grey_g4", 2048, 2048, 0, 4, false},          {"grey_g8", 2048, 2048, 0, 8, false},
    {"palette_p1", 2048, 2048, 3, 1, false},       {"palette_p2", 2048, 2048, 3, 2, false},
    {"palette_p4", 2048, 2048, 3, 4, false},       {"grey_alpha_ga8", 2048, 2048, 4, 8, false},
    {"grey_alpha_ga16", 2048, 2048, 4, 16, false}, {"rgb16", 2048, 2048, 2, 16, false},
    {"rgba16", 2048, 2048, 6, 16, false},          {"adam7_p4", 2048, 2048, 3, 4, true},
    {"adam7_g1", 4096, 4096, 0, 1, true},
};

// ---- Peak memory ----------------------------------------------------------------------

struct PeakMemory {
    double allocated = 0;  // peak allocated bytes, over the RGBA size
    double resident = 0;   // rise of the peak resident set, over the RGBA size
    double capacity = 0;   // the output's capacity over its size
    bool ok = false;
};

// Decodes `file` once in a child process, so that the resident set starts from what the
// file and the program hold.
PeakMemory measurePeak(const Bytes& file, std::size_t rgbaBytes) {
    int fds[2];
    PeakMemory result;
    if (pipe(fds) != 0) return result;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const long before = quorv::test::residentBytes();
        Bytes out;
        bool ok = false;
        const std::size_t allocated = quorv::test::peakOf([&] { ok = decodeOurs(file, out); });
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        PeakMemory m;
        m.ok = ok && out.size() == rgbaBytes;
        m.allocated = double(allocated) / double(rgbaBytes);
        m.resident = double(usage.ru_maxrss * 1024 - before) / double(rgbaBytes);
        m.capacity = double(out.capacity()) / double(rgbaBytes);
        if (write(fds[1], &m, sizeof m) != ssize_t(sizeof m)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    if (child > 0) {
        if (read(fds[0], &result, sizeof result) != ssize_t(sizeof result)) result.ok = false;
        waitpid(child, nullptr, 0);
    }
    close(fds[0]);
    return result;
}

void printPeakMemoryTable() {
    const unsigned kinds[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                 {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    std::printf(
        "Peak memory of one decode to RGBA at 6000 x 6000 (RGBA 137.3 MiB), over the RGBA "
        "size, beside the file:\n");
    std::printf(
        "(allocated: the peak of the decoder's allocations; resident: the rise of the peak "
        "resident set; +slack: 2 bytes after the scanlines; capacity: the output's, the "
        "larger of the two)\n");
    std::printf("%-22s %10s %10s %10s %10s %10s\n", "colour type, depth", "allocated", "+slack",
                "resident", "+slack", "capacity");
    for (const auto& ct : kinds) {
        for (bool interlaced : {false, true}) {
            const Kind k{"memory", 6000, 6000, ct[0], ct[1], interlaced};
            const std::size_t rgba = std::size_t(4) * k.width * k.height;
            const Bytes scan = makeScanlines(k, Filters::kUp);
            const PeakMemory plain = measurePeak(makePng(k, scan, 0, 1), rgba);
            const PeakMemory slack = measurePeak(makePng(k, scan, 2, 1), rgba);
            char name[64];
            std::snprintf(name, sizeof name, "%u, %u%s", ct[0], ct[1], interlaced ? ", Adam7" : "");
            if (!plain.ok || !slack.ok) {
                std::printf("%-22s decoding failed\n", name);
                continue;
            }
            std::printf("%-22s %9.3fx %9.3fx %9.3fx %9.3fx %9.3fx\n", name, plain.allocated,
                        slack.allocated, plain.resident, slack.resident,
                        std::max(plain.capacity, slack.capacity));
        }
    }
    std::fflush(stdout);
}

// ---- Timing ---------------------------------------------------------------------------

using Decoder = bool (*)(const Bytes&, Bytes&);

long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

void runDecoder(benchmark::State& state, const Bytes* file, Decoder decoder, bool fresh) {
    std::size_t produced = 0;
    Bytes reused;
    if (!fresh) decoder(*file, reused);
    const long faultsBefore = pageFaults();
    for (auto _ : state) {
        Bytes local;
        Bytes& out = fresh ? local : reused;
        if (!decoder(*file, out)) {
            state.SkipWithError("decoding failed");
            return;
        }
        produced = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(produced) * state.iterations());
    state.counters["faults"] =
        benchmark::Counter(double(pageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

std::vector<std::string> benchmarkFiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(QUORV_BENCH_IMAGE_DIR)) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool takeFlag(int& argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) {
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool freshMemory = takeFlag(argc, argv, "--fresh_memory");
    const bool noMemory = takeFlag(argc, argv, "--no_memory");
    if (!noMemory) printPeakMemoryTable();
    if (!freshMemory) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    static std::vector<std::pair<std::string, Bytes>> files;  // outlive the benchmarks
    for (const std::string& name : benchmarkFiles()) {
        std::ifstream f(std::string(QUORV_BENCH_IMAGE_DIR) + "/" + name, std::ios::binary);
        files.emplace_back(
            name.substr(0, name.size() - 4),
            Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
    }
    if (files.empty()) {
        std::fprintf(stderr, "no PNG files in %s (run bench/make_images.py)\n",
                     QUORV_BENCH_IMAGE_DIR);
        return 1;
    }
    for (const Kind& k : kMadeKinds)
        files.emplace_back(k.name, makePng(k, makeScanlines(k, Filters::kChosen), 0, 6));

    for (const auto& [stem, file] : files) {
        Bytes ours, libpng, spng;
        const bool ok =
            decodeOurs(file, ours) && decodeLibpng(file, libpng) && decodeSpng(file, spng);
        if (!ok || ours != libpng || ours != spng) {
            std::fprintf(stderr, "%s: the three decoders disagree\n", stem.c_str());
            return 1;
        }
        for (bool fresh : {true, false}) {
            const std::string variant = fresh ? "fresh/" : "reused/";
            const Bytes* f = &file;
            benchmark::RegisterBenchmark((variant + "ours/" + stem).c_str(), runDecoder, f,
                                         decodeOurs, fresh)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((variant + "libpng/" + stem).c_str(), runDecoder, f,
                                         decodeLibpng, fresh)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((variant + "libspng/" + stem).c_str(), runDecoder, f,
                                         decodeSpng, fresh)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
