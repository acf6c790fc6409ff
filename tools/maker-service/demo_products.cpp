/*
 * Generates made-up products, packs them into zip parts kept in a cache folder, and publishes them
 * through a MakerService. A DemoProduct is planned into FileSpecs, whose bytes come from small
 * seeded generators; prepare_product deals the files out to parts, and kept_parts makes just those
 * parts that are not in the cache yet. The benchmark products with one file per part skip the
 * planning but use the same cache. Preparing comes before offer_demo or catalogue_json, which need
 * the part files and the installed size held in PreparedProduct. That size is worked out from the
 * plan, not from the cached archives, so both must follow the same generators.
 */
#include "demo_products.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "cover_image.hpp"
#include "zip_writer.hpp"

// Handed to posix_spawnp so that the child gets this process's environment; POSIX leaves it to the
// program to declare this variable.
extern char** environ;

namespace velnora::maker {

namespace fs = std::filesystem;

namespace {

// Raised whenever what a product's parts hold changes, so that older cached parts are made anew.
constexpr int kPartsFormat = 2;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// One file of an installed product, relative to the product folder.
struct FileSpec {
  // The kind picks the generator in file_bytes and the size rule in prepare_product. The last
  // branch there counts the planned size, so a new kind whose bytes can differ from its plan needs
  // a branch of its own.
  enum class Kind { cover, sound, text, binary };
  std::string path;
  Kind kind;
  std::size_t size = 0;  // not used for the cover, whose size is its encoding's
  // Start of the Noise sequence, and for a sound also the choice of pitch; for the cover it is
  // what make_cover_jpeg varies the picture by.
  std::uint32_t seed = 0;
};

// 32-bit FNV-1a: each byte is mixed in before the multiplication, and the product wraps modulo
// 2^32. Seeds and download counts come from it, so another hash would change the contents of newly
// made parts.
std::uint32_t hash_of(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// A small generator, so that the same product always gets the same bytes.
struct Noise {
  // The whole state is one 32-bit number that wraps on overflow. In such a generator the low bits
  // repeat soonest (the lowest one simply alternates), which is why the sound's noise is taken
  // from the top 16 bits.
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state;
  }
};

// Writes the lowest byte first whatever the machine's own order: 44100 is 0xAC44, so four bytes
// come out as 44 AC 00 00. `bytes` must be at most 4, the width of `v`.
void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The whole 4-byte frames of a sound file planned at `size` bytes, after its 44-byte header.
std::uint32_t sound_frames(std::size_t size) {
  // The floor of 48 keeps the unsigned subtraction from wrapping and leaves at least one frame. A
  // size of 50 gives 6 / 4 = 1 frame, so that file is really 48 bytes long.
  return static_cast<std::uint32_t>((std::max<std::size_t>(size, 48) - 44) / 4);
}

// The 44-byte header of a 16-bit stereo WAV file of `frames` frames.
std::string sound_header(std::uint32_t frames) {
  std::string out;
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the sound data. The sum
  // is 32 bits wide, so the whole file has to stay under 4 GiB.
  put_le(out, 36 + frames * 4, 4);
  out += "WAVEfmt ";
  // Length of the format fields that follow, up to the "data" tag.
  put_le(out, 16, 4);
  put_le(out, 1, 2);      // PCM
  put_le(out, 2, 2);      // stereo
  put_le(out, 44100, 4);  // frames per second
  // Bytes per second, then bytes per frame, then bits per sample; all three follow from two 16-bit
  // channels and must change together with them.
  put_le(out, 44100 * 4, 4);
  put_le(out, 4, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, frames * 4, 4);
  return out;
}

// A 16-bit stereo WAV file of `size` bytes: decaying tones over a little noise, which
// compresses about as badly as real recordings do.
std::string sound_file(std::size_t size, std::uint32_t seed) {
  const std::uint32_t frames = sound_frames(size);
  std::string out;
  out.reserve(44 + std::size_t{frames} * 4);
  out += sound_header(frames);
  Noise noise{seed};
  // Moves up from 55 Hz in semitones over three octaves: seed % 36 = 12 gives 110 Hz, and 35, the
  // highest, about 415 Hz.
  const double pitch = 55.0 * std::pow(2.0, (seed % 36) / 12.0);
  const double step = 2 * M_PI * pitch / 44100;
  // A new hit starts every 22050 frames, half a second. The envelope restarts at 1 there and has
  // fallen to about 0.09 just before the next one.
  const std::uint32_t hit = 44100 / 2;
  double phase = 0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double envelope = std::exp(-static_cast<double>(i % hit) / 9000.0);
    // The phase runs on across hits, so the sine itself has no break; only the envelope jumps.
    phase += step;
    const double tone = std::sin(phase) * envelope * 0.6;
    const double hiss = (static_cast<double>(noise.next() >> 16) / 65536.0 - 0.5) * 0.04;
    // The tone stays within 0.6 and the noise within 0.02, so the sum reaches at most 0.62 of full
    // scale and the conversion to 16 bits cannot overflow. Louder factors must keep that sum under
    // 1.
    const auto left = static_cast<std::int16_t>((tone + hiss) * 32767);
    const auto right = static_cast<std::int16_t>((tone * 0.9 - hiss) * 32767);
    put_le(out, static_cast<std::uint16_t>(left), 2);
    put_le(out, static_cast<std::uint16_t>(right), 2);
  }
  return out;
}

std::string text_file(const FileSpec& file_spec) {
  std::string out;
  Noise noise{file_spec.seed};
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preset name=\"" +
         fs::path(file_spec.path).stem().string() + "\">\n";
  // The 64 bytes leave room for one more line of at most 35 bytes and the closing tag of 10, so
  // the text ends below the planned size. Adding on the left, rather than subtracting from the
  // size, keeps a size under 64 from wrapping.
  while (out.size() + 64 < file_spec.size) {
    const std::uint32_t v = noise.next();
    char line[96];
    std::snprintf(line, sizeof line, "  <param id=\"%u\" value=\"%.4f\"/>\n", (v >> 8) % 512,
                  (v & 0xFFFF) / 65535.0);
    out += line;
  }
  out += "</preset>\n";
  return out;
}

std::string binary_file(const FileSpec& file_spec) {
  std::string out(file_spec.size, '\0');
  Noise noise{file_spec.seed};
  // Fills whole 4-byte words only; one to three bytes left at the end stay zero, and the length is
  // exactly the planned one. Words are copied in the machine's own byte order.
  for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
    const std::uint32_t v = noise.next();
    std::memcpy(&out[i], &v, 4);
  }
  return out;
}

