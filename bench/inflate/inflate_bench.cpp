// Inflates the IDAT stream of each benchmark PNG with this inflater, zlib and
// libdeflate, and streams of many tiny dynamic blocks (inflate-hostile/...). zlib and libdeflate
// decode the raw DEFLATE data (from the third byte), so that none of them spends time on the
// Adler-32 trailer, which the inflater never reads. Throughput counts decoded bytes.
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
    Bytes file;  // the PNG file the stream comes from, if any
};

// The IDAT chunks' data where it lies in the file, as the decoder hands it over.
std::vector<quorv::InflateSpan> idatSpans(const Bytes& file) {
    std::vector<quorv::InflateSpan> spans;
    std::size_t p = 8;
    while (file.size() >= 12 && p <= file.size() - 12) {
        std::uint32_t length = bigEndian32(&file[p]);
        if (length > file.size() - p - 12) break;
        if (std::equal(&file[p + 4], &file[p + 8], "IDAT")) spans.push_back({&file[p + 8], length});
        p += 12 + std::size_t(length);
    }
    return spans;
}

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
    // Sized to the decoded data and written again by every iteration, as the
    // others' buffers are. (Filling it between iterations would time the cache:
    // a large memset bypasses it, and the inflater would then write to memory.)
    Bytes out(s->decodedSize, 0);
    quorv::PngInflater inflater;
    for (auto _ : state) {
        inflater.inflate(out, s->stream);
        benchmark::DoNotOptimize(out.data());
    }
    if (inflater.error != 0 || out.size() != s->decodedSize) state.SkipWithError("inflate failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s->decodedSize));
}

