#include "tests/app/sound_matching.h"

#include "tests/audio/audio_test_support.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>

namespace quorv::test {

namespace {

constexpr double kSampleRate = 44100;
// The comparison runs on every eighth sample, each the mean of eight: what lies below
// about 2.7 kHz, an eighth of the work's size.
constexpr std::size_t kStep = 8;
// What is left of a sound once it is taken out with the gain of an imperfect match may
// match again at the same place: that is still the one sound.
constexpr double kSamePlaceSeconds = 0.05;
// Matches on less of a sound than this say little: a sound cut short by the end of the
// recording is judged on what was heard of it, but on this much at least.
constexpr double kShortestMatchSeconds = 0.3;

using Spectrum = std::vector<std::complex<double>>;

// In place, radix 2; the size is a power of two. `inverse` also divides by the size.
// The products are written out: std::complex's own would check each one for infinities.
void fft(Spectrum& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    std::vector<double> cosines(n / 2), sines(n / 2);
    for (std::size_t i = 0; i < n / 2; ++i) {
        const double angle = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        cosines[i] = std::cos(angle);
        sines[i] = inverse ? std::sin(angle) : -std::sin(angle);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::size_t half = length / 2, stride = n / length;
        for (std::size_t i = 0; i < n; i += length) {
            for (std::size_t j = 0; j < half; ++j) {
                const double wr = cosines[j * stride], wi = sines[j * stride];
                std::complex<double>& top = a[i + j];
                std::complex<double>& bottom = a[i + j + half];
                const double vr = bottom.real() * wr - bottom.imag() * wi;
                const double vi = bottom.real() * wi + bottom.imag() * wr;
                bottom = {top.real() - vr, top.imag() - vi};
                top = {top.real() + vr, top.imag() + vi};
            }
        }
    }
    if (inverse) {
        for (auto& x : a) x /= static_cast<double>(n);
    }
}

// x * y, written out for the reason above.
std::complex<double> times(const std::complex<double>& x, const std::complex<double>& y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

template <typename Sample>
std::vector<double> reduced(const std::vector<Sample>& samples) {
    std::vector<double> out(samples.size() / kStep);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double sum = 0;
        for (std::size_t j = 0; j < kStep; ++j) sum += samples[i * kStep + j];
        out[i] = sum / kStep;
    }
    return out;
}

std::vector<double> prefixEnergy(const std::vector<double>& x) {
    std::vector<double> sums(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) sums[i + 1] = sums[i] + x[i] * x[i];
    return sums;
}

}  // namespace

std::vector<Found> findSounds(const std::vector<std::int16_t>& recording,
                              const std::vector<std::vector<float>>& sounds, double enough) {
    std::vector<double> residual = reduced(recording);
    std::vector<std::vector<double>> templates;
    std::size_t longest = 0;
    for (const auto& sound : sounds) {
        templates.push_back(reduced(sound));
        longest = std::max(longest, templates.back().size());
    }
    std::size_t n = 1;
    while (n < residual.size() + longest) n <<= 1;
    std::vector<Spectrum> templateSpectra;
    std::vector<std::vector<double>> templateEnergy;
    for (const auto& t : templates) {
        Spectrum s(n);
        std::copy(t.begin(), t.end(), s.begin());
        fft(s, false);
        for (auto& x : s) x = std::conj(x);
        templateSpectra.push_back(std::move(s));
        templateEnergy.push_back(prefixEnergy(t));
    }
    const auto shortest = static_cast<std::size_t>(kShortestMatchSeconds * kSampleRate / kStep);

    std::vector<Found> found;
    for (int round = 0; round < 64; ++round) {
        Spectrum spectrum(n);
        std::copy(residual.begin(), residual.end(), spectrum.begin());
        fft(spectrum, false);
        const std::vector<double> energy = prefixEnergy(residual);
        Found best;
        std::size_t bestLag = 0;
        double bestGain = 0;
        for (std::size_t k = 0; k < templates.size(); ++k) {
            Spectrum product(n);
            for (std::size_t i = 0; i < n; ++i)
                product[i] = times(spectrum[i], templateSpectra[k][i]);
            fft(product, true);
            const std::size_t length = templates[k].size();
            for (std::size_t lag = 0; lag < residual.size(); ++lag) {
                const std::size_t overlap = std::min(length, residual.size() - lag);
                if (overlap < std::min(length, shortest)) break;
                const double heard = energy[lag + overlap] - energy[lag];
                const double own = templateEnergy[k][overlap];
                if (heard <= 0 || own <= 0) continue;
                const double match = product[lag].real() / std::sqrt(heard * own);
                if (match > best.match) {
                    best = {k, static_cast<double>(lag * kStep) / kSampleRate, match};
                    bestLag = lag;
                    bestGain = product[lag].real() / own;
                }
            }
        }
        if (best.match < enough) break;
        const bool again = std::any_of(found.begin(), found.end(), [&](const Found& f) {
            return f.sound == best.sound && std::abs(f.at - best.at) < kSamePlaceSeconds;
        });
        if (!again) found.push_back(best);
        const auto& t = templates[best.sound];
        for (std::size_t i = 0; i < t.size() && bestLag + i < residual.size(); ++i) {
            residual[bestLag + i] -= bestGain * t[i];
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.at < b.at; });
    return found;
}

std::string describe(const std::vector<Found>& found, const std::vector<std::string>& names) {
    std::ostringstream text;
    for (const Found& f : found) {
        text << "[" << (f.sound < names.size() ? names[f.sound] : "?") << " at " << f.at
             << " s, match " << f.match << "] ";
    }
    return found.empty() ? "nothing" : text.str();
}

ToneSpan loudestToneSpan(const std::vector<std::int16_t>& recording, double frequency) {
    constexpr std::size_t kWindow = 441;  // 10 ms
    constexpr std::size_t kHop = 44;      // about 1 ms
    std::vector<double> levels;
    for (std::size_t start = 0; start + kWindow <= recording.size(); start += kHop)
        levels.push_back(toneLevel(recording, start, kWindow, frequency));
    ToneSpan span;
    if (levels.empty()) return span;
    const auto loudest = std::max_element(levels.begin(), levels.end());
    const double half = *loudest / 2;
    auto first = loudest, last = loudest;
    while (first != levels.begin() && *(first - 1) >= half) --first;
    while (last + 1 != levels.end() && *(last + 1) >= half) ++last;
    // A window half full of the tone stands at half its level: the span of such windows
    // is as long as the tone, and begins half a window before it.
    const double hopSeconds = kHop / kSampleRate;
    span.level = *loudest;
    span.length = static_cast<double>(last - first + 1) * hopSeconds;
    span.start = static_cast<double>(first - levels.begin()) * hopSeconds + kWindow / kSampleRate / 2;
    return span;
}

}  // namespace quorv::test