// The files of a product, the cover first; the sound files share `sound_bytes`.
std::vector<FileSpec> plan_files(const DemoProduct& product) {
  const std::uint32_t seed = hash_of(product.key);
  std::vector<FileSpec> files;
  // prepare_product relies on the cover being at index 0: it takes the cover's seed from the front
  // of the list and puts that entry into the first part.
  files.push_back({"CoverImage.jpg", FileSpec::Kind::cover, 0, seed});
  // Sound paths are gathered first and added last, because the share of each one is known only
  // once they have all been counted.
  std::vector<std::string> sounds;
  const auto add = [&](std::string path, FileSpec::Kind kind, std::size_t size) {
    files.push_back({std::move(path), kind, size, hash_of(path) ^ seed});
  };
  const std::string& name = product.name;
  if (product.tag == "sdk") {
    for (const char* kind :
         {"Kicks/Kick", "Snares/Snare", "Hats/Hat", "Loops/120 BPM/Loop", "One Shots/Shot"}) {
      // The path splits into folder and base name: "Loops/120 BPM/Loop" for Nebula Drums gives
      // "Samples/Loops/120 BPM/Nebula Drums Loop 01.wav".
      const fs::path stem(kind);
      for (int i = 1; i <= product.sounds_per_kind; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, " %02d", i);
        sounds.push_back("Samples/" + stem.parent_path().string() + "/" + name + " " +
                         stem.filename().string() + number + ".wav");
      }
    }
    for (int i = 1; i <= 6; ++i)
      add("Presets/Serum/" + name + " Patch " + std::to_string(i) + ".fxp", FileSpec::Kind::text,
          6000);
  } else if (product.tag == "plugin") {
    add("Plugin/VST3/" + name + ".vst3/Contents/x86_64-win/" + name + ".vst3",
        FileSpec::Kind::binary, 3 * kMiB / 2);
    add("Plugin/CLAP/" + name + ".clap", FileSpec::Kind::binary, kMiB);
    for (int i = 1; i <= 8; ++i)
      add("Presets/Factory/" + name + " " + std::to_string(i) + ".vstpreset", FileSpec::Kind::text,
          3000);
    for (int i = 1; i <= 4; ++i)
      sounds.push_back("Resources/Impulses/IR " + std::to_string(i) + ".wav");
  } else {
    // Any tag other than sdk and plugin lands here, not only booster.
    for (int i = 1; i <= 5; ++i)
      add("Chains/" + name + " " + std::to_string(i) + ".chain", FileSpec::Kind::text, 4000);
    for (int i = 1; i <= 6; ++i)
      sounds.push_back("Samples/Layers/Layer " + std::to_string(i) + ".wav");
  }
  add("Documentation/Read Me.txt", FileSpec::Kind::text, 2000);
  // Rounds down: 2 MiB over the six booster layers is 349525 bytes each, of which sound_frames
  // keeps 87370 frames, a file of 349524 bytes. The division sits inside the loop, so a plan
  // without sounds never divides by zero.
  for (const std::string& sound : sounds)
    add(sound, FileSpec::Kind::sound,
        static_cast<std::size_t>(product.sound_bytes / sounds.size()));
  return files;
}

