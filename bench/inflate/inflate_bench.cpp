// Inflates the IDAT stream of each benchmark PNG with this inflater, zlib and
// libdeflate. zlib and libdeflate decode the raw DEFLATE data (from the third
// byte), so that none of them spends time on the Adler-32 trailer, which the
// inflater never reads. Throughput counts decoded bytes.
//
// The PNG files come from bench/make_images.py, in the folder named by the
// environment variable QUORV_BENCH_IMAGES or else the one the build made.
#include "image/png_inflater.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The IDAT chunks' data joined, or empty when the file is not a PNG.
Bytes idatStream(const Bytes& file) {
    Bytes idat;
    std::size_t p = 8;
    while (file.size() >= 12 && p <= file.size() - 12) {
        std::uint32_t length = bigEndian32(&file[p]);
        if (length > file.size() - p - 12) break;
        if (std::equal(&file[p + 4], &file[p + 8], "IDAT"))
            idat.insert(idat.end(), &file[p + 8], &file[p + 8 + length]);
        p += 12 + std::size_t(length);
    }
    return idat;
}

struct Sample {
    std::string name;
    Bytes stream;
    std::size_t decodedSize;
};

std::size_t zlibDecodedSize(const Bytes& stream) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = uInt(stream.size());
    Bytes chunk(1 << 20);
    std::size_t total = 0;
    int rc;
    do {
        z.next_out = chunk.data();
        z.avail_out = uInt(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        total += chunk.size() - z.avail_out;
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? total : 0;
}

void runQuorv(benchmark::State& state, const Sample* s) {
    // Sized and zero-filled as the PNG decoder hands it over; the filling is
    // the decoder's work, not timed here.
    Bytes out(s->decodedSize, 0);
    quorv::PngInflater inflater;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(out.begin(), out.end(), 0);
        state.ResumeTiming();
        inflater.inflate(out, s->stream);
        benchmark::DoNotOptimize(out.data());
    }
    if (inflater.error != 0 || out.size() != s->decodedSize) state.SkipWithError("inflate failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s->decodedSize));
}

void runZlib(benchmark::State& state, const Sample* s) {
    Bytes out(s->decodedSize);
    z_stream z{};
    inflateInit2(&z, -15);
    bool ok = true;
    for (auto _ : state) {
        inflateReset(&z);
        z.next_in = const_cast<unsigned char*>(s->stream.data() + 2);
        z.avail_in = uInt(s->stream.size() - 2);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        ok = ok && inflate(&z, Z_FINISH) == Z_STREAM_END;
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    if (!ok) state.SkipWithError("zlib failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s->decodedSize));
}

void runLibdeflate(benchmark::State& state, const Sample* s) {
    Bytes out(s->decodedSize);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    bool ok = true;
    for (auto _ : state) {
        std::size_t got = 0;
        ok =
            ok && libdeflate_deflate_decompress(d, s->stream.data() + 2, s->stream.size() - 2,
                                                out.data(), out.size(), &got) == LIBDEFLATE_SUCCESS;
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    if (!ok) state.SkipWithError("libdeflate failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s->decodedSize));
}

std::vector<Sample> loadSamples() {
    const char* env = std::getenv("QUORV_BENCH_IMAGES");
    std::filesystem::path folder = env && *env ? env : QUORV_BENCH_IMAGES;
    std::vector<Sample> samples;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".png") continue;
        std::ifstream f(entry.path(), std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        Bytes stream = idatStream(file);
        std::size_t size = stream.size() >= 2 ? zlibDecodedSize(stream) : 0;
        if (size == 0) {
            std::fprintf(stderr, "skipping %s: no IDAT stream that zlib decodes\n",
                         entry.path().c_str());
            continue;
        }
        samples.push_back({entry.path().stem().string(), std::move(stream), size});
    }
    std::sort(samples.begin(), samples.end(),
              [](const Sample& a, const Sample& b) { return a.name < b.name; });
    if (samples.empty()) std::fprintf(stderr, "no PNG files in %s\n", folder.c_str());
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Sample> samples = loadSamples();
    for (const Sample& s : samples) {
        benchmark::RegisterBenchmark(("inflate/quorv/" + s.name).c_str(), runQuorv, &s);
        benchmark::RegisterBenchmark(("inflate/zlib/" + s.name).c_str(), runZlib, &s);
        benchmark::RegisterBenchmark(("inflate/libdeflate/" + s.name).c_str(), runLibdeflate, &s);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
