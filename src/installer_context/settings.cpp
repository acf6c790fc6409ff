#include "installer_context/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>

#include "common/file_descriptor.hpp"
#include "common/temporary_file.hpp"
#include "installer_context/config_lock.hpp"
#include "installer_context/in_place_write.hpp"
#include "installer_context/library_reader.hpp"
#include "installer_context/os_error.hpp"

namespace velnora {
namespace {

// The whole file, or errno (reading, not opening, failed when `opened` is set);
// `regular` is false when what was opened is not a regular file, which is then not read.
// `info` is what the opened file was when it was read.
struct FileText {
  std::string text;
  int error = 0;
  bool opened = false;
  bool regular = true;
  struct stat info {};
};

FileText read_whole(const std::filesystem::path& path) {
  FileText result;
  // Without waiting: a FIFO would otherwise block the open until a writer came.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    result.error = errno;
    return result;
  }
  result.opened = true;
  struct stat& info = result.info;
  if (::fstat(fd.get(), &info) != 0) {
    result.error = errno;
    return result;
  }
  // A device such as /dev/zero never ends; a folder cannot be read.
  if (!S_ISREG(info.st_mode)) {
    result.regular = false;
    return result;
  }
  if (info.st_size > 0) result.text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      return result;
    }
    if (got == 0) return result;
    result.text.append(buffer, static_cast<std::size_t>(got));
  }
}

// config.json as a load finds it: the library, and whether it could be read; the
// text is kept only when it could not, to be set aside before a change. `settled`
// fails when the file holds a write that was cut off and could not be finished or
// undone: it is then read as that would leave it, but a change may not be made.
struct LoadedFile {
  Settings settings;
  bool library_readable = true;
  std::string text;
  Status settled;
};

// Finishes or undoes `write`, cut off in `read`, the file `file` as it was just read.
Status settle_file(const std::filesystem::path& file, const FileText& read,
                   const UnfinishedWrite& write) {
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return stop("Failed to open config file for writing", errno);
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return stop("Failed to open config file for writing", errno);
  // Only the file as it was read: its content says where the write stands.
  if (now.st_dev != read.info.st_dev || now.st_ino != read.info.st_ino ||
      now.st_size != read.info.st_size)
    return make_error("Failed to write updated config to file: it changed while it was read");
  if (Status settled = settle(fd.get(), write); !settled)
    return make_error("Failed to write updated config to file: " + settled.message());
  return {};
}

// `file` is read; `config` (config.json as named) is what a failure names. A write
// cut off in it is finished or undone when `may_settle` (the config lock is held,
// so no write is under way), and is read as that leaves it either way.
Result<LoadedFile> load_file(const std::filesystem::path& file, const std::filesystem::path& config,
                             bool may_settle) {
  FileText read = read_whole(file);
  if (!read.opened) return stop("Failed to open config file", read.error);
  if (!read.regular) return config_not_regular(config);
  if (read.error) return stop("Failed to parse JSON from file", read.error);
  LoadedFile loaded;
  std::string_view text = read.text;
  // Every write of the library writes one the loader takes whole; a record over any other
  // text is no write of ours, and the file is read as it stands.
  const auto is_library = [](std::string_view candidate) {
    auto reading = read_library(candidate);
    return reading && reading->readable;
  };
  if (auto unfinished = find_unfinished_write(text, is_library)) {
    text = text.substr(unfinished->offset, unfinished->length);
    if (may_settle) loaded.settled = settle_file(file, read, *unfinished);
  }
  auto reading = read_library(text);
  if (!reading) return make_error("Failed to parse JSON from file: " + reading.message());

  loaded.settings.product_library = std::move(reading->library);
  loaded.library_readable = reading->readable;
  if (!loaded.library_readable) loaded.text = std::string(text);
  return loaded;
}

