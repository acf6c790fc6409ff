// Writes a corpus resembling an audio product: 16-bit stereo PCM tracks of assorted lengths (tones,
// harmonics, envelopes and noise, which compress about as poorly as real recordings) and a share of
// text files. Usage: zip-bench-corpus OUT_DIR TOTAL_MB
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Fills a folder with generated PCM tracks, effects and text until their sizes add up to the
// requested total. File sizes, noise and words are all drawn from this one generator state, which
// starts from a fixed value, so the same total repeats the same draws. Adding, removing or
// reordering a draw or a file changes all that come after it.
std::uint64_t rng_state = 0x9E3779B97F4A7C15ull;
std::uint32_t next_random() {
  // The state must never be 0, as shifts and xors would keep it there. No step turns another value
  // into 0.
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return static_cast<std::uint32_t>(rng_state);
}

void write_track(const std::filesystem::path& path, std::size_t bytes, int seed) {
  // Left and right samples alternate, two bytes each.
  std::vector<std::int16_t> samples(bytes / 2);
  double base = 110.0 * (1 + seed % 7);
  double phase[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    double t = static_cast<double>(i / 2) / 44100.0;
    double envelope = 0.55 + 0.45 * std::sin(t * 0.7 + seed);
    double freq = base * (1.0 + 0.02 * std::sin(t * 3.1));
    double v = 0;
    for (int h = 0; h < 4; ++h) {
      // The phase is summed step by step because the frequency wobbles; computing it from t and
      // the current frequency would make the wave jump.
      phase[h] += 2 * M_PI * freq * (h + 1) / 44100.0;
      // The four harmonics add up to at most 1.58, so with the factor 9000 and noise of 600 a
      // sample stays below 15,000 and fits 16 bits.
      v += std::sin(phase[h]) / (h + 1.5);
    }
    int noise = static_cast<int>(next_random() % 1200) - 600;
    int left = static_cast<int>(v * 9000 * envelope) + noise;
    int right = static_cast<int>(v * 8000 * envelope) + noise / 2;
    samples[i] = static_cast<std::int16_t>(left);
    samples[i + 1] = static_cast<std::int16_t>(right);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

void write_text(const std::filesystem::path& path, std::size_t bytes, int seed) {
  static const char* words[] = {"sound", "loop",  "track", "level", "voice", "ambient",
                                "drum",  "synth", "fade",  "cue",   "mix",   "tempo"};
  std::string text;
  int line = 0;
  while (text.size() < bytes) {
    text += "[" + std::to_string(seed) + ":" + std::to_string(line++) + "] ";
    for (int w = 0; w < 9; ++w) text += std::string(words[next_random() % 12]) + " ";
    text += "\n";
  }
  // The last line usually runs past the size and is cut.
  text.resize(bytes);
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip-bench-corpus OUT_DIR TOTAL_MB\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  // The shift makes the unit MiB. Text that is no number gives 0.
  std::size_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  std::filesystem::create_directories(out / "music");
  std::filesystem::create_directories(out / "effects");
  std::filesystem::create_directories(out / "text");
  std::size_t written = 0;
  // One long ambience of a fifth of the corpus, then tracks of 2 to 17 MB and short effects, with
  // text making up about 3%.
  write_track(out / "music" / "ambience.pcm", total / 5, 99);
  written += total / 5;
  for (int i = 0; written < total * 97 / 100; ++i) {
    if (i % 3 == 2) {
      // 64 to 963 KiB.
      std::size_t size = (64 + next_random() % 900) << 10;
      write_track(out / "effects" / ("fx" + std::to_string(i) + ".pcm"), size, i);
      written += size;
    } else {
      // 2 to 17 MiB.
      std::size_t size = (2 + next_random() % 16) << 20;
      write_track(out / "music" / ("track" + std::to_string(i) + ".pcm"), size, i);
      written += size;
    }
  }
  // Text fills what the tracks left. The last file may pass the total by less than its own size,
  // at most 203 KiB.
  for (int i = 0; written < total; ++i) {
    std::size_t size = (4 + next_random() % 200) << 10;
    write_text(out / "text" / ("notes" + std::to_string(i) + ".txt"), size, i);
    written += size;
  }
  return 0;
}