// The cover is encoded once by the caller and handed in, since its bytes may have been padded and
// cannot be made again from the FileSpec alone.
std::string file_bytes(const FileSpec& file_spec, const std::string& cover) {
  switch (file_spec.kind) {
    case FileSpec::Kind::cover:
      return cover;
    case FileSpec::Kind::sound:
      return sound_file(file_spec.size, file_spec.seed);
    case FileSpec::Kind::text:
      return text_file(file_spec);
    case FileSpec::Kind::binary:
      return binary_file(file_spec);
  }
  // Reached only by a value outside the enum; leaving out a default lets the compiler point at a
  // kind that has no case.
  return {};
}

// The folders that lead to `path`, outermost first, each ending with "/".
std::vector<std::string> parent_folders(const std::string& path) {
  // "Samples/Kicks/a.wav" gives "Samples/" and then "Samples/Kicks/"; a file at the top, such as
  // the cover, gives an empty list.
  std::vector<std::string> folders;
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    folders.push_back(path.substr(0, slash + 1));
  return folders;
}

Status write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check brings out a failure to flush the last bytes. A file that could not
  // be opened fails the same check, as the write then does nothing.
  out.close();
  if (!out) return make_error("cannot write " + file.string());
  return {};
}

// Runs a program found through PATH and waits for it. `args` must hold at least the program's
// name. Only exit status 0 counts as success; a child ended by a signal is a failure too.
Status run_command(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<char*> argv;
  // The spawn call wants pointers to mutable characters but does not write through them; `args`
  // owns the strings and outlives the call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the folder in the child alone; this process keeps its own working folder, which
  // relative cache paths depend on.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly, so any value but 0 means that there is no
  // child to wait for.
  if (spawned != 0) return make_error("cannot start " + args[0] + " (is it installed?)");
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return make_error(args[0] + " failed");
  return {};
}

// Deflate64 has no packaged encoder: the files are laid out in a folder and 7zz packs them.
Status make_deflate64_part(const std::vector<const FileSpec*>& files, const std::string& cover,
                           const fs::path& target) {
  const fs::path stage = target.string() + ".stage";
  std::error_code error;
  // An earlier run that returned early can have left its stage behind, and whatever stayed there
  // would be packed along with the new files.
  fs::remove_all(stage, error);
  for (const FileSpec* file_spec : files) {
    fs::create_directories((stage / file_spec->path).parent_path(), error);
    if (error) return make_error(error.message());
    if (Status s = write_file(stage / file_spec->path, file_bytes(*file_spec, cover)); !s) return s;
  }
  // The target is made absolute because 7zz runs inside the stage, where a relative path would
  // point elsewhere; packing "." keeps the stage's own name out of the entries. The type is given
  // outright since the target's name ends in ".partial".
  Status packed = run_command(
      {"7zz", "a", "-tzip", "-mm=Deflate64", "-bso0", "-bsp0", fs::absolute(target).string(), "."},
      stage);
  fs::remove_all(stage, error);
  return packed;
}