// inflateBounded over `spans`, which hold the sample's stream.
void runQuorvOverSpans(benchmark::State& state, const Sample* s,
                       const std::vector<quorv::InflateSpan>& spans) {
    Bytes out(s->decodedSize, 0);
    quorv::PngInflater inflater;
    for (auto _ : state) {
        inflater.inflateBounded(out, spans.data(), spans.size(), SIZE_MAX);
        benchmark::DoNotOptimize(out.data());
    }
    if (inflater.error != 0 || out.size() != s->decodedSize) state.SkipWithError("inflate failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s->decodedSize));
}

// The same stream read from the file's IDAT chunks in place, seams and all.
void runQuorvChunks(benchmark::State& state, const Sample* s) {
    runQuorvOverSpans(state, s, idatSpans(s->file));
}

// The stream in spans of 8 KiB, as libpng writes its IDAT chunks by default.
void runQuorvSpans8k(benchmark::State& state, const Sample* s) {
    std::vector<quorv::InflateSpan> spans;
    for (std::size_t at = 0; at < s->stream.size(); at += 8192)
        spans.push_back(
            {s->stream.data() + at, std::min<std::size_t>(8192, s->stream.size() - at)});
    runQuorvOverSpans(state, s, spans);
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

// --- Streams of many tiny dynamic blocks, as a hostile file holds ------------
//
// Each block declares its own codes and decodes one literal, so that nearly all
// of the time goes into reading the codes and building the tables. Both kinds are
// valid streams that zlib and libdeflate decode too.

class BitSink {
public:
    // A fixed-width field, least significant bit first.
    void bits(std::uint32_t value, unsigned width) {
        for (unsigned k = 0; k < width; ++k) put((value >> k) & 1u);
    }
    // A Huffman code, most significant bit first.
    void code(std::uint32_t value, unsigned length) {
        for (unsigned k = length; k-- > 0;) put((value >> k) & 1u);
    }
    std::size_t size() const { return bytes_.size(); }
    Bytes take() { return std::move(bytes_); }

private:
    void put(unsigned b) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() |= (unsigned char)(b << used_);
        used_ = (used_ + 1) & 7;
    }
    Bytes bytes_{0x78, 0x01};
    unsigned used_ = 0;
};

// The fewest bits a dynamic block with a complete code can take: a literal and
// the end of the block, both of one bit, no distance code; 12 bytes a block.
void minimalDynamicBlock(BitSink& w, bool final) {
    w.bits(final ? 1 : 0, 1);
    w.bits(2, 2);
    w.bits(0, 5);   // 257 literal/length lengths
    w.bits(0, 5);   // 1 distance length
    w.bits(14, 4);  // 18 code-length lengths: 16, 17, 18, 0, 8, ..., 1
    // Code-length code: 18 of one bit ("0"), 0 and 1 of two ("10", "11").
    const unsigned order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (unsigned s : order) w.bits(s == 18 ? 1 : (s == 0 || s == 1) ? 2 : 0, 3);
    w.code(0, 1);  // 18: 138 zeros
    w.bits(127, 7);
    w.code(0, 1);  // 18: 117 zeros, 255 in all
    w.bits(106, 7);
    w.code(3, 2);  // literal 255: length 1
    w.code(3, 2);  // end of block: length 1
    w.code(2, 2);  // distance 0: length 0
    w.code(0, 1);  // literal 255
    w.code(1, 1);  // end of block
}

// A block that declares all 286 literal/length codes and 30 distance codes, as
// a real block does, with repeats; about 70 bytes.
void fullDynamicBlock(BitSink& w, bool final) {
    std::vector<unsigned> lengths;
    for (unsigned s = 0; s < 286; ++s)
        lengths.push_back(s < 148 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
    for (unsigned s = 0; s < 30; ++s) lengths.push_back(s < 28 ? 5 : 4);
    // Code-length code: 4 bits for symbols 0 to 12, 5 for 13 to 18.
    auto codeLength = [](unsigned s) { return s < 13 ? 4u : 5u; };
    auto codeOf = [](unsigned s) { return s < 13 ? s : 26 + (s - 13); };
    w.bits(final ? 1 : 0, 1);
    w.bits(2, 2);
    w.bits(29, 5);
    w.bits(29, 5);
    w.bits(15, 4);
    const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (unsigned s : order) w.bits(codeLength(s), 3);
    for (std::size_t i = 0; i < lengths.size();) {
        const unsigned l = lengths[i];
        w.code(codeOf(l), codeLength(l));
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == l) ++run;
        i += 1;
        for (std::size_t left = run - 1; left >= 3;) {
            const std::size_t repeat = left < 6 ? left : 6;
            w.code(codeOf(16), codeLength(16));
            w.bits(unsigned(repeat - 3), 2);
            left -= repeat;
            i += repeat;
        }
        // Fewer than three left over are written one by one on the next rounds.
    }
    // Literal 'a' (8 bits, code 0x30 + 'a' as in the fixed code), then the end (7 bits, 0).
    w.code(0x30 + 'a', 8);
    w.code(0, 7);
}

// Blocks of one kind up to about `bytes` of stream, then a final one.
Sample hostileSample(const std::string& name, void (*block)(BitSink&, bool), std::size_t bytes) {
    BitSink w;
    while (w.size() < bytes) block(w, false);
    block(w, true);
    Bytes stream = w.take();
    // The Adler-32 trailer, which zlib checks, of what the raw data decode to.
    Bytes data(1 << 20);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = stream.data() + 2;
    z.avail_in = uInt(stream.size() - 2);
    z.next_out = data.data();
    z.avail_out = uInt(data.size());
    const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END;
    const uLong adler = adler32(adler32(0, nullptr, 0), data.data(), uInt(z.total_out));
    inflateEnd(&z);
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back((unsigned char)(adler >> shift));
    const std::size_t decoded = ok ? zlibDecodedSize(stream) : 0;
    if (decoded == 0) std::fprintf(stderr, "zlib does not decode the %s stream\n", name.c_str());
    return {name, std::move(stream), decoded, {}};
}

// As the decoder inflates the stream of a tiny image: keeping a few bytes.
// Throughput counts the stream's bytes, since the time goes into its blocks.
void runQuorvHostile(benchmark::State& state, const Sample* s) {
    quorv::PngInflater inflater;
    Bytes out;
    std::size_t decoded = 0;
    for (auto _ : state) {
        out.clear();
        decoded = inflater.inflateBounded(out, s->stream, 64);
        benchmark::DoNotOptimize(out.data());
    }
    if (inflater.error != 0 || decoded != s->decodedSize) state.SkipWithError("inflate failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s->stream.size()));
}

void runZlibHostile(benchmark::State& state, const Sample* s) {
    runZlib(state, s);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s->stream.size()));
}

void runLibdeflateHostile(benchmark::State& state, const Sample* s) {
    runLibdeflate(state, s);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s->stream.size()));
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
        samples.push_back({entry.path().stem().string(), std::move(stream), size, std::move(file)});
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
        benchmark::RegisterBenchmark(("inflate/quorv-chunks/" + s.name).c_str(), runQuorvChunks,
                                     &s);
        benchmark::RegisterBenchmark(("inflate/quorv-8k/" + s.name).c_str(), runQuorvSpans8k, &s);
        benchmark::RegisterBenchmark(("inflate/zlib/" + s.name).c_str(), runZlib, &s);
        benchmark::RegisterBenchmark(("inflate/libdeflate/" + s.name).c_str(), runLibdeflate, &s);
    }
    static const Sample hostile[] = {
        hostileSample("minimal_blocks", minimalDynamicBlock, 1 << 20),
        hostileSample("full_blocks", fullDynamicBlock, 1 << 20),
    };
    for (const Sample& s : hostile) {
        benchmark::RegisterBenchmark(("inflate-hostile/quorv/" + s.name).c_str(), runQuorvHostile,
                                     &s);
        benchmark::RegisterBenchmark(("inflate-hostile/zlib/" + s.name).c_str(), runZlibHostile,
                                     &s);
        benchmark::RegisterBenchmark(("inflate-hostile/libdeflate/" + s.name).c_str(),
                                     runLibdeflateHostile, &s);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