// Keeps the unreadable `text` of config.json as a new file beside it, flushed to
// disk, before config.json is written over.
Status keep_aside(const std::filesystem::path& config, std::string_view text, mode_t mode) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string base = config.string() + ".unreadable-" + stamp;
  for (int attempt = 1;; ++attempt) {
    std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid()) {
      if (errno == EEXIST && attempt < 1000) continue;
      return stop("Failed to keep the unreadable config file aside", errno);
    }
    int error = write_all(fd.get(), text);
    if (!error && ::fsync(fd.get()) != 0) error = errno;
    if (!error) error = fd.close();
    if (error) {
      ::unlink(name.c_str());
      return stop("Failed to keep the unreadable config file aside", error);
    }
    return {};
  }
}

// Removes temporary files that a write cut off (its process killed) left beside
// `file`: only names of the shape this program gives them (temporary_file.hpp),
// never a file of the user's. Only called under the config lock: no write is
// under way then, so every one found is stale. Failures are ignored; the next
// start tries again.
void remove_stale_temporaries(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::string file_name = file.filename().string();
  fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (is_temporary_of(entry->path().filename().native(), file_name) &&
        entry->symlink_status(ignored).type() == fs::file_type::regular)
      fs::remove(entry->path(), ignored);
  }
}

// The file that holds the library: config.json, or the file it links to, so that
// a change is written beside that file and renamed over it, and the link stays.
std::filesystem::path library_file(const std::filesystem::path& config) {
  std::error_code error;
  if (!std::filesystem::is_symlink(config, error)) return config;
  auto target = std::filesystem::canonical(config, error);
  return error ? config : target;
}

// Writes `settings` over the open `fd` in place (see in_place_write.hpp), so that
// a kill at any moment leaves the old library or the new one, flushed to disk.
Status write_in_place(int fd, const Settings& settings) {
  const auto produce = [&](const TextSink& sink) {
    return write_config_indented(settings.product_library, sink);
  };
  std::uint64_t length = 0;
  (void)produce([&](std::string_view piece) -> Status {
    length += piece.size();
    return {};
  });
  if (Status written = velnora::write_in_place(fd, length, produce); !written)
    return make_error("Failed to write updated config to file: " + written.message());
  return {};
}

// Replaces config.json by `settings` in one step: a temporary file in the same
// folder is written, flushed to disk and renamed over it, so a failed or cut-off
// write leaves the previous file whole. Where the folder takes no new file (it is
// not ours to write, while config.json is), or where config.json has more than one
// hard link (a rename would leave the others with the old library), `open_config`,
// config.json opened for reading and writing, is written in place instead.
Status replace_config(const std::filesystem::path& config, int open_config,
                      const Settings& settings, const struct stat& info) {
  if (info.st_nlink > 1) return write_in_place(open_config, settings);
  std::string temporary =
      (config.parent_path() / temporary_pattern(config.filename().string())).string();
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == EACCES || errno == EPERM || errno == EROFS)
      return write_in_place(open_config, settings);
    return stop("Failed to write updated config to file", errno);
  }
  auto fail = [&](int code) {
    ::unlink(temporary.c_str());
    return stop("Failed to write updated config to file", code);
  };
  if (::fchmod(fd.get(), info.st_mode & 07777) != 0) return fail(errno);
  if (Status saved = Settings::save(fd.get(), settings); !saved) {
    ::unlink(temporary.c_str());
    return make_error("Failed to write updated config to file: " + saved.message());
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (int error = fd.close()) return fail(error);
  if (::rename(temporary.c_str(), config.c_str()) != 0) return fail(errno);
  // Makes the rename itself durable; the new content is in place either way.
  std::string folder = config.has_parent_path() ? config.parent_path().string() : ".";
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

template <class Apply>
Status change(Settings& settings, const ConfigLocation& location, Apply apply) {
  auto path = location.config_path();
  if (!path) return std::move(path).error();
  std::filesystem::path file = library_file(*path);
  // Held from the read to the reload: another process's change waits for this one.
  ConfigLock lock;
  if (Status locked = lock.acquire(*path, file); !locked) return locked;
  auto loaded = load_file(file, *path, true);
  if (!loaded) return std::move(loaded).error();
  // A write cut off earlier is finished or undone before another one starts.
  if (!loaded->settled) return loaded->settled;
  apply(loaded->settings.product_library);

  // The file must still be there and writable: a change never creates it. Read too:
  // a write in place copies within it.
  FileDescriptor target(::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!target.valid()) return stop("Failed to open config file for writing", errno);
  struct stat info {};
  if (::fstat(target.get(), &info) != 0)
    return stop("Failed to open config file for writing", errno);
  if (!S_ISREG(info.st_mode)) return config_not_regular(*path);
  const mode_t mode = info.st_mode & 07777;

  if (!loaded->library_readable) {
    if (Status kept = keep_aside(file, loaded->text, mode); !kept) return kept;
  }
  loaded->text = {};
  if (Status written = replace_config(file, target.get(), loaded->settings, info); !written)
    return written;

  auto reloaded = load_file(file, *path, true);
  if (!reloaded) return std::move(reloaded).error();
  settings = std::move(reloaded->settings);
  return {};
}

}  // namespace