// The writer's method for a kind it writes itself; no default, so a new kind is a
// compiler warning here rather than a quiet deflate part.
Method zip_method(PartKind kind) {
  switch (kind) {
    case PartKind::stored:
      return Method::stored;
    case PartKind::deflate:
    case PartKind::deflate64:  // made by 7zz instead
      return Method::deflate;
    case PartKind::bzip2:
      return Method::bzip2;
    case PartKind::xz:
      return Method::xz;
    case PartKind::zstd:
      return Method::zstd;
  }
  return Method::deflate;
}

Status make_part(PartKind kind, const std::vector<const FileSpec*>& files, const std::string& cover,
                 const fs::path& target) {
  if (kind == PartKind::deflate64) return make_deflate64_part(files, cover, target);
  const Method method = zip_method(kind);
  ZipWriter writer;
  // Remembers the folders already written, so files that share one do not repeat its entry. The
  // set belongs to one part, so another part can hold the same folder again and each archive
  // stands by itself.
  std::set<std::string> folders;
  for (const FileSpec* file_spec : files) {
    for (const std::string& folder : parent_folders(file_spec->path))
      if (folders.insert(folder).second) writer.add_folder(folder);
    if (Status s = writer.add_file(file_spec->path, file_bytes(*file_spec, cover), method); !s)
      return s;
  }
  return write_file(target, writer.finish());
}

// Fills the fields that the products have in common; sounds_per_kind and cover_bytes keep their
// defaults, and callers that need others set them on the result.
DemoProduct product(std::string key, std::string name, std::string tag, std::string specs,
                    std::string description, std::string date, std::vector<PartKind> parts,
                    std::uint64_t sound_bytes) {
  return DemoProduct{std::move(key),         std::move(name), std::move(tag),   std::move(specs),
                     std::move(description), std::move(date), std::move(parts), sound_bytes};
}

// The `count` part files of the product `key` kept in `cache`, each made by
// `make(part, file)` (parts counted from 0) where it is not there yet: written beside its
// place and renamed there, so that a part file that is there is whole.
Result<std::vector<fs::path>> kept_parts(
    const fs::path& cache, const std::string& key, std::size_t count,
    const std::function<Status(std::size_t part, const fs::path& file)>& make) {
  // Raising kPartsFormat leads to a new folder, such as "prism-eq-v2" for 2, and leaves the old
  // one alone.
  const fs::path folder = cache / (key + "-v" + std::to_string(kPartsFormat));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return make_error("cannot make " + folder.string() + ": " + error.message());
  std::vector<fs::path> files;
  for (std::size_t part = 0; part < count; ++part) {
    const fs::path target = folder / (std::to_string(part + 1) + ".zip");
    files.push_back(target);
    // Only the presence of the file is checked, not its contents. If a plan or generator changes
    // under the same format number, old parts are served while the installed size is worked out
    // from the new plan.
    if (fs::is_regular_file(target, error)) continue;
    const fs::path partial = target.string() + ".partial";
    // Clears what an interrupted run left; 7zz would otherwise add to that archive instead of
    // starting a new one. A file that is not there is no error.
    fs::remove(partial, error);
    if (Status made = make(part, partial); !made) return made.error();
    fs::rename(partial, target, error);
    if (error) return make_error("cannot keep " + target.string() + ": " + error.message());
  }
  return files;
}

}  // namespace

