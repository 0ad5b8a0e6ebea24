// Decodes the large PNG files of the benchmark image folder to 8-bit RGBA with this
// decoder, libpng and libspng in the same run. Throughput counts RGBA bytes produced.
// Before timing, each file's three results are compared, so that a decoder that takes
// a short cut shows up as a failure rather than as a fast time.
//
// Memory: each decode starts from a fresh output vector, as a texture loader does. By
// default the heap keeps what is freed between iterations (the outputs of 32 MiB and more
// are mapped and unmapped each time all the same), so that the timings compare decoding
// rather than how often glibc hands pages back to the kernel: on virtual machines a page
// fault can cost tens of microseconds. --fresh_memory leaves glibc's defaults, so that every
// decode pays for the memory it touches; "faults" counts the page faults per decode.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/png_decoder.h"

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

using Decoder = bool (*)(const Bytes&, Bytes&);

long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

void runDecoder(benchmark::State& state, const Bytes* file, Decoder decoder) {
    std::size_t produced = 0;
    const long faultsBefore = pageFaults();
    for (auto _ : state) {
        Bytes out;  // a fresh output each time, as a loader would have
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

}  // namespace

int main(int argc, char** argv) {
    bool freshMemory = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fresh_memory") == 0) {
            freshMemory = true;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    if (!freshMemory) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    static std::vector<Bytes> files;  // outlive the benchmarks that point into them
    const std::vector<std::string> names = benchmarkFiles();
    if (names.empty()) {
        std::fprintf(stderr, "no PNG files in %s (run bench/make_images.py)\n",
                     QUORV_BENCH_IMAGE_DIR);
        return 1;
    }
    files.reserve(names.size());
    for (const std::string& name : names) {
        std::ifstream f(std::string(QUORV_BENCH_IMAGE_DIR) + "/" + name, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        Bytes ours, libpng, spng;
        const bool ok = decodeOurs(files.back(), ours) && decodeLibpng(files.back(), libpng) &&
                        decodeSpng(files.back(), spng);
        if (!ok || ours != libpng || ours != spng) {
            std::fprintf(stderr, "%s: the three decoders disagree\n", name.c_str());
            return 1;
        }
        const std::string stem = name.substr(0, name.size() - 4);
        const Bytes* file = &files.back();
        benchmark::RegisterBenchmark(("ours/" + stem).c_str(), runDecoder, file, decodeOurs)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libpng/" + stem).c_str(), runDecoder, file, decodeLibpng)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libspng/" + stem).c_str(), runDecoder, file, decodeSpng)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