Result<Settings> Settings::load_or_create(const ConfigLocation& location) {
  auto path = location.config_path();
  if (!path) return std::move(path).error();
  std::filesystem::path file = library_file(*path);
  // Refused before anything is opened or made: a FIFO would hold the start for
  // ever and a device such as /dev/zero would be read without end.
  struct stat info {};
  const bool exists = ::stat(path->c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) return config_not_regular(*path);
  // Without the lock (a folder and a file that are not ours to write) the file is
  // only read, which needs none: nothing else is written then.
  ConfigLock lock;
  const bool locked = lock.acquire(*path, file).ok();
  if (locked) remove_stale_temporaries(file);
  if (exists) {
    auto loaded = load_file(file, *path, locked);
    if (!loaded) return std::move(loaded).error();
    return std::move(loaded->settings);
  }

  FileDescriptor fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return stop("Failed to create config file!", errno);
  if (int error = write_all(fd.get(), R"({"product_library":{}})"))
    return stop("Failed to write default config to file!", error);
  if (int error = fd.close()) return stop("Failed to write default config to file!", error);
  return Settings{};
}

Result<Settings> Settings::load(const ConfigLocation& location) {
  auto path = location.config_path();
  if (!path) return std::move(path).error();
  std::filesystem::path file = library_file(*path);
  // Waits for a change under way in another process. Where no lock can be had,
  // the read goes on without it (see load_or_create).
  ConfigLock lock;
  const bool locked = lock.acquire(*path, file).ok();
  auto loaded = load_file(file, *path, locked);
  if (!loaded) return std::move(loaded).error();
  return std::move(loaded->settings);
}

Status Settings::save(int fd, const Settings& settings) {
  return write_config_indented(settings.product_library, [fd](std::string_view piece) -> Status {
    if (int error = write_all(fd, piece)) return make_error(os_error(error));
    return {};
  });
}

Status Settings::set_install_path(const std::string& product_key,
                                  const std::string& new_install_path,
                                  const ConfigLocation& location) {
  return change(*this, location, [&](ProductLibrary& library) {
    auto entry = library.find(product_key);
    if (entry != library.end()) entry->second.install_path = new_install_path;
  });
}

Status Settings::remove_product(const std::string& product_key, const ConfigLocation& location) {
  return change(*this, location, [&](ProductLibrary& library) { library.erase(product_key); });
}

Status Settings::add_product(const std::string& product_key, const std::string& product_name,
                             const std::filesystem::path& install_path,
                             const std::filesystem::path& image_path, const std::string& tag,
                             const std::string& size, const std::string& specs,
                             const std::string& description, const std::string& release_date,
                             const ConfigLocation& location) {
  InstalledProduct product{.install_path = to_utf8_lossy(install_path.native()),
                           .product_name = product_name,
                           .product_key = product_key,
                           .image_path = to_utf8_lossy(image_path.native()),
                           .tag = tag,
                           .size = size,
                           .specs = specs,
                           .description = description,
                           .release_date = release_date};
  return change(*this, location, [&](ProductLibrary& library) {
    library.insert_or_assign(product_key, std::move(product));
  });
}

}  // namespace velnora