const std::vector<DemoProduct>& demo_products() {
  using K = PartKind;
  // Built once, at the first call, and kept until the program ends, so the reference stays valid.
  // The length of each kind list is the number of parts, and between them the lists use every
  // archive method that make_part handles.
  static const std::vector<DemoProduct> products = {
      product("nebula-drums", "Nebula Drums", "sdk", "20 one-shots and loops, 44.1 kHz / 16-bit",
              "Punchy electronic drums with airy tails.", "2024-03-14", {K::deflate, K::stored},
              4 * kMiB),
      product("tidal-textures", "Tidal Textures", "sdk", "Ambient loops, 44.1 kHz / 16-bit",
              "Slow evolving textures recorded by the sea.", "2024-06-02", {K::bzip2, K::xz},
              3 * kMiB),
      product("granite-keys", "Granite Keys", "sdk", "Piano one-shots and presets",
              "A felt piano sampled in a stone hall.", "2025-01-20", {K::zstd, K::deflate},
              4 * kMiB),
      product("velvet-compressor", "Velvet Compressor", "plugin", "VST3 and CLAP, 64-bit",
              "A smooth bus compressor with a vintage character.", "2024-09-09", {K::deflate64},
              2 * kMiB),
      product("prism-eq", "Prism EQ", "plugin", "VST3 and CLAP, 64-bit",
              "A six-band equaliser with a spectrum view.", "2025-02-11", {K::deflate, K::zstd},
              kMiB),
      product("halo-reverb", "Halo Reverb", "plugin", "VST3 and CLAP, 64-bit",
              "Convolution halls and plates.", "2025-04-30", {K::xz}, 2 * kMiB),
      product("punch-booster", "Punch Booster", "booster", "5 chains, 6 layers",
              "Adds weight and snap to drums.", "2024-11-05", {K::stored}, 2 * kMiB),
      product("air-booster", "Air Booster", "booster", "5 chains, 6 layers",
              "Opens up the top end of a mix.", "2025-05-18", {K::deflate, K::bzip2}, 2 * kMiB),
  };
  return products;
}

DemoProduct large_demo_product() {
  using K = PartKind;
  return product("orchestral-studio", "Orchestral Studio", "sdk",
                 "Full orchestra, 44.1 kHz / 16-bit, 4 parts",
                 "Strings, brass, woodwinds and percussion for scoring.", "2025-06-01",
                 {K::deflate, K::deflate, K::deflate, K::deflate}, 400 * kMiB);
}

// Both parts are made in full on disk. It is offer_demo that recognises this key and answers the
// second address with 404, so the key and the two-part list belong together.
DemoProduct missing_part_demo_product() {
  using K = PartKind;
  return product("missing-part", "Broken Strings", "sdk", "Violin loops, 44.1 kHz / 16-bit",
                 "Its second part is missing from the server.", "2025-07-01",
                 {K::stored, K::stored}, kMiB);
}

DemoProduct many_parts_demo_product() {
  DemoProduct made = product("session-strings", "Session Strings", "sdk",
                             "String sessions, 44.1 kHz / 16-bit, 100 parts",
                             "A hundred takes of a string section, one part each.", "2025-08-01",
                             std::vector<PartKind>(100, PartKind::deflate), 2000 * kMiB);
  // With six presets and the read-me ahead of them, the sounds start at index 8 of the plan, so
  // the first goes to part 8, and after part 100 the dealing wraps round to parts 1 to 7.
  made.sounds_per_kind = 20;  // 100 sound files of 20 MiB: one in each part
  return made;
}

DemoProduct large_cover_demo_product() {
  DemoProduct made = product("poster-pads", "Poster Pads", "sdk", "Pads, 44.1 kHz / 16-bit",
                             "Its cover file is 60 MiB.", "2025-08-02", {PartKind::stored}, kMiB);
  // prepare_product pads the encoded JPEG up to this size before anything is packed or counted.
  made.cover_bytes = 60 * kMiB;
  return made;
}

namespace {

// A benchmark product of `parts` parts, each of one sound file "Samples/TITLE N.wav" of
// `file_bytes` bytes (silent, or decaying tones as prepare_product makes them), which `add` packs
// into the part's archive; the first part also holds the cover, stored. Made in `cache` as
// prepare_product makes parts.
Result<PreparedProduct> prepare_one_file_parts(
    const fs::path& cache, DemoProduct product, const std::string& title, std::size_t file_bytes,
    bool silent,
    const std::function<Status(ZipWriter&, const std::string& name, const std::string& data)>&
        add) {
  // The count and the cover are taken while `product` still holds its values; it is moved into
  // `prepared` below.
  const std::size_t parts = product.parts.size();
  Result<std::string> cover = make_cover_jpeg(product.tag, hash_of(product.key));
  if (!cover) return cover.error();
  PreparedProduct prepared{std::move(product), {}, 0};
  const std::uint32_t frames = sound_frames(file_bytes);
  // Must match what the callback below writes: header plus whole frames in each part, and the
  // cover once.
  prepared.installed_bytes = cover->size() + parts * (44 + std::size_t{frames} * 4);
  auto made = kept_parts(
      cache, prepared.product.key, parts, [&](std::size_t part, const fs::path& file) -> Status {
        ZipWriter writer;
        if (part == 0)
          if (Status added = writer.add_file("CoverImage.jpg", *cover, Method::stored); !added)
            return added;
        writer.add_folder("Samples/");
        // Also the number in the file's name, so both start at 1; for decaying tones it picks the
        // pitch as well, a semitone higher with each part.
        const auto seed = static_cast<std::uint32_t>(part + 1);
        std::string sound;
        if (silent) {
          sound = sound_header(frames);
          sound.resize(sound.size() + std::size_t{frames} * 4, '\0');
        } else {
          sound = sound_file(file_bytes, seed);
        }
        const std::string name = "Samples/" + title + " " + std::to_string(seed) + ".wav";
        if (Status added = add(writer, name, sound); !added) return added;
        return write_file(file, writer.finish());
      });
  if (!made) return made.error();
  prepared.part_files = std::move(*made);
  return prepared;
}

}  // namespace

Result<PreparedProduct> prepare_wide_window_product(const fs::path& cache) {
  constexpr int kParts = 8;
  // Larger than the window, so that a decoder fills the window the frame declares whole.
  constexpr std::size_t kFileBytes = 144 * kMiB;
  // The sound total passed on is not read on this path, since the plan is skipped; the real size
  // comes from kFileBytes.
  return prepare_one_file_parts(
      cache,
      product("wide-window", "Wide Window", "sdk", "Silence, 44.1 kHz / 16-bit, 8 parts",
              "Each part's one file is compressed with a 128 MiB window.", "2025-08-03",
              std::vector<PartKind>(kParts, PartKind::zstd), kParts * kFileBytes),
      "Silence", kFileBytes, /*silent=*/true,
      [](ZipWriter& writer, const std::string& name, const std::string& data) {
        // 27 is the window's base-2 logarithm: 2^27 bytes are 128 MiB, less than the 144 MiB of
        // each file.
        return writer.add_zstd_file(name, data, 27);
      });
}

Result<std::vector<PreparedProduct>> prepare_large_dictionary_products(const fs::path& cache) {
  // Each file a little larger than its dictionary, so that the decoder fills the one declared.
  struct Made {
    DemoProduct product;
    std::size_t file_bytes;
    std::uint32_t dictionary;
  };
  // Both files are 8 MiB larger than their dictionaries: 72 over 64 and 264 over 256. A change to
  // one number of a pair needs the other checked.
  const Made made[] = {
      {product("deep-hall", "Deep Hall", "sdk", "Hall recordings, 44.1 kHz / 16-bit, 4 parts",
               "Each part's one file is packed for a 64 MiB dictionary, as xz -9 packs.",
               "2025-08-04", std::vector<PartKind>(4, PartKind::xz), 4 * 72 * kMiB),
       72 * kMiB, 64 << 20},
      {product("cathedral", "Cathedral", "sdk", "One long take, 44.1 kHz / 16-bit",
               "Its one file is packed for a 256 MiB dictionary, as 7-Zip's -mx9 packs.",
               "2025-08-05", {PartKind::xz}, 264 * kMiB),
       264 * kMiB, 256 << 20},
  };
  std::vector<PreparedProduct> prepared;
  for (const Made& one : made) {
    auto ready = prepare_one_file_parts(
        cache, one.product, "Take", one.file_bytes, /*silent=*/false,
        [&](ZipWriter& writer, const std::string& name, const std::string& data) {
          return writer.add_xz_file(name, data, one.dictionary);
        });
    // One failure gives up the whole list, but parts already finished stay in the cache and are
    // reused by the next run.
    if (!ready) return ready.error();
    prepared.push_back(std::move(*ready));
  }
  return prepared;
}

// Gives information records alone, with no part made for them: one has a tag of 1 MiB and 300
// addresses, the other two million address entries. Such records suit the `unmade` argument of
// offer_demo.
std::vector<ProductInfo> hostile_bench_products(const MakerService& service) {
  ProductInfo long_tag;
  long_tag.product_key = "long-tag";
  long_tag.product_name = "Long Tag";
  long_tag.file_name = "long-tag.zip";
  long_tag.tag = std::string(1 << 20, 't');
  for (int i = 0; i < 300; ++i)
    long_tag.urls.push_back(service.url("/missing/long-tag/" + std::to_string(i) + ".zip"));
  ProductInfo empty;
  empty.product_key = "empty-addresses";
  empty.product_name = "Empty Addresses";
  empty.file_name = "empty-addresses.zip";
  empty.urls.assign(2'000'000, "");
  return {long_tag, empty};
}

// Builds its 4096 one-file archives in memory and offers them at once, so it needs neither the
// cache nor a prepare call. Only the first part gets a stall; every part asks for its connection
// to be closed.
void offer_unending_product(MakerService& service) {
  ProductInfo info;
  info.product_key = "unending";
  info.product_name = "Unending";
  info.file_name = "unending.zip";
  std::vector<Answer> parts;
  for (int i = 0; i < 4096; ++i) {
    ZipWriter writer;
    (void)writer.add_file("part-" + std::to_string(i) + ".txt", std::to_string(i), Method::stored);
    Answer part = Answer::bytes(writer.finish());
    part.close_connection = true;
    if (i == 0) part.stall_after = 10;
    parts.push_back(std::move(part));
  }
  service.offer_product(std::move(info), std::move(parts));
}

Result<PreparedProduct> prepare_product(const DemoProduct& product, const fs::path& cache) {
  if (product.parts.empty()) return make_error("a demo product needs a part");
  // The parts below hold pointers into this list, so it must stay unchanged until kept_parts
  // returns.
  const std::vector<FileSpec> files = plan_files(product);
  Result<std::string> cover = make_cover_jpeg(product.tag, files.front().seed);
  if (!cover) return cover.error();
  // A cover_bytes at or below the encoded size changes nothing; otherwise the cover ends up
  // exactly that long. This has to come before the sizes are added up and the parts are made, as
  // both use the padded cover.
  if (product.cover_bytes > cover->size()) {
    // Readers of the image stop at its end; what follows only makes the file large.
    FileSpec padding{"", FileSpec::Kind::binary,
                     static_cast<std::size_t>(product.cover_bytes - cover->size()), 0};
    *cover += binary_file(padding);
  }

  // What the files will hold: a sound file keeps whole frames and a text file whole lines,
  // so their sizes are a little under the planned ones.
  PreparedProduct prepared{product, {}, 0};
  for (const FileSpec& file_spec : files) {
    if (file_spec.kind == FileSpec::Kind::cover)
      prepared.installed_bytes += cover->size();
    else if (file_spec.kind == FileSpec::Kind::sound)
      prepared.installed_bytes += 44 + std::size_t{sound_frames(file_spec.size)} * 4;
    else if (file_spec.kind == FileSpec::Kind::text)
      prepared.installed_bytes += text_file(file_spec).size();
    else
      prepared.installed_bytes += file_spec.size;
  }

  const std::size_t count = product.parts.size();
  auto parts = kept_parts(cache, product.key, count, [&](std::size_t part, const fs::path& file) {
    // The cover goes into the first part; the other files are dealt out in turn.
    std::vector<const FileSpec*> mine;
    // With two parts, files 1, 3, 5 go to the first and 2, 4, 6 to the second; index 0, the cover,
    // is kept out of the turn.
    for (std::size_t i = 0; i < files.size(); ++i)
      if ((i == 0 && part == 0) || (i > 0 && (i - 1) % count == part)) mine.push_back(&files[i]);
    // The explicit Status in the returns below gives the lambda one return type, which it needs
    // because it names none.
    if (Status made = make_part(product.parts[part], mine, *cover, file); !made)
      return Status(make_error("cannot make part " + std::to_string(part + 1) + " of " +
                               product.name + ": " + made.message()));
    return Status();
  });
  if (!parts) return parts.error();
  prepared.part_files = std::move(*parts);
  return prepared;
}

std::string size_text(std::uint64_t bytes) {
  // Steps are 1024-based: 3 MiB gives "3.00 MB" and 1.5 GiB "1.50 GB". Rounding comes after the
  // unit is chosen, so a size just under 1 GiB reads "1024.00 MB".
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  char text[32];
  if (bytes >= kGiB)
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / kGiB);
  else
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / kMiB);
  return text;
}

namespace {

nlohmann::ordered_json catalogue_record(const std::string& key, const std::string& name,
                                        const std::string& tag, std::uint64_t bytes) {
  // The ordered type writes the keys in the order they are set here, where the plain nlohmann type
  // would sort them.
  nlohmann::ordered_json record;
  record["productKey"] = key;
  record["name"] = name;
  record["tag"] = tag;
  record["size"] = size_text(bytes);
  return record;
}

}  // namespace

namespace {

nlohmann::ordered_json catalogue_list(const std::vector<PreparedProduct>& products) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The size shown is that of the installed files, not of the zip parts to be downloaded.
  for (const PreparedProduct& prepared : products)
    list.push_back(catalogue_record(prepared.product.key, prepared.product.name,
                                    prepared.product.tag, prepared.installed_bytes));
  return list;
}

}  // namespace

std::string catalogue_json(const std::vector<PreparedProduct>& products) {
  return catalogue_list(products).dump();
}

void offer_demo(MakerService& service, const std::vector<PreparedProduct>& products,
                const std::vector<ProductInfo>& unmade) {
  for (const PreparedProduct& prepared : products) {
    const DemoProduct& product = prepared.product;
    ProductInfo info;
    info.message = "ok";
    info.file_name = product.key + ".zip";
    info.product_name = product.name;
    info.product_key = product.key;
    // Between 100 and 999, and the same at every run because it depends on the key alone.
    info.download_count = 100 + hash_of(product.key) % 900;
    info.tag = product.tag;
    info.specs = product.specs;
    info.description = product.description;
    info.release_date = product.release_date;
    std::vector<Answer> parts;
    // Answers keep the order of the parts, so entry 1 of the offered addresses is the second part.
    for (const fs::path& file : prepared.part_files) parts.push_back(Answer::from_file(file));
    const ProductInfo offered = service.offer_product(std::move(info), std::move(parts));
    // The addresses are known only once the product has been offered, so the 404 is put
    // afterwards. Cutting off the length of the service's base address leaves the path that put
    // expects.
    if (product.key == missing_part_demo_product().key && offered.urls.size() > 1)
      service.put(offered.urls[1].substr(service.url("").size()),
                  Answer::text(404, "not found", "text/plain"));
  }
  nlohmann::ordered_json catalogue = catalogue_list(products);
  for (const ProductInfo& info : unmade) {
    // These products have no part files here, so only their information is offered, under the key
    // that the catalogue lists; their size of 0 shows as "0.00 MB".
    service.offer(info.product_key, Answer::text(200, info.to_json(), "application/json"));
    // The catalogue shows a plain tag; the information's own may be anything.
    catalogue.push_back(catalogue_record(info.product_key, info.product_name, "sdk", 0));
  }
  // Comes last because the list must already hold both the prepared and the unmade products when
  // it is turned into text.
  service.put("/products", Answer::text(200, catalogue.dump(), "application/json"));
}

}  // namespace velnora::maker
